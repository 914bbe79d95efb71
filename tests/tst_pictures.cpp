/*
 * Checks how picture paths are recognised, gathered, ordered and shown in the list widget. The
 * table-driven tests come in pairs: a _data slot fills the rows and the slot of the same name runs
 * once for each. The gathering tests build small trees in a temporary folder, hand paths to
 * collect_pictures and compare the resulting list, while the order behind it is also examined
 * directly through PathOrder. The list tests fill a PictureList and watch its texts, its selected
 * index and its changed signal. The default locale is state that the tests share, so cleanup puts
 * it back after each of them.
 */
#include "PathBytes.h"
#include "PictureGathering.h"
#include "PictureList.h"
#include "TestPictures.h"

#include <QUrl>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Makes the files and folders named, relative to root: a trailing "/" makes a folder.
void makeTree(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // Entries may come in any order and need not name their parents first: mkpath makes the
        // missing folders and succeeds when they exist, so "f/s.jpg/inner.jpg" works with or
        // without "f/s.jpg/" before it.
        const QString path = root + u'/' + entry;
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(QDir().mkpath(QFileInfo(path).path()) && testpictures::writeBytes(path, "x"));
    }
}

// With root "/tmp/t", "f/a.jpg" becomes "/tmp/t/f/a.jpg", while "/q/y.jpg" passes unchanged. The
// order of the names is kept, because the results are compared element by element.
QStringList prefixed(const QString &root, const QStringList &relative)
{
    QStringList out;
    for (const QString &r : relative)
        out.append(r.startsWith(u'/') ? r : root + u'/' + r);
    return out;
}

// The locales that a user's session may have; the gathered order must keep its rules under each.
const char *const locales[] = {"C", "C.UTF-8", "POSIX", "en_US.UTF-8", "ja_JP.UTF-8"};

// Indexes are padded to two digits, so n = 3 gives 00.jpg, 01.jpg and 02.jpg after the prefix. The
// padding keeps text order and number order the same up to 100 names; n = 0 gives an empty list.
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
    // Tests that set a locale set it for themselves.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void extension_data();
    void extension();
    void gathering_data();
    void gathering();
    void orderIsStrictWeak_data();
    void orderIsStrictWeak();
    void gatheringLargeFolderIsQuick();
    void picturesNamed_data();
    void picturesNamed();
    void namesInAnyBytes_data();
    void namesInAnyBytes();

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
    // By its name alone this path counts as a picture. Inside an opened folder the same name is
    // left out as a hidden file, which the gathering rows check with g/.jpg.
    QTest::newRow("name is only the extension") << "/p/.jpg" << true;
    QTest::newRow("jpeg") << "/p/photo.jpeg" << false;
    QTest::newRow("backup") << "/p/photo.jpg.bak" << false;
    // The extension has to end the whole path; a match in a parent folder's name must not count.
    QTest::newRow("inside a folder named .jpg") << "/p/dir.jpg/file" << false;
    QTest::newRow("no dot") << "/p/jpg" << false;
    // Full-width letters have upper and lower case of their own, but folding does not turn them
    // into ASCII letters, so they cannot match.
    QTest::newRow("fullwidth letters") << u"/p/photo.ＪＰＧ"_qs << false;
    QTest::newRow("dotless I does not fold") << u"/p/photo.jpğ"_qs << false;
}

void TstPictures::extension()
{
    QFETCH(QString, path);
    QFETCH(bool, taken);
    QCOMPARE(has_picture_extension(path), taken);
}

void TstPictures::picturesNamed_data()
{
    // What the decoding helpers are started for, from the command line's words alone.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("pictures");
    QTest::newRow("none") << QStringList{} << 0;
    QTest::newRow("one photo") << QStringList{"/p/a.jpg"} << 1;
    // A lone argument without a picture extension counts as one, since it may be a folder that
    // will be opened; the count does not depend on the folder being there.
    QTest::newRow("a lone folder: its first picture") << QStringList{"/p/folder"} << 1;
    // The two are a.jpg and c.JPG. Beside other arguments the folder adds nothing, in line with
    // the gathering, which opens a folder only when it is the sole path.
    QTest::newRow("only the pictures of several") << QStringList{"/p/a.jpg", "/p/b.png", "/p/folder", "/p/c.JPG"} << 2;
    QTest::newRow("several, none a picture") << QStringList{"/p/a.png", "/p/folder"} << 0;
    QTest::newRow("equal but for case, once") << QStringList{"/p/a.jpg", "/p/A.JPG", "/p/b.jpg"} << 2;
    QStringList many;
    // Fourteen different names must come out as max_pictures. The loop has to make more names than
    // that constant, or the row would no longer test the limit.
    for (int i = 0; i < 14; ++i)
        many << QStringLiteral("/p/%1.jpg").arg(i);
    QTest::newRow("no more than the list holds") << many << int(max_pictures);
}

void TstPictures::picturesNamed()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, pictures);
    QCOMPARE(pictures_named(arguments), pictures);
}

void TstPictures::gathering_data()
{
    // Paths relative to a fresh temporary folder (those starting with "/" are taken as they are);
    // "$" stands for that folder itself. Every case under every locale.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("expected");

    for (const char *locale : locales) {
        // Starts a row tagged "locale: name" and fills its first column. Returning the QTestData
        // by reference lets each call below stream the remaining three columns, in the order tree,
        // given, expected.
        const auto row = [locale](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", locale, name) << QString::fromLatin1(locale);
        };
        // By code point "B" (U+0042) comes before "a" (U+0061), so a plain comparison would list
        // B.jpg first; the expected order looks past case.
        row("case does not decide the order, PNG not taken")
            << QStringList{} << QStringList{"/p/B.jpg", "/p/a.jpg", "/p/c.png"} << QStringList{"/p/a.jpg", "/p/B.jpg"};
        row("letter case is ignored: the first given stays, in its own case")
            << QStringList{} << QStringList{"/p/B.jpg", "/p/a.jpg", "/p/A.JPG", "/p/c.JPG"}
            << QStringList{"/p/a.jpg", "/p/B.jpg", "/p/c.JPG"};
        row("the first given stays, also when it is upper case")
            << QStringList{} << QStringList{"/p/A.JPG", "/p/b.jpg", "/p/a.jpg"} << QStringList{"/p/A.JPG", "/p/b.jpg"};
        // At the first difference "1" is below "2", so p10 comes before p2. A collation in numeric
        // mode would turn this round.
        row("digits compare one by one")
            << QStringList{} << QStringList{"/p/p2.jpg", "/p/p10.jpg"} << QStringList{"/p/p10.jpg", "/p/p2.jpg"};
        row("hiragana and katakana stay apart")
            << QStringList{} << QStringList{u"/p/ア.jpg"_qs, u"/p/あ.jpg"_qs} << QStringList{u"/p/あ.jpg"_qs, u"/p/ア.jpg"_qs};
        row("a full-width digit stays apart")
            << QStringList{} << QStringList{u"/p/写真１.jpg"_qs, u"/p/写真1.jpg"_qs}
            << QStringList{u"/p/写真1.jpg"_qs, u"/p/写真１.jpg"_qs};
        // The composed name and its upper-case form fold to the same text, so the first given of
        // them stays. The decomposed one is "e" followed by U+0301, a different text after
        // folding, and remains an entry of its own.
        row("composed and decomposed accents stay apart")
            << QStringList{} << QStringList{u"/p/café.jpg"_qs, u"/p/cafe\u0301.jpg"_qs, u"/p/CAFÉ.JPG"_qs}
            << QStringList{u"/p/cafe\u0301.jpg"_qs, u"/p/café.jpg"_qs};
        row("equal but for case: the first given stays")
            << QStringList{} << QStringList{"/p/x.jpg", "/P/X.JPG"} << QStringList{"/p/x.jpg"};
        row("exact duplicates") << QStringList{} << QStringList{"/q/y.jpg", "/q/y.jpg"} << QStringList{"/q/y.jpg"};
        // Two of the seven entries qualify. The others fall to their extension (notes.txt,
        // x.jpeg), to being hidden (.h.jpg), to being a folder (s.jpg), or to lying one level
        // deeper (inner.jpg).
        row("a lone folder: its own pictures only")
            << QStringList{"f/p2.jpg", "f/P10.JPG", "f/notes.txt", "f/.h.jpg", "f/s.jpg/", "f/s.jpg/inner.jpg", "f/x.jpeg"}
            << QStringList{"f"} << QStringList{"f/P10.JPG", "f/p2.jpg"};
        // With a second path given, f is neither opened nor listed itself, as its name has no
        // picture extension.
        row("a folder with another path is not opened")
            << QStringList{"f/a.jpg"} << QStringList{"f", "/q/y.jpg"} << QStringList{"/q/y.jpg"};
        // The two rules apply independently: the name passes as a picture path, and being the sole
        // path given it is opened as a folder as well.
        row("a folder named like a picture is listed too")
            << QStringList{"album.jpg/a.jpg"} << QStringList{"album.jpg"} << QStringList{"album.jpg", "album.jpg/a.jpg"};
        // The file name is joined to the folder's text with a "/" and the result is not tidied,
        // hence the double slash.
        row("a folder given with a trailing slash keeps it")
            << QStringList{"d/a.jpg"} << QStringList{"d/"} << QStringList{"d//a.jpg"};
        row("in a folder: no other extensions, no hidden files, no folders")
            << QStringList{"g/photo.jpeg", "g/photo.jpg.bak", "g/photo.JPG", "g/.jpg", "g/dir.jpg/file"}
            << QStringList{"g"} << QStringList{"g/photo.JPG"};
        // Given paths are judged by their names; nothing is looked up on disk, so a missing file
        // still gets its entry.
        row("paths that do not exist are listed")
            << QStringList{} << QStringList{"/nowhere/z.jpg"} << QStringList{"/nowhere/z.jpg"};
        row("an empty folder") << QStringList{"e/"} << QStringList{"e"} << QStringList{};
        row("nothing given") << QStringList{} << QStringList{} << QStringList{};
    }
}

void TstPictures::gathering()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, given);
    QFETCH(QStringList, expected);
    // collect_pictures is handed no locale, so the application's default is the way to put the
    // gathering under the row's one. It has to be set before the first call.
    QLocale::setDefault(QLocale(locale));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    makeTree(root.path(), tree);
    // The limited runs below are compared with prefixes of this list. For B.jpg, a.jpg, A.JPG,
    // c.JPG a limit of 2 must give a.jpg and B.jpg: duplicates may not use up the limit, nor may
    // the limit cut the input before it is sorted.
    const QStringList all = prefixed(root.path(), expected);
    QCOMPARE(collect_pictures(prefixed(root.path(), given)).paths(), all);
    // Taking only the first few gives exactly the first few of the whole, duplicates and all.
    for (qsizetype limit = 0; limit <= all.size(); ++limit)
        QCOMPARE(collect_pictures(prefixed(root.path(), given), limit).paths(), all.mid(0, limit));
}

void TstPictures::orderIsStrictWeak_data()
{
    QTest::addColumn<QString>("locale");
    // Worked out by comparing each QLocale with QLocale::c() instead of by its name. It gives the
    // expected answer for the two accented-letter checks that end the test.
    QTest::addColumn<bool>("collated"); // whether the locale has a collation beyond code points
    for (const char *locale : locales)
        QTest::newRow(locale) << QString::fromLatin1(locale) << (QLocale(QString::fromLatin1(locale)) != QLocale::c());
}

void TstPictures::orderIsStrictWeak()
{
    // What std::stable_sort needs of the order, over names on which collations like to tie:
    // case, kana type, width, composition, ignorable characters, special foldings.
    QFETCH(QString, locale);
    QFETCH(bool, collated);
    const QStringList names = {
        "a.jpg", "A.JPG", "B.jpg", "b.jpg", "c.JPG", u"あ.jpg"_qs, u"ア.jpg"_qs, u"ｱ.jpg"_qs, u"写真1.jpg"_qs,
        u"写真１.jpg"_qs, "p10.jpg", "p2.jpg", u"café.jpg"_qs, u"cafe\u0301.jpg"_qs, u"CAFÉ.JPG"_qs, u"straße.jpg"_qs,
        "STRASSE.jpg", u"İ.jpg"_qs, "i.jpg", "I.jpg", u"ı.jpg"_qs, u"\u212A.jpg"_qs /* Kelvin sign */, "k.jpg",
        "a b.jpg", "a-b.jpg", "ab.jpg", u"a\x01b.jpg"_qs, u"a\u00ADb.jpg"_qs /* soft hyphen */, u"😀.jpg"_qs, ""};
    const PathOrder order{QLocale(locale)};
    // Each name's key is made once and compared many times. The three nested loops below visit
    // every triple of the 30 names, 27000 in all.
    std::vector<PathOrder::Key> keys;
    for (const QString &n : names)
        keys.push_back(order.key(n));
    const auto less = [&](int x, int y) { return PathOrder::compare(keys[x], keys[y]) < 0; };
    // Two names are equivalent when neither is less than the other, which is how a sort itself
    // derives equality from a less-than.
    const auto same = [&](int x, int y) { return !less(x, y) && !less(y, x); };
    const int n = int(names.size());
    for (int x = 0; x < n; ++x) {
        // No name may be less than itself, the first condition of a strict weak order.
        QVERIFY2(!less(x, x), qPrintable(names[x]));
        for (int y = 0; y < n; ++y) {
            // Equal exactly when the folded texts are: case alone is ignored, nothing else.
            QVERIFY2(same(x, y) == (names[x].toCaseFolded() == names[y].toCaseFolded()),
                     qPrintable(names[x] + QStringLiteral(" ~ ") + names[y]));
            // Both relations must carry over from x, y and y, z to x, z. The one for equivalence
            // is easily lost when a collation's ties are broken by a second rule: with a = b and b
            // = c but a < c, the outcome of a sort is undefined.
            for (int z = 0; z < n; ++z) {
                if (less(x, y) && less(y, z))
                    QVERIFY2(less(x, z), qPrintable(names[x] + QStringLiteral(" < ") + names[y] + QStringLiteral(" < ") + names[z]));
                if (same(x, y) && same(y, z))
                    QVERIFY2(same(x, z), qPrintable(names[x] + QStringLiteral(" = ") + names[y] + QStringLiteral(" = ") + names[z]));
            }
        }
    }
    // The locale's collation decides where it has one: an accented letter beside its base letter,
    // not after z as its code point would have it.
    QCOMPARE(order.compare(u"É.jpg"_qs, "f.jpg") < 0, collated);
    // "é" is U+00E9, above the "z" (U+007A) that "Z" folds to, so code points put it last and a
    // collation puts it near "e". The pair above asks the same with the cases swapped.
    QCOMPARE(order.compare(u"é.jpg"_qs, "Z.jpg") < 0, collated);
}

void TstPictures::gatheringLargeFolderIsQuick()
{
    // Not a timing test: a quadratic insertion would take minutes here, a sort takes a moment.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QStringList paths;
    // 7919 shares no factor with 20000, so the remainders run through each number from 0 to 19999
    // once, in scattered order: 0, 7919, 15838, 3757 and so on. The largest product, about 158
    // million, still fits an int.
    for (int i = 0; i < 20000; ++i)
        paths.append(QStringLiteral("/big/%1.jpg").arg((i * 7919) % 20000));
    paths.append(QStringLiteral("/big/5.JPG")); // equal to one above
    const GatheredList gathered = collect_pictures(paths);
    // Of the 20001 paths given, 5.JPG folds to the same text as 5.jpg and merges with it.
    QCOMPARE(gathered.count(), 20000);
    QCOMPARE(gathered.at(0), QStringLiteral("/big/0.jpg"));
    QCOMPARE(gathered.at(1), QStringLiteral("/big/1.jpg"));
    QCOMPARE(gathered.at(2), QStringLiteral("/big/10.jpg"));
}

void TstPictures::namesInAnyBytes_data()
{
    // The name is kept as bytes because a Linux file name need not be valid UTF-8; the second
    // column is the text a user should see for it.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("readable");
    for (const testpictures::NameInBytes &name : testpictures::namesInAnyBytes())
        QTest::newRow(name.tag) << name.bytes << name.readable;
}

void TstPictures::namesInAnyBytes()
{
    // However a name is spelled, the path that comes from the command line, from the folder's
    // listing or from a drop's URL is one path, whose bytes are the file's name again; it sorts
    // among the others, merges with itself, and shows readably.
    QFETCH(QByteArray, name);
    QFETCH(QString, readable);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()); // ASCII: QTemporaryDir's own
    const QByteArray file = folder + '/' + name;
    QVERIFY(testpictures::writeBytesAt(file, "x"));
    QVERIFY(testpictures::writeBytesAt(folder + "/a.jpg", "x"));
    QVERIFY(testpictures::writeBytesAt(folder + "/\xe3\x82\x93.jpg", "x"));

    const QString argument = path_bytes::decode(file);
    // Decoding must be reversible. If encode gave other bytes than those of the file, the path
    // could no longer open it.
    QCOMPARE(path_bytes::encode(argument), file);
    QCOMPARE(path_bytes::readable(argument), dir.path() + u'/' + readable);
    // Slashes are left out of the percent-encoding so that they go on separating folders; the
    // other special bytes travel as %XX, as in a drop.
    const QString dropped = path_bytes::from_file_url(QUrl::fromEncoded("file://" + file.toPercentEncoding("/")));
    QCOMPARE(dropped, argument);

    const QStringList listed = collect_pictures({dir.path()}).paths();
    QCOMPARE(listed.size(), 3);
    QVERIFY(listed.contains(argument));
    // Built without a locale argument, so that it follows the same default as the gathering whose
    // result it checks.
    const PathOrder order;
    for (qsizetype i = 1; i < listed.size(); ++i)
        QVERIFY2(order.compare(listed.at(i - 1), listed.at(i)) < 0, qPrintable(path_bytes::readable(listed.at(i))));
    // Given as arguments, with a copy of itself and the others: the same list, each once.
    QCOMPARE(collect_pictures({dir.filePath("a.jpg"), argument, dropped, listed.at(2), listed.at(1)}).paths(), listed);

    // An entry has two texts: entryText is the path that can be turned back into bytes, and the
    // item's own text is the readable form. setEntryText has to renew both.
    PictureList list;
    add_picture_item(list, argument);
    QCOMPARE(list.entryTexts(), QStringList{argument});
    QCOMPARE(list.item(0)->text(), path_bytes::readable(argument));
    list.setEntryText(0, dir.filePath("a.jpg"));
    QCOMPARE(list.item(0)->text(), dir.filePath("a.jpg"));
}

void TstPictures::fillTakesTheFirstTen()
{
    PictureList list;
    fill_picture_list(list, GatheredList(numbered("/p/", 12)));
    QCOMPARE(list.entryTexts(), numbered("/p/", 10));
    // QFont::pixelSize gives -1 for a font sized in points, so this also holds the list to a size
    // in pixels.
    QCOMPARE(list.item(0)->font().pixelSize(), 24);
}

void TstPictures::changeNotice()
{
    PictureList list;
    fill_picture_list(list, GatheredList(numbered("/p/", 4)));
    // Connected after the filling, so the counts below start from the first selection.
    QSignalSpy changed(&list, &PictureList::changed);
    QCOMPARE(list.ItemIndex(), -1);

    list.setCurrentRow(2); // as the user's click or arrow key does
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);

    list.setCurrentRow(2); // the same entry again
    QCOMPARE(changed.count(), 1);

    // The selection model is told to deselect the row, yet the entry stays selected and no notice
    // goes out: a click cannot leave the list without a selection.
    list.setCurrentRow(2, QItemSelectionModel::Deselect); // Ctrl+click on it
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);
    QVERIFY(list.item(2)->isSelected());

    list.removeEntry(3); // not the selected one
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.ItemIndex(), 2);

    // 99 is no index this list can report, so a later -1 proves that the slot ran. Reading the
    // index inside the slot shows that the selection is already empty when the notice arrives.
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

// c entries are in the list and n are dropped. The result holds at most ten: the dropped ones go
// last, cut to ten themselves, and the oldest entries make room from the front.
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
    // 8 + 5 is 13, three too many, so entries 0 to 2 go and E.mid(3, 5) keeps 3 to 7 before the
    // five new ones.
    QTest::newRow("c=8 n=5") << 8 << 5 << E.mid(3, 5) + G.mid(0, 5);
    QTest::newRow("c=10 n=1") << 10 << 1 << E.mid(1, 9) + G.mid(0, 1);
    QTest::newRow("c=10 n=9") << 10 << 9 << E.mid(9, 1) + G.mid(0, 9);
    QTest::newRow("c=3 n=9") << 3 << 9 << E.mid(2, 1) + G.mid(0, 9);
    // Ten dropped entries fill the list alone, so all five old ones go.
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
    // Read when a notice is expected; the 0 in the quiet rows is filler.
    QTest::addColumn<int>("indexAtNotice");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QString>("textAtSelection");

    QTest::newRow("full, last selected, one dropped: removed, notice mid-merge")
        << 10 << 9 << 1 << 1 << -1 << -1 << QString();
    // The selection belongs to the row, not to the path: with two entries making room, row 2 stays
    // selected but now holds what was entry 4. In the row above, the selected row 9 is the one
    // that disappears.
    QTest::newRow("full, third selected, two dropped: kept at its index, quiet")
        << 10 << 2 << 2 << 0 << 0 << 2 << "/e/04.jpg";
    QTest::newRow("no removal: untouched") << 4 << 3 << 3 << 0 << 0 << 3 << "/e/03.jpg";
    // Here every old entry gives way, and the selection is lost without a notice, as with
    // clearEntries.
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
    // Takes its readings at the moment of the signal, since after the merge the count would no
    // longer tell whether the new entries had been added before or after the notice.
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

// PictureList is a widget, so the tests need a full application object. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstPictures)
#include "tst_pictures.moc"
