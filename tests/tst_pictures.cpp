#include "PictureGathering.h"
#include "PictureList.h"
#include "TestPictures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Makes the files and folders named, relative to root: a trailing "/" makes a folder.
void makeTree(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + u'/' + entry;
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(QDir().mkpath(QFileInfo(path).path()) && testpictures::writeBytes(path, "x"));
    }
}

QStringList prefixed(const QString &root, const QStringList &relative)
{
    QStringList out;
    for (const QString &r : relative)
        out.append(r.startsWith(u'/') ? r : root + u'/' + r);
    return out;
}

QStringList numbered(const QString &prefix, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QStringLiteral("%1%2.jpg").arg(prefix).arg(i, 2, 10, QChar(u'0')));
    return out;
}
} // namespace

class TstPictures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void extension_data();
    void extension();
    void gathering_data();
    void gathering();
    void gatheringLargeFolderIsQuick();

    void fillTakesTheFirstTen();
    void changeNotice();
    void merge_data();
    void merge();
    void mergeSelection_data();
    void mergeSelection();
};

void TstPictures::extension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("taken");
    QTest::newRow("lower") << "/p/photo.jpg" << true;
    QTest::newRow("upper") << "/p/photo.JPG" << true;
    QTest::newRow("mixed") << "/p/photo.JpG" << true;
    QTest::newRow("name is only the extension") << "/p/.jpg" << true;
    QTest::newRow("jpeg") << "/p/photo.jpeg" << false;
    QTest::newRow("backup") << "/p/photo.jpg.bak" << false;
    QTest::newRow("inside a folder named .jpg") << "/p/dir.jpg/file" << false;
    QTest::newRow("no dot") << "/p/jpg" << false;
    QTest::newRow("fullwidth letters") << u"/p/photo.ＪＰＧ"_qs << false;
    QTest::newRow("dotless I does not fold") << u"/p/photo.jpğ"_qs << false;
}

void TstPictures::extension()
{
    QFETCH(QString, path);
    QFETCH(bool, taken);
    QCOMPARE(has_picture_extension(path), taken);
}

void TstPictures::gathering_data()
{
    // Paths relative to a fresh temporary folder (those starting with "/" are taken as they are);
    // "$" stands for that folder itself.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("case does not decide the order, PNG not taken")
        << QStringList{} << QStringList{"/p/B.jpg", "/p/a.jpg", "/p/c.png"} << QStringList{"/p/a.jpg", "/p/B.jpg"};
    QTest::newRow("digits compare one by one")
        << QStringList{} << QStringList{"/p/p2.jpg", "/p/p10.jpg"} << QStringList{"/p/p10.jpg", "/p/p2.jpg"};
    QTest::newRow("equal but for case: the first given stays")
        << QStringList{} << QStringList{"/p/x.jpg", "/P/X.JPG"} << QStringList{"/p/x.jpg"};
    QTest::newRow("exact duplicates")
        << QStringList{} << QStringList{"/q/y.jpg", "/q/y.jpg"} << QStringList{"/q/y.jpg"};
    QTest::newRow("a lone folder: its own pictures only")
        << QStringList{"f/p2.jpg", "f/P10.JPG", "f/notes.txt", "f/.h.jpg", "f/s.jpg/", "f/s.jpg/inner.jpg", "f/x.jpeg"}
        << QStringList{"f"} << QStringList{"f/P10.JPG", "f/p2.jpg"};
    QTest::newRow("a folder with another path is not opened")
        << QStringList{"f/a.jpg"} << QStringList{"f", "/q/y.jpg"} << QStringList{"/q/y.jpg"};
    QTest::newRow("a folder named like a picture is listed too")
        << QStringList{"album.jpg/a.jpg"} << QStringList{"album.jpg"} << QStringList{"album.jpg", "album.jpg/a.jpg"};
    QTest::newRow("a folder given with a trailing slash keeps it")
        << QStringList{"d/a.jpg"} << QStringList{"d/"} << QStringList{"d//a.jpg"};
    QTest::newRow("in a folder: no other extensions, no hidden files, no folders")
        << QStringList{"g/photo.jpeg", "g/photo.jpg.bak", "g/photo.JPG", "g/.jpg", "g/dir.jpg/file"}
        << QStringList{"g"} << QStringList{"g/photo.JPG"};
    QTest::newRow("paths that do not exist are listed")
        << QStringList{} << QStringList{"/nowhere/z.jpg"} << QStringList{"/nowhere/z.jpg"};
    QTest::newRow("an empty folder") << QStringList{"e/"} << QStringList{"e"} << QStringList{};
    QTest::newRow("nothing given") << QStringList{} << QStringList{} << QStringList{};
}

void TstPictures::gathering()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, given);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    makeTree(root.path(), tree);
    QCOMPARE(collect_pictures(prefixed(root.path(), given)).paths(), prefixed(root.path(), expected));
}

void TstPictures::gatheringLargeFolderIsQuick()
{
    // Not a timing test: a quadratic insertion would take minutes here, a sort takes a moment.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QStringList paths;
    for (int i = 0; i < 20000; ++i)
        paths.append(QStringLiteral("/big/%1.jpg").arg((i * 7919) % 20000));
    paths.append(QStringLiteral("/big/5.JPG")); // equal to one above
    const GatheredList gathered = collect_pictures(paths);
    QCOMPARE(gathered.count(), 20000);
    QCOMPARE(gathered.at(0), QStringLiteral("/big/0.jpg"));
    QCOMPARE(gathered.at(1), QStringLiteral("/big/1.jpg"));
    QCOMPARE(gathered.at(2), QStringLiteral("/big/10.jpg"));
}

void TstPictures::fillTakesTheFirstTen()
{
    PictureList list;
    fill_picture_list(list, GatheredList(numbered("/p/", 12)));
    QCOMPARE(list.entryTexts(), numbered("/p/", 10));
    QCOMPARE(list.item(0)->font().pixelSize(), 24);
}

void TstPictures::changeNotice()
{
    PictureList list;
    fill_picture_list(list, GatheredList(numbered("/p/", 4)));
    QSignalSpy changed(&list, &PictureList::changed);
    QCOMPARE(list.ItemIndex(), -1);

    list.setCurrentRow(2); // as the user's click or arrow key does
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);

    list.setCurrentRow(2); // the same entry again
    QCOMPARE(changed.count(), 1);

    list.setCurrentRow(2, QItemSelectionModel::Deselect); // Ctrl+click on it
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);
    QVERIFY(list.item(2)->isSelected());

    list.removeEntry(3); // not the selected one
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);

    int indexSeen = 99;
    connect(&list, &PictureList::changed, this, [&] { indexSeen = list.ItemIndex(); });
    list.removeEntry(2); // the selected one: the selection empties, with a notice
    QCOMPARE(changed.count(), 2);
    QCOMPARE(indexSeen, -1);
    QCOMPARE(list.selectedItems().size(), 0);

    list.setCurrentRow(0);
    QCOMPARE(changed.count(), 3);
    list.clearEntries(); // emptying the list is silent
    QCOMPARE(changed.count(), 3);
    QCOMPARE(list.ItemIndex(), -1);
}

void TstPictures::merge_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("expected");
    const QStringList E = numbered("/e/", 10);
    const QStringList G = numbered("/g/", 15);
    QTest::newRow("c=0 n=3") << 0 << 3 << G.mid(0, 3);
    QTest::newRow("c=0 n=12") << 0 << 12 << G.mid(0, 10);
    QTest::newRow("c=4 n=3") << 4 << 3 << E.mid(0, 4) + G.mid(0, 3);
    QTest::newRow("c=1 n=9") << 1 << 9 << E.mid(0, 1) + G.mid(0, 9);
    QTest::newRow("c=8 n=5") << 8 << 5 << E.mid(3, 5) + G.mid(0, 5);
    QTest::newRow("c=10 n=1") << 10 << 1 << E.mid(1, 9) + G.mid(0, 1);
    QTest::newRow("c=10 n=9") << 10 << 9 << E.mid(9, 1) + G.mid(0, 9);
    QTest::newRow("c=3 n=9") << 3 << 9 << E.mid(2, 1) + G.mid(0, 9);
    QTest::newRow("c=5 n=10") << 5 << 10 << G.mid(0, 10);
    QTest::newRow("c=10 n=15") << 10 << 15 << G.mid(0, 10);
    QTest::newRow("c=4 n=0") << 4 << 0 << E.mid(0, 4);
}

void TstPictures::merge()
{
    QFETCH(int, c);
    QFETCH(int, n);
    QFETCH(QStringList, expected);
    PictureList list;
    for (const QString &path : numbered("/e/", c))
        add_picture_item(list, path);
    take_dropped_pictures(list, GatheredList(numbered("/g/", n)));
    QCOMPARE(list.entryTexts(), expected);
}

void TstPictures::mergeSelection_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("notices");
    QTest::addColumn<int>("indexAtNotice");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QString>("textAtSelection");

    QTest::newRow("full, last selected, one dropped: removed, notice mid-merge")
        << 10 << 9 << 1 << 1 << -1 << -1 << QString();
    QTest::newRow("full, third selected, two dropped: kept at its index, quiet")
        << 10 << 2 << 2 << 0 << 0 << 2 << "/e/04.jpg";
    QTest::newRow("no removal: untouched") << 4 << 3 << 3 << 0 << 0 << 3 << "/e/03.jpg";
    QTest::newRow("one entry, ten dropped: emptied quietly") << 1 << 0 << 10 << 0 << 0 << -1 << QString();
}

void TstPictures::mergeSelection()
{
    QFETCH(int, c);
    QFETCH(int, selected);
    QFETCH(int, n);
    QFETCH(int, notices);
    QFETCH(int, indexAtNotice);
    QFETCH(int, selectedAfter);
    QFETCH(QString, textAtSelection);

    PictureList list;
    for (const QString &path : numbered("/e/", c))
        add_picture_item(list, path);
    list.setCurrentRow(selected);
    int seen = 0, countAtNotice = -1;
    int indexSeen = 99;
    connect(&list, &PictureList::changed, this, [&] {
        ++seen;
        indexSeen = list.ItemIndex();
        countAtNotice = list.entryCount();
    });
    take_dropped_pictures(list, GatheredList(numbered("/g/", n)));
    QCOMPARE(seen, notices);
    if (notices > 0) {
        QCOMPARE(indexSeen, indexAtNotice);
        QVERIFY2(countAtNotice < c, "the notice comes before the new entries are appended");
    }
    QCOMPARE(list.ItemIndex(), selectedAfter);
    const QList<QListWidgetItem *> items = list.selectedItems();
    QCOMPARE(items.size(), selectedAfter < 0 ? 0 : 1);
    if (selectedAfter >= 0)
        QCOMPARE(list.entryText(selectedAfter), textAtSelection);
}

QTEST_MAIN(TstPictures)
#include "tst_pictures.moc"
