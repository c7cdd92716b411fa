/*
 * Tests what QVAppSettings stores, how HVWindowPlacement::fitted keeps a rectangle on the screen,
 * and how MainWindow takes both in when it starts. init gives each test fresh settings. openWindow
 * then runs catalogue setup, shows a window and waits until the console's remembered choice is in
 * place. The tests cover writing and reading back, restoring and saving the window's place,
 * starting with nothing stored, damaged stores, and a store that cannot be written. In the last
 * two cases the window must still start and work.
 */
#include "catalogue/app_config.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "common/fresh_settings.h"
#include "common/test_support.h"
#include "console/view_controller.h"
#include "ui/app_settings.h"
#include "shell/main_window.h"
#include "shell/window_placement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <memory>

// What APK Desk remembers, kept in a settings file of each test's own: the round trip,
// the window's place within the screen, and stores that cannot be read or written.
class TestAppSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void roundTrip();
    void fitted_data();
    void fitted();
    void windowPlaceRestoredWithinTheScreen_data();
    void windowPlaceRestoredWithinTheScreen();
    void windowPlaceSavedOnClose();
    void firstStartTakesTheDefaults();
    void damagedStoreReadsAsFirstStart_data();
    void damagedStoreReadsAsFirstStart();
    void unwritableStoreNeverStopsTheApplication();

private:
    std::unique_ptr<MainWindow> openWindow();
    // Lives for the whole run, so the damaged-store rows use one file name per data tag.
    QTemporaryDir m_dir;
};

void TestAppSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
}

void TestAppSettings::init()
{
    TestSupport::useFreshSettings();
}

std::unique_ptr<MainWindow> TestAppSettings::openWindow()
{
    QVCatalogueSetup::run();
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    // The remembered choices take effect just after start-up, like the defaults.
    if (!QTest::qWaitFor([&] { return window->console()->radioFunc() != nullptr; }))
        return nullptr;
    return window;
}

void TestAppSettings::roundTrip()
{
    const QString file = QVAppSettings::fileName();
    QVAppSettings::setFunction(QStringLiteral("func4"));
    QVAppSettings::setApktool(QStringLiteral("apktool"));
    QVAppSettings::setPermissionSwitch(false);
    QVAppSettings::setWindowPlace({QRect(20, 30, 640, 480), true});
    QVAppSettings::setLastFolder(QStringLiteral("source"), QStringLiteral("/home/me/apps"));
    QVAppSettings::setLastFolder(QStringLiteral("export"), QStringLiteral("/home/me/logs"));
    QVAppSettings::addRecentSource(QStringLiteral("/home/me/apps/a.apk"));
    // A path with a non-ASCII letter and a quote survives the round trip. The later source comes
    // first in recentSources, as the comparison below shows.
    QVAppSettings::addRecentSource(QStringLiteral("/home/me/apps/b ä'.apk"));
    QVERIFY(QVAppSettings::isWritable());

    // On disk, in the test's own file: a fresh reader sees everything.
    QVERIFY(QFileInfo(file).isFile());
    // With fresh settings the store sits under the temporary folder, and a plain QSettings reader
    // with IniFormat can read its keys.
    QVERIFY(file.startsWith(QDir::tempPath()));
    QSettings reader(file, QSettings::IniFormat);
    QCOMPARE(reader.value(QStringLiteral("console/function")).toString(), QStringLiteral("func4"));

    QCOMPARE(QVAppSettings::function(), QStringLiteral("func4"));
    QCOMPARE(QVAppSettings::apktool(), QStringLiteral("apktool"));
    // permissionSwitch is optional. A stored false differs from std::nullopt, which is what a
    // store with no value gives.
    QCOMPARE(QVAppSettings::permissionSwitch(), std::optional<bool>(false));
    const auto place = QVAppSettings::windowPlace();
    QVERIFY(place);
    QCOMPARE(place->normalGeometry, QRect(20, 30, 640, 480));
    QVERIFY(place->maximized);
    QCOMPARE(QVAppSettings::lastFolder(QStringLiteral("source")), QStringLiteral("/home/me/apps"));
    QCOMPARE(QVAppSettings::lastFolder(QStringLiteral("export")), QStringLiteral("/home/me/logs"));
    // A folder kind that was never set reads as a null QString.
    QCOMPARE(QVAppSettings::lastFolder(QStringLiteral("icon")), QString());
    QCOMPARE(QVAppSettings::recentSources(),
             (QStringList{QStringLiteral("/home/me/apps/b ä'.apk"), QStringLiteral("/home/me/apps/a.apk")}));

    // The window takes them at its next start.
    const auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->console()->radioFunc()->funcName(), QStringLiteral("func4"));
    QVERIFY(!window->console()->defaultPermission()->isChecked());
    // The stored switch reaches QVAppConfig when the window starts, not only the checkbox.
    QVERIFY(!QVAppConfig::isPermissionSwitch());
    // QTRY because maximizing may take effect only after the window has been shown.
    QTRY_VERIFY(window->isMaximized());
}

void TestAppSettings::fitted_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    const QRect screen(0, 0, 1280, 800);
    QTest::newRow("inside stays") << QRect(100, 100, 900, 640) << screen << QRect(100, 100, 900, 640);
    // x = 1000 and width 900 reach 1900, past 1280, so x becomes 1280 − 900 = 380. y already fits
    // and is kept.
    QTest::newRow("off to the right") << QRect(1000, 100, 900, 640) << screen << QRect(380, 100, 900, 640);
    QTest::newRow("above and left") << QRect(-300, -50, 900, 640) << screen << QRect(0, 0, 900, 640);
    // Too big in both directions: the size is cut to the screen's 1280 × 800 and the window is
    // placed at the screen's corner.
    QTest::newRow("larger than the screen") << QRect(50, 50, 2000, 1400) << screen << QRect(0, 0, 1280, 800);
    // The second screen covers y 0 to 1080. 900 + 640 = 1540 is too far down, so y becomes 1080 −
    // 640 = 440. x from 1500 to 2400 stays within 1280 to 3200.
    QTest::newRow("on a second screen") << QRect(1500, 900, 900, 640) << QRect(1280, 0, 1920, 1080)
                                        << QRect(1500, 440, 900, 640);
    QTest::newRow("a screen below a panel") << QRect(0, 0, 900, 640) << QRect(0, 32, 1280, 768)
                                            << QRect(0, 32, 900, 640);
    // An empty available area leaves the wanted rectangle unchanged.
    QTest::newRow("no screen") << QRect(5, 5, 900, 640) << QRect() << QRect(5, 5, 900, 640);
}

void TestAppSettings::fitted()
{
    QFETCH(QRect, wanted);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(HVWindowPlacement::fitted(wanted, available), expected);
}

void TestAppSettings::windowPlaceRestoredWithinTheScreen_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::newRow("where it was") << QRect(30, 40, 500, 400);
    QTest::newRow("off the screen since") << QRect(5000, 4000, 500, 400);
    QTest::newRow("larger than the screen") << QRect(0, 0, 5000, 4000);
}

void TestAppSettings::windowPlaceRestoredWithinTheScreen()
{
    QFETCH(QRect, saved);
    QVAppSettings::setWindowPlace({saved, false});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(available.contains(window->geometry()));
    // The restored geometry must be exactly what fitted computes from the saved place.
    QCOMPARE(window->geometry(), HVWindowPlacement::fitted(saved, available));
    QVERIFY(!window->isMaximized());
}

void TestAppSettings::windowPlaceSavedOnClose()
{
    auto window = openWindow();
    QVERIFY(window);
    window->setGeometry(40, 50, 600, 450);
    // QTRY, since the new geometry may arrive from the window system a little later.
    QTRY_COMPARE(window->geometry(), QRect(40, 50, 600, 450));
    // Closing the window is what writes its place.
    window->close();
    auto place = QVAppSettings::windowPlace();
    QVERIFY(place);
    QCOMPARE(place->normalGeometry, QRect(40, 50, 600, 450));
    QVERIFY(!place->maximized);

    // Maximized: the normal place is kept, with the flag.
    window = openWindow();
    QVERIFY(window);
    // The new window opens where the first one was closed, so saving and restoring are checked
    // together.
    QCOMPARE(window->geometry(), QRect(40, 50, 600, 450));
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    window->close();
    place = QVAppSettings::windowPlace();
    QVERIFY(place);
    // The stored geometry is the one from before maximizing, not the maximized size.
    QCOMPARE(place->normalGeometry, QRect(40, 50, 600, 450));
    QVERIFY(place->maximized);
}

void TestAppSettings::firstStartTakesTheDefaults()
{
    const auto window = openWindow();
    QVERIFY(window);
    ViewController *console = window->console();
    // The function chosen at start is the console's default, named by its identifier.
    QCOMPARE(console->radioFunc()->funcName(), ViewController::identifier(console->defaultFunc()));
    QVERIFY(console->defaultApktool()->isChecked());
    QVERIFY(console->defaultPermission()->isChecked());
    QVERIFY(QVAppConfig::isPermissionSwitch());
    // The form's size, where it fits the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window->size(), QSize(900, 640).boundedTo(available.size()));
    // Starting writes nothing: only the user's own choices are remembered.
    QVERIFY(QVAppSettings::function().isNull());
    QVERIFY(QVAppSettings::recentSources().isEmpty());
}

void TestAppSettings::damagedStoreReadsAsFirstStart_data()
{
    QTest::addColumn<QByteArray>("content"); // null: a folder stands where the file should be
    static const char garbage[] = "\x00\xff[[[console\n=function=\x01\n";
    // The length is given explicitly, so the embedded NUL byte is kept. It drops only the string
    // literal's terminator.
    QTest::newRow("garbage") << QByteArray(garbage, sizeof garbage - 1);
    // Well-formed INI whose values are of the wrong type. Each one must read as unset.
    QTest::newRow("values of the wrong kind")
        << QByteArray("[console]\nfunction=@Rect(1 2 3 4)\napktool=@ByteArray(x)\nexplainPermissions=maybe\n"
                      "recentSources=@Invalid()\n[window]\ngeometry=@Size(3 4)\nmaximized=true\n");
    QTest::newRow("a folder instead of the file") << QByteArray();
}

void TestAppSettings::damagedStoreReadsAsFirstStart()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("damaged-%1.ini").arg(QTest::currentDataTag()));
    if (content.isNull()) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QVAppSettings::setFileForTesting(path);
    // Only a folder in place of the file leads to the write warning, so only that row expects it.
    if (content.isNull())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings cannot be written")));

    QCOMPARE(QVAppSettings::function(), QString());
    QCOMPARE(QVAppSettings::apktool(), QString());
    QCOMPARE(QVAppSettings::permissionSwitch(), std::nullopt);
    QVERIFY(!QVAppSettings::windowPlace());
    QVERIFY(QVAppSettings::recentSources().isEmpty());
    const auto window = openWindow();
    QVERIFY(window);
    // With nothing readable stored, the window falls back to func1, as on a first start.
    QCOMPARE(window->console()->radioFunc()->funcName(), QStringLiteral("func1"));
    QVERIFY(window->console()->defaultPermission()->isChecked());
    // The application goes on: a choice works even if it cannot be remembered.
    window->console()->functionChoices()->buttons().at(3)->click();
    QCOMPARE(window->console()->radioFunc()->funcName(), QStringLiteral("func4"));
    if (content.isNull())
        QVERIFY(!QVAppSettings::isWritable());
}

void TestAppSettings::unwritableStoreNeverStopsTheApplication()
{
    // A settings path whose folder is a plain file cannot be created or written.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    QFile plain(blocker);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Nothing can be created under this path, because a plain file stands where its folder should
    // be.
    QVAppSettings::setFileForTesting(blocker + QStringLiteral("/settings.ini"));

    // A single expected warning covers the whole test, including the later setFunction.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings cannot be written")));
    auto window = openWindow();
    QVERIFY(window);
    window->console()->functionChoices()->buttons().at(3)->click();
    QCOMPARE(window->console()->radioFunc()->funcName(), QStringLiteral("func4"));
    QVERIFY(!QVAppSettings::isWritable());
    // The click changed the console, but nothing was stored.
    QCOMPARE(QVAppSettings::function(), QString());
    window->close();
    // Closing cannot store the window's place either.
    QVERIFY(!QVAppSettings::windowPlace());
    // Said once, not at every write.
    QVAppSettings::setFunction(QStringLiteral("func2"));
    // Failed writes leave the blocking file as it was.
    QVERIFY(QFileInfo(blocker).isFile());
}

QTEST_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
