// The program as a Wayland client: it runs in weston's headless compositor, opens its window, draws
// the 3D view and saves a screenshot, at output scale 1 and 2. The test itself needs no display:
// it starts the compositor and the program as child processes.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {
// A compositor of its own in a private runtime folder, for as long as the object lives.
class HeadlessWeston {
public:
    explicit HeadlessWeston(int scale)
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.remove("WAYLAND_DISPLAY");
        env.remove("DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("weston"),
                        {"--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=800",
                         QStringLiteral("--scale=%1").arg(scale), "--socket=glimmer-test", "--idle-time=0",
                         "--no-config"});
    }
    ~HeadlessWeston()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

    // Whether the compositor listens within a few seconds.
    bool waitForSocket()
    {
        const QString socket = QDir(m_runtime.path()).filePath("glimmer-test");
        for (int i = 0; i < 100 && m_process.state() != QProcess::NotRunning; ++i) {
            if (QFile::exists(socket))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // The environment of a client of this compositor.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("WAYLAND_DISPLAY", "glimmer-test");
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.remove("DISPLAY"); // no falling back to X11 unnoticed
        env.remove("QT_SCALE_FACTOR");
        return env;
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

// Whether apt knows a package at all, so that a missing one can be installed.
bool aptCanInstall(const QString &package)
{
    QProcess apt;
    apt.start("apt-cache", {"policy", package});
    if (!apt.waitForFinished(20000))
        return false;
    const QString out = QString::fromLocal8Bit(apt.readAllStandardOutput());
    return out.contains("Candidate:") && !out.contains("Candidate: (none)");
}

bool isDark(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40; }
bool isNear(QRgb c, QColor want)
{
    return std::abs(qRed(c) - want.red()) < 50 && std::abs(qGreen(c) - want.green()) < 50
           && std::abs(qBlue(c) - want.blue()) < 50;
}
} // namespace

class TstWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void screenshotShowsThePicture();
};

void TstWayland::initTestCase()
{
    const bool haveWeston = !QStandardPaths::findExecutable("weston").isEmpty();
    const bool havePlugin = QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                                          + "/platforms/libqwayland-generic.so");
    if (haveWeston && havePlugin)
        return;
    const QString missing = !haveWeston ? "weston" : "qt6-wayland";
    if (!aptCanInstall(missing))
        QSKIP(qPrintable(missing + " is not available on this system: the Wayland test cannot run"));
    QFAIL(qPrintable(missing + " is not installed: run tools/install-deps.sh"));
}

void TstWayland::screenshotShowsThePicture()
{
    // Four coloured quarters show that the picture stands upright and unmirrored. Upright, 2 by
    // 4 units, it fits inside the view, which is narrower than high.
    QTemporaryDir dir;
    QImage picture(200, 400, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 100, 200, Qt::red);
    painter.fillRect(100, 0, 100, 200, Qt::green);
    painter.fillRect(0, 200, 100, 200, Qt::blue);
    painter.fillRect(100, 200, 100, 200, Qt::white);
    painter.end();
    QVERIFY(picture.save(dir.filePath("quarters.jpg"), "JPEG", 95));

    QSize logicalSize;
    for (int scale : {1, 2}) {
        HeadlessWeston weston(scale);
        QVERIFY2(weston.waitForSocket(), qPrintable("weston did not start:\n" + weston.output()));

        const QString shot = dir.filePath(QStringLiteral("shot-%1.png").arg(scale));
        QProcess program;
        program.setProcessEnvironment(weston.clientEnvironment());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(GLIMMERDECK_PROGRAM), {"--screenshot", shot, dir.path()});
        QVERIFY(program.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(said));

        QImage image(shot);
        QVERIFY2(!image.isNull(), qPrintable("no screenshot at scale " + QString::number(scale)));
        // The window drawn at the output's resolution. It opens maximised, and the height left
        // to it beside the compositor's panel changes with the scale, so only its width compares.
        if (scale == 1)
            logicalSize = image.size();
        else
            QCOMPARE(image.width(), logicalSize.width() * 2);

        // The 3D view is at the left, black around the picture, which stands head-on in its
        // middle: find the picture along the view's middle row, then along its middle column.
        const int midY = image.height() / 2;
        int left = 0;
        while (left < image.width() && isDark(image.pixel(left, midY)))
            ++left;
        int right = left;
        while (right < image.width() && !isDark(image.pixel(right, midY)))
            ++right;
        const int midX = (left + right) / 2;
        int top = 0;
        while (top < image.height() && isDark(image.pixel(midX, top)))
            ++top;
        int bottom = top;
        while (bottom < image.height() && !isDark(image.pixel(midX, bottom)))
            ++bottom;
        QVERIFY2(left > 0 && top > 0 && right - left > image.width() / 10
                     && std::abs(2 * (right - left) - (bottom - top)) < 8 * scale,
                 qPrintable(QStringLiteral("picture found at x %1..%2, y %3..%4 in %5 x %6")
                                .arg(left).arg(right).arg(top).arg(bottom).arg(image.width()).arg(image.height())));

        const int qx = (right - left) / 4, qy = (bottom - top) / 4;
        QVERIFY(isNear(image.pixel(midX - qx, midY - qy), Qt::red));
        QVERIFY(isNear(image.pixel(midX + qx, midY - qy), Qt::green));
        QVERIFY(isNear(image.pixel(midX - qx, midY + qy), Qt::blue));
        QVERIFY(isNear(image.pixel(midX + qx, midY + qy), Qt::white));
    }
}

QTEST_MAIN(TstWayland)
#include "tst_wayland.moc"
