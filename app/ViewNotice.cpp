/*
 * Paints one fixed text, wrapped and centred on black, with fonts and colour fetched from the
 * shared Look at each paint. The same string is the accessible name, since painted text alone
 * offers assistive tools nothing to read.
 */
#include "ViewNotice.h"

#include "Look.h"

#include <QPainter>

const QString ViewNotice::text = QStringLiteral("OpenGL が使えないため、画像を表示できません");

ViewNotice::ViewNotice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Viewport3D1Notice"));
    setAccessibleName(text);
    setMinimumWidth(20);
}

void ViewNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const Look &look = Look::get();
    QFont font = painter.font();
    font.setFamilies(look.fontFamilies);
    painter.setFont(font);
    painter.setPen(look.entry.text);
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
}
