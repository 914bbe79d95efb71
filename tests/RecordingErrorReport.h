#pragma once

#include "ErrorReport.h"

#include <QList>
#include <QStringList>

// Keeps what would have been shown, for a test or a benchmark to read, instead of a dialog that
// would block them.
class RecordingErrorReport final : public ErrorReport {
public:
    using ErrorReport::show;
    void show(const QStringList &shown) override
    {
        counted();
        messages.append(shown);
        reports.append(shown);
    }
    QStringList messages;      // every message, in the order shown
    QList<QStringList> reports; // the messages of each report
};
