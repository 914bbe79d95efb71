#include "StyleBook.h"

#include <QFile>
#include <QWidget>

StyleBook::StyleBook(QObject *parent) : QObject(parent)
{
    Q_INIT_RESOURCE(resources); // compiled into a static library: registered by hand
    QFile file(QStringLiteral(":/look/style.qss"));
    if (file.open(QIODevice::ReadOnly))
        m_styleSheet = QString::fromUtf8(file.readAll());
}

void StyleBook::applyTo(QWidget &window) const
{
    window.setStyleSheet(m_styleSheet);
}

QString StyleBook::displayCaption(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += caption[i];
    }
    return shown;
}
