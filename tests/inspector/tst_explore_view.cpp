/*
 * Exercises QVExploreView on fixture APKs, and QVSizeMap on its own. Each view test calls open and
 * then polls pending() down to zero before it reads the files, code and resources trees, the XML
 * member list or the XML text. The size-map test checks each rectangle's share of the area, that
 * no two overlap, and that a click reports the part's name. The other tests cover the resource
 * filter, a second open that replaces the first, and a mapping file that is refused while the code
 * tree keeps its packages.
 */
#include "common/test_support.h"
#include "inspector/explore_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

// The Explore view on real fixtures, offscreen: each part arrives on its own, the size map
// draws each part in proportion, the resource filter narrows the tree, XML shows as text.
class TestExploreView : public QObject
{
    Q_OBJECT
private slots:
    void showsEveryPart();
    void sizeMapAreasFollowSizes();
    void filterNarrowsTheResources();
    void xmlMemberShowsAsText();
    void anotherApkSupersedes();
    void mappingThatIsNoneIsSaid();

private:
    // Polls with qWaitFor, which keeps the event loop running, until the view has no parts left to
    // read. It gives up after 60 seconds and returns false.
    static bool waitForParts(QVExploreView &view)
    {
        return QTest::qWaitFor([&view] { return view.pending() == 0; }, 60000);
    }
};

void TestExploreView::showsEveryPart()
{
    QVExploreView view;
    view.resize(900, 600);
    view.show();
    view.open(TestSupport::fixture("facts/multidex.apk"));
    QVERIFY(waitForParts(view));
    QCOMPARE(view.tabs()->count(), 4);
    // Files: folders hold their members; classes.dex is there with its sizes.
    const QList<QTreeWidgetItem *> dex = view.filesTree()->findItems("classes.dex", Qt::MatchExactly);
    QCOMPARE(dex.size(), 1);
    // Column 2 holds the byte size as an unsigned 64-bit value under Qt::UserRole, and classes.dex
    // must have a positive one.
    QVERIFY(dex.first()->data(2, Qt::UserRole).toULongLong() > 0);
    QVERIFY(!view.filesTree()->findItems("res/", Qt::MatchExactly).isEmpty());
    QVERIFY(!view.sizeMap()->parts().isEmpty());
    // Code: the package tree nests com › example › hello, counts summed upwards.
    const QList<QTreeWidgetItem *> com = view.dexTree()->findItems("com", Qt::MatchExactly);
    QCOMPARE(com.size(), 1);
    QTreeWidgetItem *example = com.first()->child(0);
    QVERIFY(example && example->text(0) == u"example");
    // The com and example counts are equal, which holds when counts are summed upwards and com
    // holds only example.
    QCOMPARE(com.first()->data(2, Qt::UserRole), example->data(2, Qt::UserRole));
    // Resources: the types at the top.
    QVERIFY(!view.resourcesTree()->findItems("string", Qt::MatchExactly).isEmpty());
    QVERIFY(view.xmlMembers()->count() >= 1);
}

void TestExploreView::sizeMapAreasFollowSizes()
{
    QVSizeMap map;
    map.resize(400, 300);
    // The sizes total 1000, so a, b, c and d should take 0.6, 0.3, 0.06 and 0.04 of the drawn
    // area.
    map.setParts({{"a", 600}, {"b", 300}, {"c", 60}, {"d", 40}, {"none", 0}});
    const QList<QRectF> rects = map.rects();
    QCOMPARE(rects.size(), 4); // a part without bytes has no area
    double total = 0;
    for (const QRectF &r : rects) {
        // Each rectangle is shrunk by 0.01 on every side, so rounding on the widget's edge does
        // not fail the check.
        QVERIFY(QRectF(map.rect()).contains(r.adjusted(0.01, 0.01, -0.01, -0.01)));
        total += r.width() * r.height();
    }
    const QList<double> shares{0.6, 0.3, 0.06, 0.04};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(qAbs(rects.at(i).width() * rects.at(i).height() / total - shares.at(i)) < 0.001, qPrintable(QString::number(i)));
    // The parts tile the map: no two overlap.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            QVERIFY(rects.at(i).intersected(rects.at(j)).width() * rects.at(i).intersected(rects.at(j)).height() < 0.01);
    QSignalSpy clicked(&map, &QVSizeMap::partClicked);
    // The rectangles come in setParts order, so index 1 is b, and a click at its centre emits its
    // name as the first argument.
    QTest::mouseClick(&map, Qt::LeftButton, {}, rects.at(1).center().toPoint());
    QCOMPARE(clicked.value(0).value(0).toString(), "b");
}

void TestExploreView::filterNarrowsTheResources()
{
    QVExploreView view;
    view.open(TestSupport::fixture("labels.apk"));
    QVERIFY(waitForParts(view));
    QTreeWidget *tree = view.resourcesTree();
    // Filtered types are hidden, not removed, so hidden items still count in topLevelItemCount and
    // are skipped here.
    const auto visibleTypes = [tree] {
        QStringList shown;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (!tree->topLevelItem(i)->isHidden())
                shown << tree->topLevelItem(i)->text(0);
        return shown;
    };
    QCOMPARE(visibleTypes(), (QStringList{"mipmap", "string"}));
    // The filter narrows with each keystroke; typing the text is enough, no Enter is needed.
    QTest::keyClicks(view.resourceFilter(), "zh-rCN"); // a configuration of app_name only
    QCOMPARE(visibleTypes(), QStringList{"string"});
    view.resourceFilter()->clear();
    QCOMPARE(visibleTypes(), (QStringList{"mipmap", "string"}));
}

void TestExploreView::xmlMemberShowsAsText()
{
    QVExploreView view;
    view.open(TestSupport::fixture("hello.apk"));
    QVERIFY(waitForParts(view));
    const QList<QListWidgetItem *> manifest = view.xmlMembers()->findItems("AndroidManifest.xml", Qt::MatchExactly);
    QCOMPARE(manifest.size(), 1);
    // Choosing a member starts another read, hence a second wait before the text is checked.
    view.xmlMembers()->setCurrentItem(manifest.first());
    QVERIFY(waitForParts(view));
    QVERIFY2(view.xmlText()->toPlainText().contains("<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\""),
             qPrintable(view.xmlText()->toPlainText()));
}

void TestExploreView::anotherApkSupersedes()
{
    QVExploreView view;
    view.open(TestSupport::fixture("facts/multidex.apk"));
    // The second open comes at once, so the first file's parts are still being read.
    view.open(TestSupport::fixture("labels.apk")); // before the first has been read
    QVERIFY(waitForParts(view));
    QVERIFY(view.filesTree()->findItems("classes.dex", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
    QVERIFY(!view.resourcesTree()->findItems("mipmap", Qt::MatchExactly).isEmpty());
    // What was still being read for the first one never arrives.
    QTest::qWait(200);
    QVERIFY(view.filesTree()->findItems("classes.dex", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
}

void TestExploreView::mappingThatIsNoneIsSaid()
{
    QVExploreView view;
    view.open(TestSupport::fixture("hello.apk"));
    QVERIFY(waitForParts(view));
    QTemporaryDir dir;
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("shopping list\n");
    notes.close();
    // The notes file is refused. The summary is the first label on the first tab widget's second
    // page.
    QVERIFY(!view.useMapping(notes.fileName()));
    const QLabel *summary = view.findChild<QTabWidget *>()->widget(1)->findChild<QLabel *>();
    QVERIFY2(summary->text().contains("not an R8 or ProGuard mapping file"), qPrintable(summary->text()));
    // The packages read before stay as they were.
    QVERIFY(!view.dexTree()->findItems("com", Qt::MatchExactly).isEmpty());
}

QTEST_MAIN(TestExploreView)
#include "tst_explore_view.moc"
