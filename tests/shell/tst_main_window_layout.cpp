#include "common/fresh_settings.h"
#include "common/test_support.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"
#include "inspector/app_info_view_controller.h"
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

// The whole window at its smallest and at a large size, as a user sees it: every control of
// the console within sight, nothing behind a sideways scroll bar.
class TestMainWindowLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyControlShows_data();
    void everyControlShows();

private:
    static QList<QWidget *> controls(QWidget *root);
};

void TestMainWindowLayout::initTestCase()
{
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    TestSupport::useFreshSettings();
    QVCatalogueSetup::run();
}

QList<QWidget *> TestMainWindowLayout::controls(QWidget *root)
{
    QList<QWidget *> found;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || w->focusPolicy() == Qt::NoFocus)
            continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w))
            found << w;
    }
    return found;
}

void TestMainWindowLayout::everyControlShows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(0, 0);
    QTest::newRow("504 × 404") << QSize(504, 404);
    QTest::newRow("designed") << QSize(900, 640);
    QTest::newRow("large") << QSize(1600, 1000);
}

void TestMainWindowLayout::everyControlShows()
{
    QFETCH(QSize, size);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // Never below the smallest size the window allows.
    window.resize(size.expandedTo(QSize(1, 1)));
    QApplication::processEvents();
    if (size.isEmpty())
        QCOMPARE(window.size(), window.minimumSize());
    else
        QCOMPARE(window.size(), size);
    // The smallest window is no larger than a small laptop screen leaves.
    QVERIFY2(window.minimumSize().width() <= 640, qPrintable(QString::number(window.minimumSize().width())));
    QVERIFY(window.minimumSize().height() <= 480);

    auto *scroll = window.console()->findChild<QScrollArea *>(QStringLiteral("consoleScroll"));
    QVERIFY(scroll);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    QWidget *viewport = scroll->viewport();
    const QRect seen = viewport->rect();
    const auto fullyShown = [&](QWidget *w) {
        const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
        return r.left() >= seen.left() && r.right() <= seen.right();
    };
    const QList<QAbstractButton *> functions = window.console()->functionChoices()->buttons();
    QCOMPARE(functions.size(), 11);
    for (QAbstractButton *choice : functions)
        QVERIFY2(fullyShown(choice), qPrintable(choice->text()));
    const QList<QWidget *> all = controls(window.console());
    QVERIFY(all.size() > 30);
    for (QWidget *w : all)
        QVERIFY2(!scroll->isAncestorOf(w) || fullyShown(w), qPrintable(w->objectName()));

    // The inspector's page does not scroll sideways either. (Shown for the first time, it
    // may ask for a little more width.)
    auto *inspectorScroll = window.inspector()->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(inspectorScroll);
    window.findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentWidget(window.inspector());
    QTRY_VERIFY(!inspectorScroll->horizontalScrollBar()->isVisible());
    // Its value fields keep room for a value.
    QVERIFY(window.inspector()->packageName()->width() >= 10 * window.inspector()->fontMetrics().averageCharWidth());
    if (!size.isEmpty())
        QCOMPARE(window.size(), size);
}

QTEST_MAIN(TestMainWindowLayout)
#include "tst_main_window_layout.moc"
