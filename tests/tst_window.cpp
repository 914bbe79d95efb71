#include <QtTest>

class TstWindow : public QObject {
    Q_OBJECT
private slots:
};

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
