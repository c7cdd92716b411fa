/*
 * Tests the pure helpers behind device work, with no adb server involved: reading device-list text
 * and track-devices frames, reading getprop output into a QVAdbDevice, the name checks for
 * packages, activities and serials, package and path listings, file names taken from device paths,
 * escaping device text for display, and choosing splits for a device. Each data-driven slot has a
 * _data table, and the slot fetches those columns and compares the result of one call.
 * initTestCase, which QtTest runs before the other slots, points QVWraskUtils at the test
 * resources. The last test runs a launch line through a real /bin/sh, with a script in adb's
 * place, to see which words the device's shell would get.
 */
#include "common/test_support.h"
#include "device/adb.h"
#include "device/adb_device.h"
#include "device/split_choice.h"
#include "catalogue/wrask_utils.h"
#include "text/shell_word.h"

#include <QTest>

// What adb and the device say, read; what we hand to the shell, built.
class TestAdb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void deviceList_data();
    void deviceList();
    void trackFrames();
    void properties();
    void names_data();
    void names();
    void packagesAndPaths();
    void safeFileNames_data();
    void safeFileNames();
    void shownValues_data();
    void shownValues();
    void splitChoice_data();
    void splitChoice();
    void deviceShellGetsOneQuotedWord_data();
    void deviceShellGetsOneQuotedWord();
};

// Both calls must run before QVAdb::program() can find adb. If the resources hold no adb, the
// QVERIFY2 fails initTestCase, and QtTest then skips every other slot.
void TestAdb::initTestCase()
{
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVWraskUtils::initToolPath();
    QVERIFY2(!QVAdb::program().isNull(), "the resource folder has no adb");
}

void TestAdb::deviceList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // serial|state|model
    QTest::newRow("empty") << "List of devices attached\n\n" << QStringList{};
    // The daemon's start-up lines begin with '*' and come before the header, and they yield no
    // device. A line with no model gives an empty third field.
    QTest::newRow("daemon notes") << "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                                     "List of devices attached\nemulator-5554\tdevice\n\n"
                                  << QStringList{"emulator-5554|device|"};
    // Columns are aligned with blanks, not tabs. The model comes from the model: key, with its
    // underscore read back as a blank (Pixel_7 becomes "Pixel 7"). A two-word state such as "no
    // permissions" stays whole, and the note and link after it stay out of the state.
    QTest::newRow("long") << "List of devices attached\n"
                             "0123456789ABCDEF       device usb:1-1 product:panther model:Pixel_7 device:panther transport_id:3\n"
                             "192.168.1.20:37011     unauthorized transport_id:4\n"
                             "R58M12345             no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html] usb:1-2 transport_id:5\n"
                             "emulator-5556          offline transport_id:6\n"
                          << QStringList{"0123456789ABCDEF|device|Pixel 7", "192.168.1.20:37011|unauthorized|",
                                         "R58M12345|no permissions|", "emulator-5556|offline|"};
    // Lines without a recognised state after the serial are skipped rather than read as devices,
    // so this list stays empty.
    QTest::newRow("junk") << "List of devices attached\nsomething else entirely\nlonely\n" << QStringList{};
}

void TestAdb::deviceList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const QVAdbDevice &d : QVAdbDevice::parseList(text))
        got << d.serial + "|" + d.state + "|" + d.model;
    QCOMPARE(got, expected);
}

void TestAdb::trackFrames()
{
    // The first four characters give the frame length in hex. 0x0015 is 21, exactly the bytes of
    // "emulator-5554\tdevice\n", so the trailing "00" is the start of the next frame and must stay
    // in the buffer.
    QByteArray buffer("0015emulator-5554\tdevice\n00");
    QList<QVAdbDevice> devices;
    QVERIFY(QVAdbDevice::takeTrackFrame(buffer, &devices));
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().serial, "emulator-5554");
    QCOMPARE(buffer, QByteArray("00"));
    // A frame split between reads waits for its end; an empty list is a list too.
    QVERIFY(!QVAdbDevice::takeTrackFrame(buffer, &devices));
    buffer += "000000";
    // The buffer now holds "00000000", which is two zero-length frames. One call consumes both,
    // since the buffer ends empty, and an empty frame clears the list instead of leaving the
    // earlier device in it.
    QVERIFY(QVAdbDevice::takeTrackFrame(buffer, &devices));
    QVERIFY(devices.isEmpty());
    QVERIFY(buffer.isEmpty());
    bool broken = false;
    // A length that is not hex cannot be resynchronised. The call reports this through the broken
    // flag and drops the whole buffer instead of waiting for more bytes.
    buffer = "zz12whatever";
    QVERIFY(!QVAdbDevice::takeTrackFrame(buffer, &devices, &broken));
    QVERIFY(broken);
    QVERIFY(buffer.isEmpty());
}

void TestAdb::properties()
{
    QVAdbDevice d;
    d.serial = "s";
    d.state = "device";
    d.model = "from list";
    // A value with a newline inside its brackets is part of the input and must not disturb the
    // values read before it. Languages come from persist.sys.locales: each locale is cut to its
    // language and repeats are dropped in order, so fr-FR, en-US, fr-CA give fr, en. The model
    // from the properties replaces the one from the device list.
    d.applyProperties("[ro.product.model]: [Pixel 7]\n[ro.build.version.release]: [14]\n"
                      "[ro.build.version.sdk]: [34]\n[ro.product.cpu.abilist]: [x86_64,arm64-v8a]\n"
                      "[ro.sf.lcd_density]: [560]\n[persist.sys.locales]: [fr-FR,en-US,fr-CA]\n"
                      "[multi.line]: [a\nb]\n");
    QCOMPARE(d.model, "Pixel 7");
    QCOMPARE(d.release, "14");
    QCOMPARE(d.abis, (QStringList{"x86_64", "arm64-v8a"}));
    QCOMPARE(d.density, 560);
    QCOMPARE(d.languages, (QStringList{"fr", "en"}));
    // title() joins the model, the Android release and the serial: "Pixel 7", "14" and "s" give
    // "Pixel 7 · Android 14 (s)".
    QCOMPARE(d.title(), "Pixel 7 · Android 14 (s)");
    QVERIFY(d.notReadyReason().isNull());
    // A null reason marks a ready device. Only the state changes here, and the reason turns into
    // the hint for an unauthorized device.
    d.state = "unauthorized";
    QVERIFY(d.notReadyReason().contains("Allow USB debugging"));
}

void TestAdb::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("package");
    QTest::addColumn<bool>("activity");
    QTest::addColumn<bool>("serial");
    // The columns give the expected results of isPackageName, isActivityName and isSerial.
    // Activity names also accept a leading dot and a '$' for nested classes, both of which package
    // names reject.
    QTest::newRow("package") << "com.example.hello" << true << true << true;
    QTest::newRow("one word") << "android" << true << true << true;
    QTest::newRow("relative activity") << ".MainActivity" << false << true << true;
    QTest::newRow("nested class") << "com.x.Outer$Inner" << false << true << true;
    QTest::newRow("option") << "-k" << false << false << false;
    // A segment that starts with a digit fails both name checks but is still a serial. The serial
    // check accepts ';' and a quote, but not a blank, a leading '-', an empty name or a control
    // character.
    QTest::newRow("digit first") << "com.1x" << false << false << true;
    QTest::newRow("shell") << "a;reboot" << false << false << true;
    QTest::newRow("blank") << "a b" << false << false << false;
    QTest::newRow("quote") << "a'b" << false << false << true;
    QTest::newRow("empty") << "" << false << false << false;
    QTest::newRow("network serial") << "192.168.1.20:5555" << false << false << true;
    QTest::newRow("escape") << "a\x1b" << false << false << false;
}

void TestAdb::names()
{
    QFETCH(QString, name);
    QFETCH(bool, package);
    QFETCH(bool, activity);
    QFETCH(bool, serial);
    QCOMPARE(QVAdb::isPackageName(name), package);
    QCOMPARE(QVAdb::isActivityName(name), activity);
    QCOMPARE(QVAdb::isSerial(name), serial);
}

void TestAdb::packagesAndPaths()
{
    // The input mixes CRLF and LF endings, and holds an option-like package, one with ';', a line
    // without the package: prefix, one without versionCode, and a duplicate. Only valid package
    // names remain, each once and sorted by name, with an empty version where versionCode is
    // missing.
    const auto packages = QVAdb::parsePackages("package:org.b versionCode:31\r\npackage:-rf versionCode:1\n"
                                               "package:com.a versionCode:7\npackage:x;y\nnoise\npackage:c.d\n"
                                               "package:com.a versionCode:7\n"); // once more for a second user
    QCOMPARE(packages, (QList<QPair<QString, QString>>{{"c.d", ""}, {"com.a", "7"}, {"org.b", "31"}}));
    // Only absolute paths that end in .apk and contain no ".." are kept, each once. The relative
    // path, the one climbing out of /data/app and the .so are dropped, and base.apk comes ahead of
    // the split that the input listed first.
    const QStringList paths = QVAdb::parsePaths("package:/data/app/x/split_config.de.apk\n"
                                                "package:/data/app/x/base.apk\npackage:relative/base.apk\n"
                                                "package:/data/app/../../etc/passwd.apk\npackage:/data/app/x/lib.so\n"
                                                "package:/data/app/x/base.apk\n");
    QCOMPARE(paths, (QStringList{"/data/app/x/base.apk", "/data/app/x/split_config.de.apk"}));
}

void TestAdb::safeFileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("base") << "/data/app/~~x==/a-1==/base.apk" << "base.apk";
    QTest::newRow("split") << "/d/split_config.arm64_v8a.apk" << "split_config.arm64_v8a.apk";
    // Only the last path component is used. It must end in .apk, must not start with '-' or '.',
    // and must hold no blank; otherwise the result is a null QString.
    QTest::newRow("option") << "/d/-rf.apk" << QString();
    QTest::newRow("hidden") << "/d/.apk" << QString();
    QTest::newRow("blank") << "/d/a b.apk" << QString();
    QTest::newRow("not apk") << "/d/base.so" << QString();
}

void TestAdb::safeFileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(QVAdb::safeFileName(path), name);
}

void TestAdb::shownValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("lines");
    QTest::newRow("plain") << "Pixel 7" << "Pixel 7" << "Pixel 7";
    QTest::newRow("escape") << "a\x1b[2Jb" << "a\\u001b[2Jb" << "a\\u001b[2Jb";
    QTest::newRow("lines") << "a\nb\tc" << "a\\nb\\u0009c" << "a\nb\tc";
    QTest::newRow("bidi") << "x\u202Ey" << "x\\u202ey" << "x\\u202ey";
    QTest::newRow("backslash") << "a\\b" << "a\\\\b" << "a\\b";
    QTest::newRow("c1") << "a\u009bb" << "a\\u009bb" << "a\\u009bb";
}

void TestAdb::shownValues()
{
    QFETCH(QString, value);
    QFETCH(QString, one);
    QFETCH(QString, lines);
    QCOMPARE(QVAdb::shown(value), one);
    QCOMPARE(QVAdb::shownLines(value), lines);
}

void TestAdb::splitChoice_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QStringList>("abis");
    QTest::addColumn<int>("density");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("problem");
    // Each name carries its qualifier after the dash: an ABI with '_' in place of '-', a density
    // bucket, or a language. feature-master has none and is chosen in every row that holds it.
    const QStringList apks{"base-arm64_v8a.apk", "base-armeabi_v7a.apk", "base-x86_64.apk", "base-mdpi.apk",
                           "base-xhdpi.apk",     "base-xxhdpi.apk",      "base-de.apk",     "base-fr.apk",
                           "feature-master.apk"};
    // arm64-v8a is the first ABI the device lists, and 420 dpi gets xxhdpi rather than xhdpi.
    QTest::newRow("phone") << apks << QStringList{"arm64-v8a", "armeabi-v7a"} << 420 << QStringList{"de"}
                           << QStringList{"base-arm64_v8a.apk", "base-xxhdpi.apk", "base-de.apk", "feature-master.apk"}
                           << false;
    // mips has no split, so the second ABI decides. 320 dpi matches xhdpi exactly. fr is chosen,
    // and en adds nothing because it has no split.
    QTest::newRow("second abi, exact density") << apks << QStringList{"mips", "armeabi-v7a"} << 320
                                               << QStringList{"fr", "en"}
                                               << QStringList{"base-armeabi_v7a.apk", "base-xhdpi.apk", "base-fr.apk",
                                                              "feature-master.apk"}
                                               << false;
    // Above the densest bucket, that densest bucket is taken. With no languages, no language split
    // is chosen.
    QTest::newRow("denser than any") << apks << QStringList{"x86_64"} << 640 << QStringList{}
                                     << QStringList{"base-x86_64.apk", "base-xxhdpi.apk", "feature-master.apk"} << false;
    // With no ABI split for the device, the choice still goes ahead without one and sets problem.
    // 160 matches mdpi.
    QTest::newRow("no abi fits") << apks << QStringList{"riscv64"} << 160 << QStringList{}
                                 << QStringList{"base-mdpi.apk", "feature-master.apk"} << true;
    // config.* names, as found in XAPKs, are classified the same way. With density 0, hdpi, the
    // only density split, is still chosen.
    QTest::newRow("xapk names") << QStringList{"config.arm64_v8a.apk", "config.en.apk", "config.hdpi.apk"}
                                << QStringList{"arm64-v8a"} << 0 << QStringList{"en"}
                                << QStringList{"config.arm64_v8a.apk", "config.en.apk", "config.hdpi.apk"} << false;
}

void TestAdb::splitChoice()
{
    QFETCH(QStringList, members);
    QFETCH(QStringList, abis);
    QFETCH(int, density);
    QFETCH(QStringList, languages);
    QFETCH(QStringList, chosen);
    QFETCH(bool, problem);
    QList<QVApkBundle::Split> splits;
    for (const QString &m : members)
        splits << QVApkBundle::classify(m);
    QVAdbDevice d;
    d.abis = abis;
    d.density = density;
    d.languages = languages;
    const QVSplitChoice::Choice c = QVSplitChoice::choose(splits, d);
    QStringList got;
    for (const auto &s : c.chosen)
        got << s.file;
    QCOMPARE(got, chosen);
    // The counts of chosen and left must add up to all the splits, so no split is lost.
    QCOMPARE(c.chosen.size() + c.left.size(), splits.size());
    QCOMPARE(!c.problem.isNull(), problem);
}

void TestAdb::deviceShellGetsOneQuotedWord_data()
{
    QTest::addColumn<QString>("activity");
    QTest::newRow("plain") << ".MainActivity";
    QTest::newRow("nested") << "com.example.Outer$Inner";
}

// `adb shell` joins its words for the device's shell: what a real /bin/sh hands over as
// the device command must be quoted so that the device's shell reads it back unchanged.
void TestAdb::deviceShellGetsOneQuotedWord()
{
    QFETCH(QString, activity);
    QTemporaryDir dir;
    const QString adb = dir.filePath("adb");
    QFile script(adb);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // A stand-in that runs the device command the way a device's shell would, printing argv.
    script.write("#!/bin/sh\nshift 3\nprintf '%s' \"$*\" > \"$0.cmd\"\n");
    script.close();
    // The script drops the three arguments before the device command and writes the rest, joined
    // by blanks, to adb.cmd next to itself.
    script.setPermissions(script.permissions() | QFileDevice::ExeUser);
    const QString line = QVAdb::launchCommand("emulator-5554", "com.example.hello", activity);
    // launchCommand quotes its program with QVShellWord::quote, so replacing exactly that quoted
    // text points the line at the script and leaves the rest of the quoting untouched.
    const QString withStandIn = QString(line).replace(QVShellWord::quote(QVAdb::program()), QVShellWord::quote(adb));
    QCOMPARE(TestSupport::sh(withStandIn).exitCode, 0);
    QFile cmd(adb + ".cmd");
    QVERIFY(cmd.open(QIODevice::ReadOnly));
    const QString deviceCommand = QString::fromUtf8(cmd.readAll());
    // set -- splits the saved text again the way the device's shell would, and printf puts each
    // word on its own line. The '$' in Outer$Inner must survive both shells for the comparison to
    // hold.
    const auto argv = TestSupport::sh("set -- " + deviceCommand + "; printf '%s\\n' \"$@\"");
    QCOMPARE(QString::fromUtf8(argv.out).split('\n', Qt::SkipEmptyParts),
             (QStringList{"am", "start", "-n", "com.example.hello/" + activity, "-a", "android.intent.action.MAIN", "-c",
                          "android.intent.category.LAUNCHER"}));
}

QTEST_GUILESS_MAIN(TestAdb)
#include "tst_adb.moc"
