#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

// Where the program's error messages go: a message dialog with an OK button, after which the
// program goes on; standard error when there is nobody at the screen; a list in tests
// (tests/RecordingErrorReport.h). One report may hold several messages (every file a rebuild
// could not open): one dialog shows them all.
class ErrorReport {
public:
    virtual ~ErrorReport() = default;
    virtual void show(const QStringList &messages) = 0;
    void show(const QString &message) { show(QStringList{message}); }
    // The reports made so far.
    int count() const { return m_count; }

protected:
    void counted() { ++m_count; }

private:
    int m_count = 0;
};

// The dialog is shown without an event loop of its own: show() returns at once, and drops,
// loading and rebuilds go on while it is up. One dialog at a time: what is reported while it is
// up joins it.
class DialogErrorReport final : public ErrorReport {
public:
    explicit DialogErrorReport(QWidget *parent = nullptr) : m_parent(parent) {}
    ~DialogErrorReport() override;
    void setParent(QWidget *parent) { m_parent = parent; }
    using ErrorReport::show;
    void show(const QStringList &messages) override;
    // The dialog up now; null or hidden once it is answered.
    QMessageBox *dialog() const { return m_box; }

private:
    QWidget *m_parent;
    QPointer<QMessageBox> m_box;
    QStringList m_shown; // what the dialog up now says
};

// One line a message.
class StderrErrorReport final : public ErrorReport {
public:
    using ErrorReport::show;
    void show(const QStringList &messages) override;
};
