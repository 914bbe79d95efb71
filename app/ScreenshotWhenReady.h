#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class ErrorReport;
class QImage;
class TForm1;

// Saves the window as a PNG once it shows every picture of its row in full and its size has
// settled: a window manager may answer the maximised state only after the first frame, so a
// window still waiting for that is given a moment after its first frame, while the pictures load.
class ScreenshotWhenReady : public QObject {
    Q_OBJECT
public:
    static constexpr int settle_msecs = 300;

    ScreenshotWhenReady(TForm1 &window, QString file, ErrorReport &report);

    bool failed() const { return m_failed; }

signals:
    // The screenshot was saved, or could not be (then failed() tells).
    void done();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool sizeSettled() const;
    void saveWhenReady();
    QString save(const QImage &image) const;

    TForm1 &m_window;
    QString m_file;
    ErrorReport &m_report;
    QTimer m_settle;
    bool m_firstFrame = false;
    bool m_done = false;
    bool m_failed = false;
};
