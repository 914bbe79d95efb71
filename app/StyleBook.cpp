/*
 * Fills the style sheet's placeholders from the look once, at construction, and hands the result
 * to a window together with the look's font.
 */
#include "StyleBook.h"

#include "Look.h"

#include <QRegularExpression>
#include <QWidget>

StyleBook::StyleBook(QObject *parent) : QObject(parent)
{
    try {
        m_styleSheet = filledIn(QString::fromUtf8(look_resource(QStringLiteral("style.qss"))), Look::get());
    } catch (const LookError &error) {
        // qFatal ends the program, so no book lives on with an unfilled sheet.
        qFatal("style.qss: %s", error.what());
    }
}

QString StyleBook::filledIn(const QString &sheet, const Look &look)
{
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z0-9.]+)@"));
    QString filled;
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        filled += sheet.mid(at, m.capturedStart() - at);
        filled += look.styleSheetValue(m.captured(1));
        at = m.capturedEnd();
    }
    filled += sheet.mid(at);
    return filled;
}

void StyleBook::applyTo(QWidget &window) const
{
    window.setFont(Look::get().font());
    window.setStyleSheet(m_styleSheet);
}

QString StyleBook::displayCaption(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Pairs are taken from the left, so "&&&" shows as "&"; a lone "&" at the end is dropped.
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
