/*
 * Runs the real apkdesk-cli binary against a FakeAdb server, so the real adb client does the
 * talking and the server records every service it is asked for. init starts a fresh server with
 * one ready device and the answers built by state(); cleanup destroys it, which kills the server
 * and removes its directory. A test changes the device by writing a new state with setState before
 * calling cli(). Tests check the exit code, stdout and stderr, and most also check the recorded
 * services to show what did or did not reach the device.
 */
#include "common/test_support.h"
#include "device/fake_adb.h"

#include "text/shell_word.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTest>

// apkdesk-cli's device commands: the real program and Debian's real adb client, with a
// fake adb server playing the device.
class TestDeviceCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noDeviceSaysHowToConnect();
    void devicesListsModelAndRelease();
    void deviceValuesNeverReachTheTerminalRaw();
    void severalDevicesNeedASerial();
    void unauthorizedDeviceSaysWhy();
    void silentServerIsNamed_data();
    void silentServerIsNamed();
    void installStreamsAndSucceeds_data();
    void installStreamsAndSucceeds();
    void signatureMismatchIsExplained();
    void uninstallFirstReplacesTheApp();
    void deviceGoneMidInstallFails_data();
    void deviceGoneMidInstallFails();
    void bundleGetsTheDevicesSplits_data();
    void bundleGetsTheDevicesSplits();
    void bundleNamesAreOnlyData_data();
    void bundleNamesAreOnlyData();
    void launchStartsTheLaunchableActivity();
    void hostileNamesSelectNothing_data();
    void hostileNamesSelectNothing();
    void logcatKeepsTheAppsLinesThroughRestarts();
    void pullListsThirdPartyPackages();
    void pullWritesApkOrApks_data();
    void pullWritesApkOrApks();
    void pullNeverReplaces();

private:
    // Runs the binary with the test resources placed ahead of the given arguments, in workDir when
    // one is given. The child inherits the adb port variables that FakeAdb::start put into this
    // process's environment. After two minutes the process is killed, and a crash or a kill
    // reports exit code -1, so it never passes as a normal exit.
    TestSupport::ShellResult cli(const QStringList &args, const QString &workDir = QString())
    {
        QProcess p;
        if (!workDir.isEmpty())
            p.setWorkingDirectory(workDir);
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", TestSupport::resourcesDir()} + args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // Builds the fake server's answers: the device list, the install outcome, packages with
    // versions, each package's APK paths, the fixture file each device path serves, a pid per
    // package, and the file that logcat reads. It calls m_fake, so m_fake must already exist.
    // com.example.hello has a split and org.example.tool only a base, and the pull tests rely on
    // that difference.
    QJsonObject state(const QJsonArray &devices) const
    {
        return QJsonObject{
            {"devices", devices},
            {"install", "success"},
            {"packages", QJsonArray{QJsonArray{"com.example.hello", "7"}, QJsonArray{"org.example.tool", "31"}}},
            {"paths",
             QJsonObject{{"com.example.hello",
                          QJsonArray{"/data/app/~~a==/com.example.hello-b==/split_config.arm64_v8a.apk",
                                     "/data/app/~~a==/com.example.hello-b==/base.apk"}},
                         {"org.example.tool", QJsonArray{"/data/app/org.example.tool-1/base.apk"}}}},
            {"files",
             QJsonObject{{"/data/app/~~a==/com.example.hello-b==/base.apk", TestSupport::fixture("hello.apk")},
                         {"/data/app/~~a==/com.example.hello-b==/split_config.arm64_v8a.apk",
                          TestSupport::fixture("labels.apk")},
                         {"/data/app/org.example.tool-1/base.apk", TestSupport::fixture("labels.apk")}}},
            {"pids", QJsonObject{{"com.example.hello", "1234"}}},
            {"logcat", m_fake->path("logcat.txt")}};
    }
    // Recreated by init for every test, so no state or record carries over from one test to the
    // next.
    std::unique_ptr<FakeAdb> m_fake;
    QTemporaryDir m_tmp;
};

void TestDeviceCli::init()
{
    m_fake = std::make_unique<FakeAdb>();
    // state() needs m_fake, which is why it is created on the line before. If start fails, init
    // fails and QtTest skips that test's body.
    QVERIFY(m_fake->start(state({FakeAdb::device()})));
}

void TestDeviceCli::cleanup()
{
    // Destroying the FakeAdb kills its server through stop() and deletes its temporary directory.
    m_fake.reset();
}

void TestDeviceCli::noDeviceSaysHowToConnect()
{
    // With an empty device list, devices still exits 0 and prints nothing on stdout; the
    // connection advice goes to stderr.
    m_fake->setState(state({}));
    auto r = cli({"devices"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QVERIFY(r.err.contains("USB debugging"));
    QVERIFY(r.err.contains("adb pair"));
    // Every action says why it cannot work, and runs nothing.
    for (const QStringList &args : {QStringList{"install", TestSupport::fixture("hello.apk")},
                                    QStringList{"uninstall", "com.example.hello"}, QStringList{"pull", "--list"}}) {
        r = cli(args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("USB debugging"), r.err.constData());
    }
    // Listing devices is allowed, but no other service may reach the server.
    for (const QString &s : m_fake->services())
        QVERIFY2(s.startsWith("host:devices"), qPrintable(s));
}

void TestDeviceCli::devicesListsModelAndRelease()
{
    auto r = cli({"devices"});
    QCOMPARE(r.exitCode, 0);
    // Serial, state, model and release, separated by tabs. The model comes from ro.product.model,
    // not from the list's sdk_gphone64_arm64.
    QCOMPARE(r.out, QByteArray("emulator-5554\tdevice\tPixel 7\tAndroid 14\n"));
    r = cli({"devices", "--json"});
    const QJsonArray list = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(list.size(), 1);
    const QJsonObject d = list.first().toObject();
    // abilist is split at its commas in order, the locale de-DE gives the language de, and the SDK
    // level stays a string.
    QCOMPARE(d["abis"].toArray(), (QJsonArray{"arm64-v8a", "armeabi-v7a"}));
    QCOMPARE(d["density"].toInt(), 420);
    QCOMPARE(d["languages"].toArray(), QJsonArray{"de"});
    QCOMPARE(d["sdk"].toString(), "34");
}

void TestDeviceCli::deviceValuesNeverReachTheTerminalRaw()
{
    QJsonObject d = FakeAdb::device();
    QJsonObject props = d["props"].toObject();
    props["ro.product.model"] = QString("Evil\x1b]0;owned\x07 \u202Eexe.txt");
    d["props"] = props;
    m_fake->setState(state({d}));
    const auto r = cli({"devices"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!r.out.contains('\x1b'));
    QVERIFY(!r.out.contains('\x07'));
    QVERIFY(!r.out.contains("\u202E"));
    QVERIFY2(r.out.contains("Evil\\u001b]0;owned\\u0007 \\u202eexe.txt"), r.out.constData());
}

void TestDeviceCli::severalDevicesNeedASerial()
{
    m_fake->setState(state({FakeAdb::device(), FakeAdb::device("0123456789ABCDEF")}));
    auto r = cli({"uninstall", "com.example.hello"});
    // Two ready devices and no serial is a usage error with exit 2, while a serial that matches no
    // device fails with exit 1.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains("--serial"));
    r = cli({"uninstall", "com.example.hello", "-s", "0123456789ABCDEF"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Success"));
    r = cli({"uninstall", "com.example.hello", "--serial", "nosuch"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("no device nosuch"));
}

void TestDeviceCli::unauthorizedDeviceSaysWhy()
{
    QJsonObject d = FakeAdb::device();
    d["state"] = "unauthorized";
    m_fake->setState(state({d}));
    auto r = cli({"devices"});
    // The properties of an unauthorized device are not read, so the model and release columns stay
    // empty.
    QCOMPARE(r.out, QByteArray("emulator-5554\tunauthorized\t\t\n"));
    r = cli({"install", TestSupport::fixture("hello.apk")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Allow USB debugging"), r.err.constData());
}

void TestDeviceCli::silentServerIsNamed_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("devices") << QStringList{"devices"};
    QTest::newRow("install") << QStringList{"install", TestSupport::fixture("hello.apk")};
}

// A server that takes each request and never answers: the command ends saying so, well
// before the client's own limit.
void TestDeviceCli::silentServerIsNamed()
{
    QFETCH(QStringList, args);
    QJsonObject s = state({FakeAdb::device()});
    s["silent"] = true;
    m_fake->setState(s);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the adb server did not answer"), r.err.constData());
}

void TestDeviceCli::installStreamsAndSucceeds_data()
{
    QTest::addColumn<QString>("features");
    QTest::addColumn<QStringList>("expected");
    // adb 29 streams the APK to `cmd package install` when the device has "cmd", and
    // pushes it to /data/local/tmp for `pm install` when it has not.
    QTest::newRow("streamed") << "shell_v2,cmd"
                              << QStringList{"exec:cmd package 'install' '-r' -S SIZE", "STREAM base.apk SIZE"};
    QTest::newRow("pushed") << "shell_v2"
                            << QStringList{"sync:", "SEND /data/local/tmp/hello.apk SIZE",
                                           "shell,v2,TERM=xterm:pm 'install' '-r' '/data/local/tmp/hello.apk'",
                                           "shell,v2,TERM=xterm:rm '/data/local/tmp/hello.apk' </dev/null"};
}

void TestDeviceCli::installStreamsAndSucceeds()
{
    QFETCH(QString, features);
    QFETCH(QStringList, expected);
    QJsonObject d = FakeAdb::device();
    d["features"] = features;
    m_fake->setState(state({d}));
    // Clearing the record here means only services from this run are compared.
    m_fake->clearRecord();
    const QString apk = TestSupport::fixture("hello.apk");
    const auto r = cli({"install", apk});
    QCOMPARE(r.exitCode, 0);
    // The CLI echoes the adb command it runs, with the serial and the file quoted for a shell.
    QVERIFY2(r.out.contains(QByteArray("adb -s 'emulator-5554' install -r '" + apk.toUtf8() + "'")), r.out.constData());
    QVERIFY(r.out.contains("Success"));
    QVERIFY(r.out.contains("END"));
    QStringList services = m_fake->services();
    // Device listing and getprop come before any install and are not part of the expected order.
    // SIZE in the data rows is replaced by the APK's byte count, and replaceInStrings changes
    // expected in place.
    services.removeAll("host:devices-l");
    services.removeAll("shell,v2,TERM=xterm,raw:getprop");
    const QString size = QString::number(QFileInfo(apk).size());
    QCOMPARE(services, expected.replaceInStrings("SIZE", size));
}

void TestDeviceCli::signatureMismatchIsExplained()
{
    QJsonObject s = state({FakeAdb::device()});
    // "incompatible" makes the fake refuse the install with INSTALL_FAILED_UPDATE_INCOMPATIBLE.
    // The CLI passes that on to stdout and explains it on stderr.
    s["install"] = "incompatible";
    m_fake->setState(s);
    const auto r = cli({"install", TestSupport::fixture("hello.apk")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.contains("INSTALL_FAILED_UPDATE_INCOMPATIBLE"));
    // The knowledge base's explanation, then the way out and what it costs.
    QVERIFY2(r.err.contains("signed with another key, and an update must be signed with the same key"), r.err.constData());
    QVERIFY(r.err.contains("--uninstall-first"));
    QVERIFY(r.err.contains("data"));
}

void TestDeviceCli::uninstallFirstReplacesTheApp()
{
    QJsonObject s = state({FakeAdb::device()});
    s["install"] = "incompatible";
    m_fake->setState(s);
    m_fake->clearRecord();
    const auto r = cli({"install", "--uninstall-first", TestSupport::fixture("hello.apk")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Success"), r.out.constData());
    const QStringList services = m_fake->services();
    const qsizetype uninstall = services.indexOf("shell,v2,TERM=xterm:cmd package 'uninstall' 'com.example.hello'");
    QVERIFY2(uninstall >= 0, qPrintable(services.join('\n')));
    // indexOf gives -1 when no install service was recorded, and -1 fails this check since the
    // uninstall index is at least 0. So the install must both happen and come after the uninstall.
    QVERIFY(services.indexOf(QRegularExpression("^exec:cmd package 'install'.*")) > uninstall);
}

void TestDeviceCli::deviceGoneMidInstallFails_data()
{
    QTest::addColumn<QString>("file");
    // A single APK and a bundle must both fail when the device goes, each through adb's own
    // failure message.
    QTest::newRow("apk") << "hello.apk";
    QTest::newRow("bundle") << "facts/bundle.apks";
}

void TestDeviceCli::deviceGoneMidInstallFails()
{
    QFETCH(QString, file);
    QJsonObject s = state({FakeAdb::device()});
    // "vanish" makes the fake drop the device during the transfer and write VANISHED into its
    // record. record() is searched unfiltered, so that line is seen.
    s["install"] = "vanish";
    m_fake->setState(s);
    const auto r = cli({"install", TestSupport::fixture(file)});
    QVERIFY2(r.exitCode != 0, r.out.constData());
    QVERIFY(!r.out.contains("Success\n"));
    QVERIFY2(r.out.contains("adb: failed to"), r.out.constData());
    QVERIFY(r.err.contains("failed"));
    QVERIFY(m_fake->record().join('\n').contains("VANISHED"));
}

void TestDeviceCli::bundleGetsTheDevicesSplits_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QStringList>("splits");
    QTest::addColumn<QStringList>("leftOut");
    // The device: arm64-v8a then armeabi-v7a, 420 dpi, German.
    QTest::newRow("apks") << "facts/bundle.apks"
                          << QStringList{"splits/base-arm64_v8a.apk", "splits/base-xxhdpi.apk", "splits/base-de.apk"}
                          << QStringList{};
    // Only config.armeabi_v7a.apk is expected from the XAPK fixture. config.en.apk is reported as
    // left out, since the device's only language is de.
    QTest::newRow("xapk") << "facts/bundle.xapk" << QStringList{"config.armeabi_v7a.apk"}
                          << QStringList{"config.en.apk"};
}

void TestDeviceCli::bundleGetsTheDevicesSplits()
{
    QFETCH(QString, bundle);
    QFETCH(QStringList, splits);
    QFETCH(QStringList, leftOut);
    m_fake->clearRecord();
    const auto r = cli({"install", TestSupport::fixture(bundle)});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    for (const QString &s : splits)
        QVERIFY2(r.out.contains(s.toUtf8()), r.out.constData());
    for (const QString &s : leftOut)
        QVERIFY(r.out.contains(QByteArray("left out: " + s.toUtf8())));
    // Bundles go through adb's install-multiple, which the CLI echoes with -r.
    QVERIFY(r.out.contains("install-multiple -r"));
    // Base and the chosen splits were written to the session, then committed.
    const QStringList writes = m_fake->services().filter(QRegularExpression("^STREAM "));
    QCOMPARE(writes.size(), splits.size() + 1);
    QVERIFY(m_fake->services().contains("exec:cmd package install-commit 1234"));
}

void TestDeviceCli::bundleNamesAreOnlyData_data()
{
    QTest::addColumn<QString>("bundlePath");
    QTest::addColumn<QString>("member");
    // The rows put shell syntax, a quote, blanks and parentheses, or glob and option characters
    // into the member name or into the bundle path.
    QTest::newRow("shell in the member's name") << "plain.xapk" << "x$(touch pwned).apk";
    QTest::newRow("quote in the member's name") << "plain.xapk" << "it's`touch pwned`.apk";
    QTest::newRow("blank and parentheses in the path") << "my downloads/app (1).xapk" << "base.apk";
    QTest::newRow("pattern and option characters") << "-[a]*.apks" << "base.apk";
}

// The bundle's path and its members' names select nothing and run nothing: the members are
// written under our own names and only those reach adb.
void TestDeviceCli::bundleNamesAreOnlyData()
{
    QFETCH(QString, bundlePath);
    QFETCH(QString, member);
    QTemporaryDir dir;
    const QString bundle = dir.filePath(bundlePath);
    QVERIFY(QDir().mkpath(QFileInfo(bundle).path()));
    QProcess zip;
    // zipfile stores the fixture under exactly the given member name. The arguments go straight to
    // python3 with no shell in between.
    zip.start("/usr/bin/python3", {"-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], sys.argv[3])",
                                   bundle, TestSupport::fixture("hello.apk"), member});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    m_fake->clearRecord();
    // The CLI runs in dir, so any command run from a name would create pwned there, which is where
    // the next check looks.
    const auto r = cli({"install", bundle}, dir.path());
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    QVERIFY(!QFileInfo::exists(dir.filePath("pwned")));
    const QStringList writes = m_fake->services().filter(QRegularExpression("^STREAM "));
    QCOMPARE(writes.size(), 1);
    // The single write must carry hello.apk's size, showing that the member was sent whole
    // whatever its name.
    QVERIFY2(writes.first().endsWith(" " + QString::number(QFileInfo(TestSupport::fixture("hello.apk")).size())),
             qPrintable(writes.first()));
}

void TestDeviceCli::launchStartsTheLaunchableActivity()
{
    m_fake->clearRecord();
    auto r = cli({"launch", TestSupport::fixture("hello.apk")});
    QCOMPARE(r.exitCode, 0);
    // The activity is taken from the APK and sent as one quoted word in a raw shell service,
    // together with the MAIN action and LAUNCHER category.
    QVERIFY(r.out.contains("cmp=com.example.hello/com.example.hello.MainActivity"));
    QVERIFY(m_fake->services().contains("shell,v2,TERM=xterm,raw:am start -n "
                                        "'com.example.hello/com.example.hello.MainActivity' -a android.intent.action.MAIN "
                                        "-c android.intent.category.LAUNCHER"));
    // An APK without one says so and starts nothing.
    r = cli({"launch", TestSupport::fixture("no_activity.apk")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("no launchable activity"));
}

void TestDeviceCli::hostileNamesSelectNothing_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row passes a name of a kind the name checks reject: an option, shell syntax in a
    // package or an activity, and an option-like package after -- for pull.
    QTest::newRow("option as package") << QStringList{"uninstall", "-k"};
    QTest::newRow("shell in package") << QStringList{"uninstall", "a;reboot"};
    QTest::newRow("shell in activity") << QStringList{"launch", "com.example.hello", "--activity", ".Main;reboot"};
    QTest::newRow("option as pulled package") << QStringList{"pull", "--", "-rf"};
}

void TestDeviceCli::hostileNamesSelectNothing()
{
    QFETCH(QStringList, args);
    m_fake->clearRecord();
    const auto r = cli(args);
    QVERIFY(r.exitCode != 0);
    // Rejection must come before any device work: no recorded service may reboot, uninstall, start
    // an activity or ask for package paths.
    for (const QString &s : m_fake->services())
        QVERIFY2(!s.contains("reboot") && !s.contains("uninstall") && !s.contains("am start") && !s.contains("pm path"),
                 qPrintable(s));
}

void TestDeviceCli::logcatKeepsTheAppsLinesThroughRestarts()
{
    QFile log(m_fake->path("logcat.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    // Pid 1234 is the app until ActivityManager reports that it died. Start proc 5678 for
    // com.example.hello makes 5678 the app, while 4321 belongs to com.example.hello.other, since a
    // prefix match is not enough. The later 1234 line comes from another app, and pid 999 only
    // mentions 1234 in its text.
    log.write("12-14 07:00:00.100  1234  1234 I Hello   : first\n"
              "12-14 07:00:00.200   999   999 I Other   : not ours, 1234 in the text\n"
              "12-14 07:00:00.250  1000  1010 I ActivityManager: Process com.example.hello (pid 1234) has died\n"
              "12-14 07:00:00.300  1000  1010 I ActivityManager: Start proc 5678:com.example.hello/u0a12 for activity\n"
              "12-14 07:00:00.350  1000  1010 I ActivityManager: Start proc 4321:com.example.hello.other/u0a13\n"
              "12-14 07:00:00.400  5678  5678 W Hello   : after restart \x1b[31mred\n"
              "12-14 07:00:00.500  1234  1234 I Reused  : old pid, other app now\n");
    log.close();
    const auto r = cli({"logcat", "com.example.hello"});
    QCOMPARE(r.exitCode, 0);
    // Skips past the last START and one more character, so only the lines after that marker are
    // checked.
    const QByteArray body = r.out.mid(r.out.lastIndexOf("START") + 6);
    QVERIFY2(body.contains("I Hello   : first\n"), r.out.constData());
    QVERIFY(body.contains("W Hello   : after restart \\u001b[31mred\n"));
    QVERIFY(!body.contains("not ours"));
    QVERIFY(!body.contains("old pid"));
    QVERIFY(!body.contains("ActivityManager"));
}

void TestDeviceCli::pullListsThirdPartyPackages()
{
    QJsonObject s = state({FakeAdb::device()});
    // The option-like name and the name holding an escape sequence are left out entirely rather
    // than shown escaped, and the rest is sorted by name.
    s["packages"] = QJsonArray{QJsonArray{"org.example.tool", "31"}, QJsonArray{"-rf", "1"},
                               QJsonArray{"com.example.hello", "7"}, QJsonArray{"evil\u001b[2J", "2"}};
    m_fake->setState(s);
    const auto r = cli({"pull", "--list"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("com.example.hello\t7\norg.example.tool\t31\n"));
}

void TestDeviceCli::pullWritesApkOrApks_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("members");
    QTest::newRow("splits") << "com.example.hello" << "com.example.hello.apks"
                            << QStringList{"base.apk", "split_config.arm64_v8a.apk"};
    QTest::newRow("single") << "org.example.tool" << "org.example.tool.apk" << QStringList{};
}

void TestDeviceCli::pullWritesApkOrApks()
{
    QFETCH(QString, package);
    QFETCH(QString, file);
    QFETCH(QStringList, members);
    QTemporaryDir folder;
    const auto r = cli({"pull", package, folder.path()});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    const QString target = folder.filePath(file);
    // stderr carries only the written path. The folder must hold just that file, hidden files
    // included, so no temporary file may stay behind.
    QCOMPARE(r.err.trimmed(), target.toUtf8());
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{file});
    // A package with one APK is written as that APK, byte for byte the labels.apk fixture the fake
    // serves for it. A package with splits becomes an .apks zip, whose members unzip -Z1 lists.
    if (members.isEmpty()) {
        QFile pulled(target), original(TestSupport::fixture("labels.apk"));
        QVERIFY(pulled.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QCOMPARE(pulled.readAll(), original.readAll());
        return;
    }
    const auto list = TestSupport::sh("unzip -Z1 " + QVShellWord::quote(target));
    QCOMPARE(QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts), members);
    // The zip's base.apk must equal hello.apk, the fixture served for the base path; cmp exits 0
    // only when the two match.
    const auto base = TestSupport::sh("unzip -p " + QVShellWord::quote(target) + " base.apk | cmp - "
                                      + QVShellWord::quote(TestSupport::fixture("hello.apk")));
    QCOMPARE(base.exitCode, 0);
}

void TestDeviceCli::pullNeverReplaces()
{
    QTemporaryDir folder;
    QFile existing(folder.filePath("org.example.tool.apk"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    // The existing file must keep its content, and no second file may appear next to it.
    const auto r = cli({"pull", "org.example.tool", folder.path()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("nothing is replaced"));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("mine"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    // A package the device does not have.
    const auto missing = cli({"pull", "com.nothing.here", folder.path()});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("no package com.nothing.here"));
}

QTEST_GUILESS_MAIN(TestDeviceCli)
#include "tst_device_cli.moc"
