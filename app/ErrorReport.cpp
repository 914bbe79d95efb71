#include "ErrorReport.h"

#include <QMessageBox>

#include <cstdio>

DialogErrorReport::~DialogErrorReport()
{
    delete m_box; // without a parent it would outlive the report
}

void DialogErrorReport::show(const QStringList &messages)
{
    counted();
    if (m_box && m_box->isVisible()) {
        m_shown += messages;
        m_box->setText(m_shown.join(QLatin1Char('\n')));
        return;
    }
    m_shown = messages;
    m_box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Glimmerdeck"), m_shown.join(QLatin1Char('\n')),
                            QMessageBox::Ok, m_parent);
    m_box->setTextFormat(Qt::PlainText); // file names are shown as they are, never as markup
    // Gone once answered; the next report makes a dialog of its own.
    QObject::connect(m_box, &QDialog::finished, m_box, &QObject::deleteLater);
    m_box->open();
}

void StderrErrorReport::show(const QStringList &messages)
{
    counted();
    for (const QString &message : messages)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}
