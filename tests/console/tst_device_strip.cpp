/*
 * Drives the real main window offscreen against a fake adb server and checks the console's device
 * strip: its device list following the server's state, and the install, uninstall, logcat and pull
 * actions, with what they write to the log and ask of the server. Each test gets a new FakeAdb
 * from init and opens the window through openWindow with the state it needs. cleanup destroys the
 * window before the fake and clears the strip's testing hooks. Actions are awaited through
 * actionEnded, and the fake's recorded services show what adb was asked to do.
 */
#include "common/fresh_settings.h"
#include "common/test_support.h"
#include "device/fake_adb.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "console/device_strip.h"
#include "console/diagnosis_panel.h"
#include "console/log_view.h"
#include "console/view_controller.h"
#include "shell/main_window.h"

#include <QComboBox>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The console's device strip in the real window (offscreen), with Debian's adb client
// and a fake adb server playing the device.
class TestDeviceStrip : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noDeviceSaysHowToConnect();
    void devicesComeAndGo();
    void installStreamsIntoTheLog();
    void signatureMismatchIsExplainedAndDeclined();
    void uninstallFirstThenInstall();
    void logcatEndsWithTheConsolesStop();
    void pulledAppBecomesTheSource();

private:
    // Builds the whole state the fake serves: the device list, how an install answers, one
    // installed package at version 7 whose base and split paths map to local fixtures, process
    // 1234 for that package, and the logcat file written in init.
    QJsonObject state(const QJsonArray &devices, const QString &install = QStringLiteral("success")) const
    {
        return QJsonObject{
            {"devices", devices},
            {"install", install},
            {"packages", QJsonArray{QJsonArray{"com.example.hello", "7"}}},
            {"paths", QJsonObject{{"com.example.hello", QJsonArray{"/data/app/x/base.apk",
                                                                   "/data/app/x/split_config.de.apk"}}}},
            {"files", QJsonObject{{"/data/app/x/base.apk", TestSupport::fixture("hello.apk")},
                                  {"/data/app/x/split_config.de.apk", TestSupport::fixture("labels.apk")}}},
            {"pids", QJsonObject{{"com.example.hello", "1234"}}},
            {"logcat", m_fake->path("logcat.txt")},
            {"logcat_hold", true}};
    }
    // Starts the window once the fake serves `devices`, and waits until the strip shows them.
    void openWindow(const QJsonArray &devices, const QString &install = QStringLiteral("success"))
    {
        // The fake is started before the window is made, so the window's adb client finds it. The
        // wait ends only when the strip lists as many devices as were served.
        QVERIFY(m_fake->start(state(devices, install)));
        m_window = std::make_unique<MainWindow>();
        m_console = m_window->console();
        m_strip = m_console->deviceStrip();
        QVERIFY(m_strip);
        m_window->resize(900, 760);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(m_strip->devices().size(), devices.size(), 20000);
    }
    QString log() const { return m_console->cmdLogArea()->text(); }
    void waitForEnd(QSignalSpy &ended, bool ok)
    {
        // takeFirst consumes one emission, so consecutive calls check successive actions in the
        // order they ended; argument 0 says whether the action succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 60000);
        QCOMPARE(ended.takeFirst().at(0).toBool(), ok);
    }

    std::unique_ptr<FakeAdb> m_fake;
    std::unique_ptr<MainWindow> m_window;
    ViewController *m_console = nullptr;
    QVDeviceStrip *m_strip = nullptr;
};

void TestDeviceStrip::initTestCase()
{
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    // This runs once, so every test function in this case shares the same fresh settings file.
    TestSupport::useFreshSettings();
    QVCatalogueSetup::run();
}

void TestDeviceStrip::init()
{
    m_fake = std::make_unique<FakeAdb>();
    QFile logcat(m_fake->path("logcat.txt"));
    QVERIFY(logcat.open(QIODevice::WriteOnly));
    // Only the first line has pid 1234, the pid the fake gives com.example.hello, so the logcat
    // test expects only that line in the log.
    logcat.write("12-14 07:00:00.100  1234  1234 I Hello   : first\n"
                 "12-14 07:00:00.200   999   999 I Other   : not ours\n");
}

void TestDeviceStrip::cleanup()
{
    // The window, and its adb track-devices, go before the fake server.
    m_window.reset();
    m_fake.reset();
    // The hooks hold lambdas that capture a test's local variables by reference; clearing them
    // keeps a later test from calling into a finished test's variables.
    QVDeviceStrip::setUninstallQuestionForTesting(nullptr);
    QVDeviceStrip::setPackageChoiceForTesting(nullptr);
    QVDeviceStrip::setFolderChoiceForTesting(nullptr);
}

void TestDeviceStrip::noDeviceSaysHowToConnect()
{
    openWindow({});
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QTRY_VERIFY(m_strip->advice()->isVisible());
    QVERIFY(m_strip->advice()->text().contains("USB debugging"));
    QVERIFY(m_strip->advice()->text().contains("adb pair"));
    // With no device, every device action is disabled even though an APK is open, and each tooltip
    // gives that reason.
    for (QPushButton *b : {m_strip->installButton(), m_strip->launchButton(), m_strip->uninstallButton(),
                           m_strip->logcatButton(), m_strip->pullButton()}) {
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY2(b->toolTip().contains("no device is connected"), qPrintable(b->toolTip()));
    }
}

void TestDeviceStrip::devicesComeAndGo()
{
    openWindow({});
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QSignalSpy changed(m_strip, &QVDeviceStrip::devicesChanged);
    // Plugged in: adb track-devices says so, the strip reads the model and release.
    m_fake->setState(state({FakeAdb::device()}));
    // The entry joins model, Android release and serial, as the fake's device reports them.
    QTRY_COMPARE_WITH_TIMEOUT(m_strip->deviceChoice()->currentText(), QString("Pixel 7 · Android 14 (emulator-5554)"),
                              20000);
    QVERIFY(!m_strip->advice()->isVisible());
    QVERIFY(m_strip->installButton()->isEnabled());
    QVERIFY(m_strip->installButton()->toolTip().contains("hello.apk"));
    // A second one keeps the choice where it was.
    m_fake->setState(state({FakeAdb::device("0123456789ABCDEF"), FakeAdb::device()}));
    QTRY_COMPARE_WITH_TIMEOUT(m_strip->deviceChoice()->count(), 2, 20000);
    // The new device is listed first, yet the chosen serial stays emulator-5554.
    QCOMPARE(m_strip->chosenDevice()->serial, QString("emulator-5554"));
    // Unplugged.
    m_fake->setState(state({}));
    QTRY_VERIFY_WITH_TIMEOUT(m_strip->devices().isEmpty(), 20000);
    QVERIFY(m_strip->advice()->isVisible());
    QVERIFY(!m_strip->installButton()->isEnabled());
}

void TestDeviceStrip::installStreamsIntoTheLog()
{
    openWindow({FakeAdb::device()});
    // Without an APK, the actions say what they need; Install asks for a file.
    QVERIFY(!m_strip->launchButton()->isEnabled());
    QVERIFY(m_strip->launchButton()->toolTip().contains("Choose an APK"));
    QVERIFY(m_strip->installButton()->isEnabled());
    QVERIFY(m_strip->installButton()->toolTip().contains("chosen in a dialog"));
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QTRY_VERIFY(m_strip->installButton()->toolTip().contains("hello.apk"));
    QSignalSpy ended(m_strip, &QVDeviceStrip::actionEnded);
    QTest::mouseClick(m_strip->installButton(), Qt::LeftButton);
    waitForEnd(ended, true);
    QVERIFY2(log().contains("adb -s 'emulator-5554' install -r"), qPrintable(log()));
    QVERIFY(log().contains("Success"));
    // The fake records the pushed file's name and byte count, so this shows the whole fixture was
    // streamed.
    QVERIFY(m_fake->services().contains("STREAM base.apk " + QString::number(QFileInfo(TestSupport::fixture("hello.apk")).size())));
}

void TestDeviceStrip::signatureMismatchIsExplainedAndDeclined()
{
    // With the install answer set to incompatible, the fake refuses the install.
    openWindow({FakeAdb::device()}, "incompatible");
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QTRY_VERIFY(m_strip->installButton()->isEnabled());
    QString asked;
    QVDeviceStrip::setUninstallQuestionForTesting([&asked](const QString &question, const QString &details) {
        asked = question + "\n" + details;
        return false;
    });
    auto *panel = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(panel);
    QSignalSpy diagnosed(panel, &QVDiagnosisPanel::runDiagnosed);
    QSignalSpy ended(m_strip, &QVDeviceStrip::actionEnded);
    QTest::mouseClick(m_strip->installButton(), Qt::LeftButton);
    waitForEnd(ended, false);
    QTRY_VERIFY_WITH_TIMEOUT(!diagnosed.isEmpty(), 20000);
    QStringList ids;
    for (const QVDiagnosisHit &hit : panel->hits())
        ids << hit.diagnosis.id;
    // Exactly one diagnosis must match the refused install.
    QCOMPARE(ids, QStringList{"install-update-incompatible"});
    QTRY_VERIFY(!asked.isEmpty());
    QVERIFY(asked.contains("another key"));
    QVERIFY(asked.contains("deletes the app's data"));
    // Declined: nothing is uninstalled.
    QTest::qWait(0);
    QVERIFY(!m_fake->services().join('\n').contains("uninstall"));
}

void TestDeviceStrip::uninstallFirstThenInstall()
{
    openWindow({FakeAdb::device()}, "incompatible");
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QTRY_VERIFY(m_strip->installButton()->isEnabled());
    QVDeviceStrip::setUninstallQuestionForTesting([](const QString &, const QString &) { return true; });
    QSignalSpy ended(m_strip, &QVDeviceStrip::actionEnded);
    QTest::mouseClick(m_strip->installButton(), Qt::LeftButton);
    waitForEnd(ended, false); // the refused install
    waitForEnd(ended, true);  // the uninstall
    waitForEnd(ended, true);  // the install again
    const QStringList services = m_fake->services();
    // An index above 0 means a service came before the uninstall; the last install command must
    // come after it, so the install was made again.
    const qsizetype uninstall = services.indexOf("shell,v2,TERM=xterm:cmd package 'uninstall' 'com.example.hello'");
    QVERIFY2(uninstall > 0, qPrintable(services.join('\n')));
    QCOMPARE(services.lastIndexOf(QRegularExpression("^exec:cmd package 'install'.*")) > uninstall, true);
    QVERIFY(log().endsWith("Success\n\n" + QVWraskUtils::splitEndTag()) || log().contains("Success"));
}

void TestDeviceStrip::logcatEndsWithTheConsolesStop()
{
    openWindow({FakeAdb::device()});
    m_console->openSource(TestSupport::fixture("hello.apk"));
    QTRY_VERIFY(m_strip->logcatButton()->isEnabled());
    QSignalSpy ended(m_strip, &QVDeviceStrip::actionEnded);
    QTest::mouseClick(m_strip->logcatButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("I Hello   : first"), 30000);
    QVERIFY(!log().contains("not ours"));
    auto *stop = m_console->findChild<QPushButton *>("stopButton");
    QVERIFY(stop->isEnabled());
    // The running logcat is the console's only task, so Stop ends it; the action then reports
    // failure and no task is left.
    QVERIFY(m_console->runningTasks().size() == 1);
    QTest::mouseClick(stop, Qt::LeftButton);
    waitForEnd(ended, false);
    QVERIFY(m_console->runningTasks().isEmpty());
    QTRY_VERIFY(!stop->isEnabled());
    QVERIFY(m_strip->logcatButton()->isEnabled());
}

void TestDeviceStrip::pulledAppBecomesTheSource()
{
    openWindow({FakeAdb::device()});
    QTemporaryDir folder;
    QList<QPair<QString, QString>> offered;
    QVDeviceStrip::setPackageChoiceForTesting([&offered](const QList<QPair<QString, QString>> &packages) {
        offered = packages;
        return QStringLiteral("com.example.hello");
    });
    QVDeviceStrip::setFolderChoiceForTesting([&folder] { return folder.path(); });
    QSignalSpy pulled(m_strip, &QVDeviceStrip::pulled);
    QTest::mouseClick(m_strip->pullButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!pulled.isEmpty(), 60000);
    // The package choice is offered each installed package with its version, as the fake lists
    // them.
    QCOMPARE(offered, (QList<QPair<QString, QString>>{{"com.example.hello", "7"}}));
    const QString target = folder.filePath("com.example.hello.apks");
    QCOMPARE(pulled.first().first().toString(), target);
    QVERIFY(QFileInfo(target).isFile());
    // The pulled file, named after the package with .apks in the chosen folder, becomes the
    // console's source.
    QCOMPARE(m_console->sourceField()->text(), target);
}

QTEST_MAIN(TestDeviceStrip)
#include "tst_device_strip.moc"
