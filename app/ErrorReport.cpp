#include "ErrorReport.h"

#include <QMessageBox>

#include <cstdio>

void DialogErrorReport::show(const QStringList &messages)
{
    counted();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Glimmerdeck"), messages.join(QLatin1Char('\n')),
                    QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText); // file names are shown as they are, never as markup
    box.exec();
}

void StderrErrorReport::show(const QStringList &messages)
{
    counted();
    for (const QString &message : messages)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}
