/*
 * Tests how MainWindow::openPath routes a path. Names ending in apk, apks or xapk go to the
 * inspector, in any letter case. Other existing files and folders become the console's source. A
 * missing or empty path is refused with an error. init resets the settings, builds and shows a new
 * window, and switches to the converter tab, so a test can see that openPath changed the tab.
 * cleanup destroys the window. m_dir lasts for the whole run and is shared by every test function.
 */
#include "catalogue/catalogue_setup.h"
#include "catalogue/command.h"
#include "common/fresh_settings.h"
#include "common/test_support.h"
#include "console/view_controller.h"
#include "inspector/app_info_view_controller.h"
#include "shell/main_window.h"
#include "unicode/unicode_view_controller.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// A path given on the application's command line opens in the tab that works on it.
class TestOpenPath : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void apkIsScannedByTheInspector_data();
    void apkIsScannedByTheInspector();
    void otherPathsBecomeTheConsoleSource_data();
    void otherPathsBecomeTheConsoleSource();
    void missingPathIsRefused();

private:
    QTabWidget *tabs() const { return m_window->findChild<QTabWidget *>(QStringLiteral("tabs")); }

    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
};

void TestOpenPath::init()
{
    // The console's function must be its first choice, whatever an earlier test saved.
    TestSupport::useFreshSettings();
    TestSupport::finishBackgroundWork();
    QVCatalogueSetup::run();
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Start on the tab that the path must not stay on.
    tabs()->setCurrentWidget(m_window->converter());
}

void TestOpenPath::cleanup()
{
    // Destroying the window here makes the next init build a new one after its settings reset,
    // instead of reusing a window that has already opened a path.
    m_window.reset();
}

void TestOpenPath::apkIsScannedByTheInspector_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("package");
    QTest::newRow("apk") << "hello.apk" << "com.example.hello";
    QTest::newRow("upper-case extension") << "HELLO.APK" << "com.example.hello";
    // A bundle goes to the inspector too; what a scan makes of it is the inspector's business.
    QTest::newRow("apks bundle") << "hello.apks" << "";
    QTest::newRow("xapk bundle") << "hello.xapk" << "";
}

void TestOpenPath::apkIsScannedByTheInspector()
{
    QFETCH(QString, name);
    QFETCH(QString, package);
    const QString path = m_dir.filePath(name);
    // m_dir is shared by every row and QFile::copy does not overwrite an existing file, so any
    // earlier copy is removed first.
    QFile::remove(path);
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), path));

    AppInfoViewController *inspector = m_window->inspector();
    // The spy is set up before openPath, so a scan that finishes very quickly is still counted.
    QSignalSpy finished(inspector, &AppInfoViewController::scanFinished);
    // Relative, as a shell hands it over: the inspector gets the absolute path.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    const QString error = m_window->openPath(name);
    // The working folder is restored before any check can return early, so a failure does not
    // leave later tests running inside m_dir.
    QDir::setCurrent(previous);
    QVERIFY2(error.isNull(), qPrintable(error));

    QCOMPARE(tabs()->currentWidget(), inspector);
    // The relative name typed in comes back as the absolute path built from m_dir.
    QCOMPARE(inspector->filePath()->text(), path);
    QVERIFY(inspector->isScanning());
    QVERIFY(finished.wait(60000));
    // Bundle rows have no package to compare; for them the test only waits for the scan to finish.
    if (!package.isEmpty())
        QCOMPARE(inspector->packageName()->text(), package);
    // The path goes to the inspector alone, never also to the console.
    QVERIFY(m_window->console()->sourceField()->text().isEmpty());
}

void TestOpenPath::otherPathsBecomeTheConsoleSource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("target");
    // Decode is the console's first choice: a folder does not fit it, so no target.
    QTest::newRow("folder") << "decoded" << true << "";
    QTest::newRow("dex file") << "classes.dex" << false << "";
    // Only the final extension counts: ".apk.txt" is not an APK.
    QTest::newRow("apk-like name without the extension") << "game.apk.txt" << false << "";
}

void TestOpenPath::otherPathsBecomeTheConsoleSource()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, target);
    const QString path = m_dir.filePath(name);
    // The path is created so it exists; missingPathIsRefused covers a path that does not exist.
    if (folder) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QVERIFY(m_window->openPath(path).isNull());
    ViewController *console = m_window->console();
    QCOMPARE(tabs()->currentWidget(), console);
    QCOMPARE(console->sourceField()->text(), path);
    QCOMPARE(console->targetField()->text(), target);
    // Besides the visible field, the command object gets the same input path.
    QCOMPARE(console->qvCmd()->inPath(), path);
    QVERIFY(m_window->inspector()->filePath()->text().isEmpty());
    QVERIFY(!m_window->inspector()->isScanning());
}

void TestOpenPath::missingPathIsRefused()
{
    // The file is never created, even though its extension would send it to the inspector.
    const QString path = m_dir.filePath(QStringLiteral("gone.apk"));
    const QString error = m_window->openPath(path);
    QVERIFY(error.contains(path));
    // The refused path leaves the converter tab that init chose.
    QCOMPARE(tabs()->currentWidget(), m_window->converter());
    QVERIFY(m_window->inspector()->filePath()->text().isEmpty());
    QVERIFY(!m_window->inspector()->isScanning());
    QVERIFY(m_window->console()->sourceField()->text().isEmpty());
    // An empty path is refused too, with a non-null error.
    QVERIFY(!m_window->openPath(QString()).isNull());
}

QTEST_MAIN(TestOpenPath)
#include "tst_open_path.moc"
