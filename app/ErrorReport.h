#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Where the program's error messages go: a message dialog with an OK button, after which the
// program goes on; standard error when there is nobody at the screen; a list in tests.
class ErrorReport {
public:
    virtual ~ErrorReport() = default;
    virtual void show(const QString &message) = 0;
    int count() const { return m_count; }

protected:
    void counted() { ++m_count; }

private:
    int m_count = 0;
};

class DialogErrorReport final : public ErrorReport {
public:
    explicit DialogErrorReport(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }
    void show(const QString &message) override;

private:
    QWidget *m_parent;
};

class StderrErrorReport final : public ErrorReport {
public:
    void show(const QString &message) override;
};

class RecordingErrorReport final : public ErrorReport {
public:
    void show(const QString &message) override;
    QStringList messages;
};
