#include <QtTest>

class TstCamera : public QObject {
    Q_OBJECT
private slots:
};

QTEST_GUILESS_MAIN(TstCamera)
#include "tst_camera.moc"
