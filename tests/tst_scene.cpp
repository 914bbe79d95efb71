#include <QtTest>

class TstScene : public QObject {
    Q_OBJECT
private slots:
};

QTEST_GUILESS_MAIN(TstScene)
#include "tst_scene.moc"
