// The comparison in the inspector tab: Compare with… and a drop on the scanned APK's
// facts open it in the tab, off the main thread, the signer verdict on top and every
// section closed and titled with its count.
#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "common/fresh_settings.h"
#include "common/test_support.h"
#include "inspector/app_info_view_controller.h"
#include "ui/file_ui_utils.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Resolves a name under the fixtures' "compare/" folder. The old, resigned and bump APKs all come
// from there, while the unreadable file in unreadableSecondFileSaysSo comes from the fixture root.
QString pair(const QString &name) { return TestSupport::fixture(QStringLiteral("compare/") + name); }

// Opens path in the tab and waits up to 60 seconds for scanFinished. It returns false if the wait
// runs out, so callers wrap it in QVERIFY.
bool scan(AppInfoViewController &tab, const QString &path)
{
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    tab.openApk(path);
    return finished.wait(60000);
}

// Reads each top-level item's Qt::UserRole string in tree order, giving the section keys rather
// than their titles, which carry counts. An empty tree gives an empty list.
QStringList sectionKeys(QTreeWidget *tree)
{
    QStringList keys;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        keys << tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return keys;
}

} // namespace

class TestCompareView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void compareWithShowsVerdictAndClosedSections();
    void dropOnFactsCompares();
    void needsAScan();
    void unreadableSecondFileSaysSo();
    void newScanClosesComparison();
};

// Runs once before all test functions: settings start empty, and the catalogue is built from the
// test resources before any tab reads an APK.
void TestCompareView::initTestCase()
{
    TestSupport::useFreshSettings();
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVCatalogueSetup::run();
}

// Runs after every test function and puts the dialog hooks back to their default, so the open hook
// set in compareWithShowsVerdictAndClosedSections cannot answer a dialog in a later test.
void TestCompareView::cleanup()
{
    QVFileUiUtils::setDialogHooksForTesting({});
}

void TestCompareView::compareWithShowsVerdictAndClosedSections()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(scan(tab, pair("old.apk")));
    QPushButton *compare = tab.compareButton();
    QVERIFY(compare->isEnabled());
    QVFileUiUtils::DialogHooks hooks;
    // The open hook answers in place of a file dialog, returning resigned.apk whatever it is asked
    // for, so the click starts a comparison without any dialog.
    hooks.open = [](qint64, const QVTypeList &) { return pair("resigned.apk"); };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    QSignalSpy finished(&tab, &AppInfoViewController::comparisonFinished);
    QTest::mouseClick(compare, Qt::LeftButton);
    // Off the main thread: the click returns while the comparison runs.
    QVERIFY(tab.isComparing());
    // While the comparison runs, the button stays disabled, so a second one cannot be started.
    QVERIFY(!compare->isEnabled());
    QVERIFY(finished.wait(60000));
    QVERIFY(!tab.isComparing());

    QVERIFY(tab.compareVerdict()->isVisible());
    QVERIFY2(tab.compareVerdict()->text().contains(QStringLiteral("will NOT install over the old one")),
             qPrintable(tab.compareVerdict()->text()));
    QTreeWidget *tree = tab.compareTree();
    // The order is fixed, with signers first and files last. A section with nothing changed still
    // appears, as Identity does here.
    QCOMPARE(sectionKeys(tree), (QStringList{"signers", "identity", "permissions", "components", "flags", "code",
                                             "native", "files"}));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        QVERIFY(!tree->topLevelItem(i)->isExpanded());
    // Titles carry the counts; the rows are one click away.
    QTreeWidgetItem *signers = tree->topLevelItem(0);
    QVERIFY(signers->text(0).startsWith(QStringLiteral("Signers: different.")));
    // A section with changes holds its rows as children, two here. The unchanged Identity section
    // has none, and its title says so.
    QCOMPARE(signers->childCount(), 2);
    QTreeWidgetItem *identity = tree->topLevelItem(1);
    QCOMPARE(identity->text(0), QStringLiteral("Identity: no change"));
    QCOMPARE(identity->childCount(), 0);

    // Closing the comparison hides and empties the tree but leaves the scan: the package name is
    // still the scanned APK's.
    QTest::mouseClick(tab.findChild<QPushButton *>(QStringLiteral("closeComparisonButton")), Qt::LeftButton);
    QVERIFY(!tab.compareTree()->isVisible());
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.hello"));
}

void TestCompareView::dropOnFactsCompares()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(scan(tab, pair("old.apk")));
    // The drag events go to the facts tree's viewport, because an item view receives drops there.
    QWidget *viewport = tab.factsTree()->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(pair("bump.apk"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // The enter event must be accepted first, or a real drag would never deliver the drop.
    QVERIFY(enter.isAccepted());
    QSignalSpy finished(&tab, &AppInfoViewController::comparisonFinished);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QVERIFY(finished.wait(60000));
    // Compared with, not opened: the scanned APK stays.
    QCOMPARE(tab.filePath()->text(), pair("old.apk"));
    QTreeWidget *tree = tab.compareTree();
    // The count is cast because indexOf returns qsizetype. A missing key gives -1, and a value
    // above 0 also confirms the section does not come first.
    const int permissions = int(sectionKeys(tree).indexOf(QStringLiteral("permissions")));
    QVERIFY(permissions > 0);
    // bump.apk adds exactly one permission, listed with a "+" and its protection level. Its
    // signers match, and the verdict says so.
    QCOMPARE(tree->topLevelItem(permissions)->text(0), QStringLiteral("Permissions: 1 added"));
    QCOMPARE(tree->topLevelItem(permissions)->child(0)->text(0),
             QStringLiteral("+ android.permission.READ_CONTACTS (dangerous)"));
    QVERIFY(tab.compareVerdict()->text().contains(QStringLiteral("Same signers")));
}

void TestCompareView::needsAScan()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(!tab.compareButton()->isEnabled());
    // Nothing scanned to compare with: the drop falls through to the tab, which opens it.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(pair("bump.apk"))});
    QWidget *viewport = tab.factsTree()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    // The drag is still accepted, but the viewport's highlight stays hidden because this drop will
    // open the file, not compare it.
    QVERIFY(!viewport->findChild<QWidget *>(QStringLiteral("dropHighlight"))->isVisible());
    QSignalSpy scanned(&tab, &AppInfoViewController::scanFinished);
    QSignalSpy compared(&tab, &AppInfoViewController::comparisonFinished);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // The drop scans the dropped file: the path changes, no comparison is reported, and compare
    // becomes possible.
    QVERIFY(scanned.wait(60000));
    QCOMPARE(tab.filePath()->text(), pair("bump.apk"));
    QCOMPARE(compared.count(), 0);
    QVERIFY(tab.compareButton()->isEnabled());
}

void TestCompareView::unreadableSecondFileSaysSo()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(scan(tab, pair("old.apk")));
    QSignalSpy finished(&tab, &AppInfoViewController::comparisonFinished);
    // compareApk is called directly, with no dialog involved. comparisonFinished is emitted for a
    // failure as well.
    tab.compareApk(TestSupport::fixture(QStringLiteral("not-an-apk.apk")));
    QVERIFY(finished.wait(60000));
    // On failure there is no tree, only a status starting "Cannot compare: ", and the button is
    // enabled again.
    QVERIFY(!tab.compareTree()->isVisible());
    QVERIFY(tab.findChild<QLabel *>(QStringLiteral("statusLabel"))->text().startsWith(QStringLiteral("Cannot compare: ")));
    QVERIFY(tab.compareButton()->isEnabled());
}

void TestCompareView::newScanClosesComparison()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(scan(tab, pair("old.apk")));
    QSignalSpy finished(&tab, &AppInfoViewController::comparisonFinished);
    tab.compareApk(pair("bump.apk"));
    QVERIFY(finished.wait(60000));
    QVERIFY(tab.compareTree()->isVisible());
    // A new scan, even of the file just compared with, hides and clears the comparison.
    QVERIFY(scan(tab, pair("bump.apk")));
    QVERIFY(!tab.compareTree()->isVisible());
    QCOMPARE(tab.compareTree()->topLevelItemCount(), 0);
}

QTEST_MAIN(TestCompareView)
#include "tst_compare_view.moc"
