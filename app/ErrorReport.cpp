#include "ErrorReport.h"

#include <QMessageBox>

#include <cstdio>

void DialogErrorReport::show(const QString &message)
{
    counted();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Glimmerdeck"), message, QMessageBox::Ok, m_parent);
    box.exec();
}

void StderrErrorReport::show(const QString &message)
{
    counted();
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void RecordingErrorReport::show(const QString &message)
{
    counted();
    messages.append(message);
}
