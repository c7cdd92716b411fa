/*
 * Runs apkdesk-cli, mostly its `inspect` command, as a child process on fixture APKs and on files
 * made in a temporary folder. It checks the JSON and text output, the files written by --icon-out,
 * the error lines and the exit codes. initTestCase loads the permission catalogue in this process,
 * so that json can compare titles and memos with QVWraskUtils::permissionDic(). It also builds the
 * zip bomb APK that failures_data names; it runs before any data function, so m_bomb is set by
 * then. aaptFacts runs the system aapt to get the expected feature lines and build values. Several
 * tests build their own resource folder, linking to the real one with one file replaced, to watch
 * or swap a single tool or catalogue.
 */
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// `apkdesk-cli inspect`, run as a user would run it, on the fixture APKs.
class TestCliInspect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void json_data();
    void json();
    void textOutput();
    void buildFactsAsAaptReadsThem_data();
    void buildFactsAsAaptReadsThem();
    void notAnApkStillGetsItsFacts();
    void badgingTool_data();
    void badgingTool();
    void iconOut_data();
    void iconOut();
    void iconOutConvertsOtherFormats();
    void iconOutDrawsOrDecodesIntoAPng_data();
    void iconOutDrawsOrDecodesIntoAPng();
    void iconOutWritesPipesAndDevicesInPlace_data();
    void iconOutWritesPipesAndDevicesInPlace();
    void failures_data();
    void failures();
    void textShowsControlsEscaped();
    void batchSaysEachFailureOnStderr();
    void catalogueReadOnlyWhereUsed();
    void failedOutputIsAnError();
    void sigtermDuringABundleScanLeavesNothing();

private:
    // resources defaults to the real folder, and tests that replace a tool or the catalogue pass
    // their own. No standard input is written, and each run waits at most 120 s.
    TestSupport::ShellResult cli(const QStringList &args, const QString &resources = TestSupport::resourcesDir())
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", resources} + args);
        p.waitForFinished(120000);
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    QTemporaryDir m_tmp;
    QString m_bomb;
};

void TestCliInspect::initTestCase()
{
    // The resource folder and tool path are set before permissionDic() is read. The check proves
    // the catalogue loaded and holds INTERNET, which hello.apk requests.
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVWraskUtils::initToolPath();
    QVERIFY(QVWraskUtils::permissionDic()->contains("android.permission.INTERNET"));
    // The "icon too large" row in failures_data uses this APK, so it has to exist before that data
    // function runs.
    m_bomb = TestSupport::zipBombApk(m_tmp.path());
    QVERIFY(!m_bomb.isEmpty());
}

void TestCliInspect::json_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<bool>("notes");

    QTest::newRow("hello, with notes") << "hello.apk" << true;
    QTest::newRow("hello, without notes") << "hello.apk" << false;
    QTest::newRow("escaped labels") << "labels.apk" << true;
    QTest::newRow("adaptive icon") << "adaptive.apk" << true;
    QTest::newRow("no launchable activity") << "no_activity.apk" << true;
    QTest::newRow("permission variants") << "permissions.apk" << true;
}

void TestCliInspect::json()
{
    QFETCH(QString, apk);
    QFETCH(bool, notes);
    QStringList args{"inspect", TestSupport::fixture(apk), "--json"};
    // Without notes, each permission must come out as its name alone, which the hello branch
    // checks below.
    if (!notes)
        args << "--no-permission-notes";
    const auto r = cli(args);
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);

    QStringList keys = o.keys();
    keys.sort();
    // The badging values and the facts beside them.
    QCOMPARE(keys, (QStringList{"abis", "activityName", "appName", "badgingTool", "buildVersion", "compileSdkVersion",
                                "compileSdkVersionCodename", "components", "dexFiles", "features", "fileSize", "flags",
                                "glEsVersion", "icons", "labels", "maxSdkVersion", "nativeLibs",
                                "packageName", "pageAligned16k", "permissions", "platformBuildVersion",
                                "platformBuildVersionCode", "sdkRelease", "sdkVersion", "selectedIcon", "sha256",
                                "signature", "storedAligned4", "targetRelease", "targetSDK", "versionCode", "versionName"}));

    // The values the real aapt reports for each fixture.
    const QString hello = "com.example.hello";
    if (apk == u"hello.apk") {
        QCOMPARE(o["packageName"].toString(), hello);
        QCOMPARE(o["versionCode"].toString(), "7");
        QCOMPARE(o["versionName"].toString(), "2.1");
        QCOMPARE(o["sdkVersion"].toString(), "21");
        QCOMPARE(o["targetSDK"].toString(), "29");
        QCOMPARE(o["buildVersion"].toString(), "10.0.0");
        QCOMPARE(o["activityName"].toString(), "com.example.hello.MainActivity");
        QCOMPARE(o["appName"].toString(), "Hello");
        QCOMPARE(o["labels"].toArray(),
                 (QJsonArray{QJsonObject{{"locale", ""}, {"label", "Hello"}}, QJsonObject{{"locale", "de"}, {"label", "Hallo"}}}));
        QCOMPARE(o["icons"].toArray(),
                 (QJsonArray{QJsonObject{{"density", "160"}, {"path", "res/mipmap-mdpi-v4/ic_launcher.png"}},
                             QJsonObject{{"density", "240"}, {"path", "res/mipmap-hdpi-v4/ic_launcher.png"}}}));
        // selectedIcon is the density string "240", the higher of the two listed icons.
        QCOMPARE(o["selectedIcon"].toString(), "240");
        const QJsonArray permissions = o["permissions"].toArray();
        QCOMPARE(permissions.size(), 2);
        const QStringList names{"android.permission.INTERNET", "android.permission.CAMERA"};
        for (int i = 0; i < 2; ++i) {
            const QJsonObject p = permissions.at(i).toObject();
            QCOMPARE(p["name"].toString(), names.at(i));
            if (notes) {
                // With notes, each entry has exactly name, title and memo, and the title and memo
                // equal the catalogue entry loaded in initTestCase.
                const QVApkPermission entry = QVWraskUtils::permissionDic()->value(names.at(i));
                QCOMPARE(p.keys().size(), 3);
                QCOMPARE(p["title"].toString(), entry.title());
                QCOMPARE(p["memo"].toString(), entry.memo());
            } else {
                QCOMPARE(p.keys(), QStringList{"name"});
            }
        }
    } else if (apk == u"labels.apk") {
        QCOMPARE(o["versionName"].toString(), "3.0 'beta'");
        // JSON carries the label raw, with its apostrophes, backslash, quotes and newline as real
        // characters, and none escaped.
        QCOMPARE(o["appName"].toString(), "Tom's a:'b \\ \"q\"\nline2");
        QCOMPARE(o["labels"].toArray().at(2).toObject(), (QJsonObject{{"locale", "zh-CN"}, {"label", QString::fromUtf8("你好")}}));
    } else if (apk == u"adaptive.apk") {
        QCOMPARE(o["icons"].toArray().size(), 4);
        QCOMPARE(o["selectedIcon"].toString(), "65534");
    } else if (apk == u"no_activity.apk") {
        // Without a launchable activity there is no activity and no icon, and selectedIcon is
        // empty, yet the app name is still read.
        QCOMPARE(o["activityName"].toString(), "");
        QCOMPARE(o["icons"].toArray(), QJsonArray());
        QCOMPARE(o["selectedIcon"].toString(), "");
        QCOMPARE(o["appName"].toString(), "Background");
    } else if (apk == u"permissions.apk") {
        const QJsonArray permissions = o["permissions"].toArray();
        QCOMPARE(permissions.size(), 4);
        QCOMPARE(permissions.at(0).toObject()["name"].toString(), "android.permission.WRITE_EXTERNAL_STORAGE");
        QVERIFY(permissions.at(0).toObject().contains("title"));
        QCOMPARE(permissions.at(1).toObject()["name"].toString(), "android.permission.ACCESS_FINE_LOCATION");
        // The custom permission carries nothing but its name.
        QCOMPARE(permissions.at(2).toObject(), (QJsonObject{{"name", "com.example.perms.PRIVATE"}}));
        // What aapt's report loses: the limit, and that the last one is only implied.
        QCOMPARE(permissions.at(0).toObject()["maxSdkVersion"].toInt(), 18);
        QCOMPARE(permissions.at(3).toObject()["name"].toString(), "android.permission.READ_EXTERNAL_STORAGE");
        QCOMPARE(permissions.at(3).toObject()["implied"].toBool(), true);
        QCOMPARE(permissions.at(3).toObject()["maxSdkVersion"].toInt(), 18);
        // "implied" appears only where it is true; on other entries the key is absent rather than
        // false.
        QVERIFY(!permissions.at(1).toObject().contains("implied"));
    }
    // No --badging-tool was passed, so JSON output reads the badging in this process by default.
    QCOMPARE(o["badgingTool"].toString(), "native");
}

void TestCliInspect::textOutput()
{
    const auto r = cli({"inspect", TestSupport::fixture("labels.apk")});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n');
    QVERIFY(lines.contains("packageName: com.example.labels"));
    // In text, backslashes are doubled and the newline is written as \n, so each fact stays on one
    // line.
    QVERIFY(lines.contains("appName: Tom's a:'b \\\\ \"q\"\\nline2"));
    QVERIFY(lines.contains("label[fr]: L'appli"));
    QVERIFY(lines.contains("selectedIcon: 320"));
}

namespace {

// What Debian's aapt says: `dump badging` for the features, the app's maxSdkVersion and
// the compile SDK, `dump xmltree` for the platform build code the badging leaves out.
struct AaptFacts
{
    // The fields are strings as aapt prints them; an empty one means aapt printed no such value.
    QStringList features;
    QString maxSdk, compileSdk, codename, buildName, buildCode;
};

// Runs `dump badging` and `dump xmltree`, waiting up to 60 s each. Feature lines are taken trimmed
// and in aapt's order, because the tests compare the lists order and all. A value aapt does not
// print stays empty, and the CLI has to print it empty too.
AaptFacts aaptFacts(const QString &aapt, const QString &apk)
{
    const auto run = [&aapt](const QStringList &args) {
        QProcess p;
        p.start(aapt, args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    AaptFacts a;
    const QString badging = run({"dump", "badging", apk});
    const auto quoted = [&badging](const QString &pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(badging).captured(1);
    };
    for (const QString &line : badging.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("uses-feature") || trimmed.startsWith("uses-implied-feature")
            || trimmed.startsWith("uses-gl-es"))
            a.features << trimmed;
    }
    a.maxSdk = quoted("^maxSdkVersion:'(\\d+)'");
    a.compileSdk = quoted("^package:.* compileSdkVersion='(\\d+)'");
    a.codename = quoted("^package:.* compileSdkVersionCodename='([^']*)'");
    const QString tree = run({"dump", "xmltree", apk, "AndroidManifest.xml"});
    const QRegularExpressionMatch code = QRegularExpression("platformBuildVersionCode=\\(type 0x10\\)0x([0-9a-f]+)").match(tree);
    // The hex value becomes decimal, so "(type 0x10)0x1d" gives "29". The result is "0" when the
    // attribute is missing.
    a.buildCode = code.hasMatch() ? QString::number(code.captured(1).toInt(nullptr, 16)) : "0";
    // Written as text or as a number; the badging shows only the text.
    const QRegularExpressionMatch name
        = QRegularExpression("platformBuildVersionName=(?:\"([^\"]*)\"|\\(type 0x10\\)0x([0-9a-f]+))").match(tree);
    // Capture 2 holds the numeric form and is turned into decimal, so 0xa gives "10". Otherwise
    // the quoted text in capture 1 is used.
    a.buildName = !name.captured(2).isEmpty() ? QString::number(name.captured(2).toInt(nullptr, 16)) : name.captured(1);
    return a;
}

} // namespace

void TestCliInspect::buildFactsAsAaptReadsThem_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("badgingTool");
    // Declared, not required, parent, sdk-23, orientation, telephony and location features,
    // several reasons, the app's own maxSdkVersion.
    QTest::newRow("features, aapt's badging") << "features.apk" << "aapt";
    QTest::newRow("features, in-process") << "features.apk" << "native";
    QTest::newRow("camera permission, aapt's badging") << "hello.apk" << "aapt";
    QTest::newRow("camera permission, in-process") << "hello.apk" << "native";
    QTest::newRow("sdk-23 location") << "permissions.apk" << "aapt";
    QTest::newRow("bluetooth, sdk-23 camera") << "components.apk" << "native";
    QTest::newRow("linked by aapt2") << "modern.apk" << "aapt";
    QTest::newRow("no permission: faketouch alone") << "flags.apk" << "aapt";
    QTest::newRow("build version as a number, aapt's badging") << "facts/numeric-build.apk" << "aapt";
    QTest::newRow("build version as a number, in-process") << "facts/numeric-build.apk" << "native";
}

// The text and the JSON show the features, the app's maxSdkVersion, the compile SDK with
// its codename and one set of platform build values, each as aapt reads the file.
void TestCliInspect::buildFactsAsAaptReadsThem()
{
    QFETCH(QString, file);
    QFETCH(QString, badgingTool);
    const QString aapt = QStandardPaths::findExecutable("aapt");
    // The whole test skips when no aapt is on PATH, since the expected values come from it.
    if (aapt.isEmpty())
        QSKIP("Debian's aapt is not installed");
    const QString apk = TestSupport::fixture(file);
    const AaptFacts expected = aaptFacts(aapt, apk);
    // A fixture without feature lines would make the feature comparison prove nothing.
    QVERIFY(!expected.features.isEmpty());

    const auto text = cli({"inspect", "--no-permission-notes", "--badging-tool", badgingTool, apk});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split('\n');
    QStringList features;
    for (const QString &line : lines)
        if (line.startsWith("uses-feature") || line.startsWith("uses-implied-feature") || line.startsWith("uses-gl-es"))
            features << line;
    QCOMPARE(features, expected.features);
    // Returns the text after "key: " on the first matching line, or "(missing)", so an absent line
    // never equals an expected empty value.
    const auto value = [&lines](const QString &key) {
        for (const QString &line : lines)
            if (line.startsWith(key + ": "))
                return line.mid(key.size() + 2);
        return QString("(missing)");
    };
    QCOMPARE(value("maxSdkVersion"), expected.maxSdk);
    QCOMPARE(value("compileSdkVersion"), expected.compileSdk);
    QCOMPARE(value("compileSdkVersionCodename"), expected.codename);
    QVERIFY(!expected.buildName.isEmpty());
    QCOMPARE(value("platformBuildVersion"), expected.buildName);
    QCOMPARE(value("buildVersion"), expected.buildName);
    QCOMPARE(value("platformBuildVersionCode"), expected.buildCode);

    const auto json = cli({"inspect", "--json", "--no-permission-notes", "--badging-tool", badgingTool, apk});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QStringList jsonFeatures;
    // JSON keeps the GL ES version as a number, and it is rebuilt into aapt's line: 131072 gives
    // "uses-gl-es: '0x20000'". It goes first, so aapt's list has to begin with it too.
    if (o["glEsVersion"].toInt() > 0)
        jsonFeatures << QString("uses-gl-es: '0x%1'").arg(o["glEsVersion"].toInt(), 0, 16);
    for (const QJsonValue &f : o["features"].toArray()) {
        for (const QJsonValue &line : f.toObject()["badging"].toArray())
            jsonFeatures << line.toString();
        // A feature counts as required exactly when its first badging line lacks "not-required".
        QCOMPARE(f.toObject()["required"].toBool(), !f.toObject()["badging"].toArray().at(0).toString().contains("not-required"));
    }
    QCOMPARE(jsonFeatures, expected.features);
    QCOMPARE(o["maxSdkVersion"].toString(), expected.maxSdk);
    // JSON gives the compile SDK and build code as numbers, so they are compared as decimal text
    // with aapt's strings.
    QCOMPARE(QString::number(o["compileSdkVersion"].toInt()), expected.compileSdk);
    QCOMPARE(o["compileSdkVersionCodename"].toString(), expected.codename);
    QCOMPARE(o["platformBuildVersion"].toString(), expected.buildName);
    QCOMPARE(o["buildVersion"].toString(), expected.buildName);
    QCOMPARE(QString::number(o["platformBuildVersionCode"].toInt()), expected.buildCode);
}

// A file that is no APK gets the one-line error and, under it, the facts of the file as it
// is: its size and digest, unsigned, nothing set, no native code.
void TestCliInspect::notAnApkStillGetsItsFacts()
{
    const QString file = TestSupport::fixture("not-an-apk.apk");
    const auto r = cli({"inspect", "--no-permission-notes", file});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("it is not an APK"), r.err.constData());
    // Exactly one line on standard error, even though facts still follow on standard output.
    QCOMPARE(r.err.count('\n'), 1);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QStringList lines = QString::fromUtf8(r.out).split('\n');
    // The size and SHA-256 come from the file's own bytes. Values that need an APK read as "null",
    // lists and maxSdkVersion are empty, and compileSdkVersion is 0.
    const QStringList expectedLines{"fileSize: " + QString::number(bytes.size()),
                                    "sha256: " + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                                    QString("signature: unsigned v1=false v2=false v3=false v4=null"),
                                    QString("abis: "), QString("pageAligned16k: null"), QString("debuggable: null"),
                                    QString("allowBackup: null"), QString("compileSdkVersion: 0"), QString("maxSdkVersion: ")};
    for (const QString &expected : expectedLines)
        QVERIFY2(lines.contains(expected), qPrintable(expected + " in:\n" + r.out));
}

void TestCliInspect::badgingTool_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("tool");
    QTest::newRow("JSON reads in-process") << QStringList{"--json"} << "native";
    QTest::newRow("aapt on request") << QStringList{"--json", "--badging-tool", "aapt"} << "aapt";
    // Text output defaults to aapt, while JSON defaults to the in-process reader.
    QTest::newRow("text runs the catalogue's command") << QStringList{} << "aapt";
    QTest::newRow("text in-process on request") << QStringList{"--badging-tool", "native"} << "native";
}

void TestCliInspect::badgingTool()
{
    QFETCH(QStringList, options);
    QFETCH(QString, tool);
    const auto r = cli(QStringList{"inspect", TestSupport::fixture("components.apk")} + options);
    QCOMPARE(r.exitCode, 0);
    if (options.contains("--json")) {
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o["badgingTool"].toString(), tool);
        QCOMPARE(o["versionName"].toString(), "4.2");
        QCOMPARE(o["components"].toArray().size(), 6);
        return;
    }
    const QStringList lines = QString::fromUtf8(r.out).split('\n');
    QVERIFY(lines.contains("badgingTool: " + tool));
    QVERIFY(lines.contains("debuggable: true"));
    QVERIFY(lines.contains("permissionMaxSdk: android.permission.BLUETOOTH 30"));
    QVERIFY(lines.contains("permissionImplied: android.permission.READ_EXTERNAL_STORAGE"));
    // An implied export is marked "(implied)", and intent actions are joined by commas with no
    // spaces.
    QVERIFY2(lines.contains("component: receiver com.example.components.Boot exported=true (implied) "
                            "actions=android.intent.action.BOOT_COMPLETED,android.intent.action.MY_PACKAGE_REPLACED"),
             r.out.constData());
    QVERIFY(lines.contains("component: provider com.example.components.Notes exported=true "
                           "permission=com.example.components.READ_NOTES "
                           "writePermission=android.permission.WRITE_SECURE_SETTINGS"));
}

void TestCliInspect::iconOut_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("member");
    QTest::newRow("raster icon") << "permissions.apk" << "res/mipmap-xhdpi-v4/ic_launcher.png";
    QTest::newRow("adaptive icon: raster stand-in") << "adaptive.apk" << "res/mipmap-xxhdpi-v4/ic_launcher.png";
}

void TestCliInspect::iconOut()
{
    QFETCH(QString, apk);
    QFETCH(QString, member);
    const QString target = m_tmp.filePath(apk + ".png");
    const auto r = cli({"inspect", TestSupport::fixture(apk), "--icon-out", target});
    QCOMPARE(r.exitCode, 0);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // unzip -p gives the member's bytes, and the written icon must match them byte for byte, with
    // no re-encoding.
    const QByteArray expected =
        TestSupport::sh(QString("unzip -p '%1' '%2'").arg(TestSupport::fixture(apk), member)).out;
    QVERIFY(!expected.isEmpty());
    QCOMPARE(saved.readAll(), expected);
}

void TestCliInspect::iconOutConvertsOtherFormats()
{
    // A JPEG stand-in for an adaptive icon: what is written is a PNG of the same picture.
    const QString apk = m_tmp.filePath("jpeg-icon.apk");
    QVERIFY(QFile::copy(TestSupport::fixture("xml_icon.apk"), apk));
    QImage red(48, 48, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "JPEG"));
    // The copied APK gets a 48 × 48 JPEG filled with (220, 20, 20) under the icon member name.
    QVERIFY(TestSupport::zipMembers(apk, {{"res/mipmap-xxhdpi-v4/ic_launcher.jpg", jpeg}}, m_tmp.filePath("jpeg-in")));
    const QString target = m_tmp.filePath("jpeg-icon.png");
    const auto r = cli({"inspect", apk, "--icon-out", target});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray png = saved.readAll();
    // The output starts with the PNG signature, so the JPEG was re-encoded rather than copied.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(png, "PNG");
    QCOMPARE(image.size(), QSize(48, 48));
    // A tolerance of 12 on the red channel allows for JPEG's loss.
    QVERIFY(qAbs(QColor(image.pixel(24, 24)).red() - 220) < 12);
}

void TestCliInspect::iconOutDrawsOrDecodesIntoAPng_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<QString>("colour"); // #aarrggbb there
    QTest::addColumn<QString>("corner"); // at (1, 1)
    // Drawn at 4 pixels a dp: 108 dp adaptive icons become 432 px.
    QTest::newRow("adaptive of vectors, no raster")
        << "icons/vector_adaptive.apk" << QSize(432, 432) << QPoint(216, 216) << "#ffffc107" << "#ff1565c0";
    QTest::newRow("plain vector") << "icons/plain_vector.apk" << QSize(96, 96) << QPoint(22, 2) << "#ff00ff00"
                                  << "#00000000";
    QTest::newRow("adaptive of colours") << "xml_icon.apk" << QSize(432, 432) << QPoint(216, 216) << "#ffffffff"
                                         << "#ffffffff";
    // WebP decoded by Qt's image format plugin; the largest density chosen.
    QTest::newRow("WebP") << "icons/webp_icon.apk" << QSize(144, 144) << QPoint(72, 72) << "#ffc03080"
                          << "#ffc03080";
}

void TestCliInspect::iconOutDrawsOrDecodesIntoAPng()
{
    QFETCH(QString, apk);
    QFETCH(QSize, size);
    QFETCH(QPoint, where);
    QFETCH(QString, colour);
    QFETCH(QString, corner);
    // completeBaseName drops the folder and ".apk", so "icons/vector_adaptive.apk" writes
    // "vector_adaptive-drawn.png".
    const QString target = m_tmp.filePath(QFileInfo(apk).completeBaseName() + "-drawn.png");
    // As in a terminal without any display: no platform plugin is named or reachable.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these variables removed, drawing vectors and adaptive icons must still work without any
    // windowing platform.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(TestSupport::binDir() + "/apkdesk-cli",
            {"--resources", TestSupport::resourcesDir(), "inspect", TestSupport::fixture(apk), "--icon-out", target});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
    // Standard error must also be empty, so no plugin warnings are allowed.
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    QImage image;
    QVERIFY(image.loadFromData(bytes, "PNG"));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.pixelColor(where).name(QColor::HexArgb), colour);
    const QColor c = image.pixelColor(1, 1);
    // Any fully transparent pixel counts as #00000000, so the colour channels of transparent
    // pixels do not matter.
    QCOMPARE(c.alpha() == 0 ? QStringLiteral("#00000000") : c.name(QColor::HexArgb), corner);
}

void TestCliInspect::iconOutWritesPipesAndDevicesInPlace_data()
{
    QTest::addColumn<bool>("pipe"); // else /dev/stdout, pointing at a regular file
    QTest::newRow("a pipe with a reader") << true;
    QTest::newRow("/dev/stdout into a file") << false;
}

void TestCliInspect::iconOutWritesPipesAndDevicesInPlace()
{
    QFETCH(bool, pipe);
    const QString apk = TestSupport::fixture("hello.apk");
    const QByteArray expected =
        TestSupport::sh(QString("unzip -p '%1' res/mipmap-hdpi-v4/ic_launcher.png").arg(apk)).out;
    QVERIFY(!expected.isEmpty());

    if (pipe) {
        const QString fifo = m_tmp.filePath("icon.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess reader;
        // cat is started first because opening a FIFO for writing blocks until a reader has it
        // open.
        reader.start("cat", {fifo});
        QVERIFY(reader.waitForStarted());
        const auto r = cli({"inspect", apk, "--icon-out", fifo});
        QCOMPARE(r.exitCode, 0);
        const bool read = reader.waitForFinished(30000);
        // A reader still running after 30 s is killed, so the test never leaves it behind.
        if (!read)
            reader.kill();
        QVERIFY(read);
        QCOMPARE(reader.readAllStandardOutput(), expected);
        // The path is still a FIFO rather than a regular file, so the icon went through it and
        // nothing was renamed over it.
        QVERIFY(!QFileInfo(fifo).isFile());
        QVERIFY(QFileInfo::exists(fifo));
        return;
    }

    // The file standard output points at stays that file: it is written, not replaced.
    const QString out = m_tmp.filePath("stdout.bin");
    QFile file(out);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("before");
    file.close();
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &before), 0);
    // The shell opens stdout.bin for appending and hands it to the program as /dev/stdout.
    const auto r = TestSupport::sh(QString("'%1/apkdesk-cli' --resources '%2' inspect '%3' --icon-out /dev/stdout >> '%4'")
                                       .arg(TestSupport::binDir(), TestSupport::resourcesDir(), apk, out));
    QCOMPARE(r.exitCode, 0);
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &after), 0);
    // The same inode means the file was written in place. The contents below equal the icon alone,
    // so the earlier "before" bytes are gone.
    QCOMPARE(after.st_ino, before.st_ino);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestCliInspect::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not an APK") << QStringList{"inspect", TestSupport::fixture("not-an-apk.apk"), "--json"} << 1
                                << "it is not an APK";
    QTest::newRow("missing file") << QStringList{"inspect", m_tmp.filePath("none.apk")} << 1 << "no such file";
    QTest::newRow("no icon for --icon-out")
        << QStringList{"inspect", TestSupport::fixture("no_activity.apk"), "--icon-out", m_tmp.filePath("x.png")} << 1
        << "names no icon";
    QTest::newRow("icon too large for --icon-out")
        << QStringList{"inspect", m_bomb, "--icon-out", m_tmp.filePath("bomb.png")} << 1 << "16.00 MiB";
    // Never the drawable's binary XML under a .png name: drawn, or nothing written.
    QTest::newRow("adaptive icon with broken path data for --icon-out")
        << QStringList{"inspect", TestSupport::fixture("icons/bad_path.apk"), "--icon-out", m_tmp.filePath("xml.png")}
        << 1 << "is a drawable that cannot be drawn (res/drawable/ic_launcher_foreground.xml: the path data of line 4";
    QTest::newRow("vector with a huge viewport for --icon-out")
        << QStringList{"inspect", TestSupport::fixture("icons/huge_viewport.apk"), "--icon-out",
                       m_tmp.filePath("huge.png")}
        << 1 << "viewport 100000000 x 100000000 is out of bounds); nothing written to";
    QTest::newRow("drawable inside itself for --icon-out")
        << QStringList{"inspect", TestSupport::fixture("icons/drawable_loop.apk"), "--icon-out",
                       m_tmp.filePath("loop.png")}
        << 1 << "drawables nest deeper than 8";
    QTest::newRow("small archive, huge drawing for --icon-out")
        << QStringList{"inspect", TestSupport::fixture("icons/huge_drawing.apk"), "--icon-out",
                       m_tmp.filePath("huge-drawing.png")}
        << 1 << "the drawing is larger than the 32 MB an icon may have";
    QTest::newRow("two APKs without --json") << QStringList{"inspect", "a.apk", "b.apk"} << 2 << "one APK";
    QTest::newRow("unknown badging tool")
        << QStringList{"inspect", TestSupport::fixture("hello.apk"), "--badging-tool", "jvm"} << 2 << "aapt or native";
}

void TestCliInspect::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, exitCode);
    const QList<QByteArray> errLines = r.err.trimmed().split('\n');
    // The last line must start with "apkdesk-cli: " and hold the reason.
    QVERIFY2(errLines.last().startsWith("apkdesk-cli: ") && errLines.last().contains(reason.toUtf8()), r.err.constData());
    // One clear line: no tool's own complaint before it.
    QVERIFY2(errLines.size() == 1, r.err.constData());
    // Outside --icon-out an exit-1 failure prints nothing on standard output, and that includes
    // the JSON row for a file that is not an APK.
    if (exitCode == 1 && !args.contains("--icon-out"))
        QVERIFY(r.out.isEmpty());
    if (args.contains("--icon-out"))
        QVERIFY(!QFile::exists(args.last()));
}

void TestCliInspect::batchSaysEachFailureOnStderr()
{
    const QString bad = TestSupport::fixture("not-an-apk.apk");
    const QString gone = m_tmp.filePath("gone.apk");
    // Two jobs over three files: hello succeeds, one file is not an APK and one is absent. Any
    // failure makes the exit 1.
    const auto r = cli({"inspect", "--json", "--jobs", "2", TestSupport::fixture("hello.apk"), bad, gone});
    QCOMPARE(r.exitCode, 1);
    // There is one JSON line for each file given, the failed ones included.
    QCOMPARE(r.out.count('\n'), 3);
    const QList<QByteArray> errLines = r.err.trimmed().split('\n');
    QCOMPARE(errLines.size(), 2);
    // The error lines follow the argument order, the bad file before the missing one, even with
    // parallel jobs.
    QVERIFY2(errLines.at(0).startsWith(QByteArray("apkdesk-cli: " + bad.toUtf8() + ": ")) && errLines.at(0).contains("not an APK"),
             r.err.constData());
    QCOMPARE(errLines.at(1), QByteArray("apkdesk-cli: " + gone.toUtf8() + ": no such file"));
}

void TestCliInspect::textShowsControlsEscaped()
{
    // A stand-in aapt reports what a hostile APK can put in its labels and names.
    const QString res = m_tmp.filePath("hostile res");
    // The folder is made by fakeResourceFolder, and its aapt is replaced by an executable shell
    // script that prints badging lines holding control and bidirectional characters.
    TestSupport::fakeResourceFolder(res);
    QFile aapt(res + "/aapt");
    QVERIFY(aapt.open(QIODevice::WriteOnly | QIODevice::Truncate));
    aapt.write("#!/bin/sh\n"
               "printf \"package: name='p\\033]0;pwned\\007' versionCode='1' versionName='1'\\n\"\n"
               "printf \"application-label:'A\\033[2J\\rB'\\n\"\n"
               "printf \"application-label-de:'x\\342\\200\\256gpj.exe'\\n\"\n"
               "printf \"uses-permission: name='perm\\302\\233\\177\\342\\201\\246ok\\\\\\\\n'\\n\"\n");
    aapt.close();
    aapt.setPermissions(aapt.permissions() | QFileDevice::ExeOwner);
    const QString apk = m_tmp.filePath("hostile.apk");
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));

    const auto r = cli({"inspect", apk, "--no-permission-notes"}, res);
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(uR"(packageName: p\u001b]0;pwned\u0007)"_s), r.out.constData());
    QVERIFY2(out.contains(uR"(label[]: A\u001b[2J\u000dB)"_s), r.out.constData());
    QVERIFY2(out.contains(uR"(label[de]: x\u202egpj.exe)"_s), r.out.constData());
    QVERIFY2(out.contains(uR"(permission: perm\u009b\u007f\u2066ok\n)"_s), r.out.constData());
    for (const QChar c : out)
        QVERIFY2(c == u'\n' || !(c < u' ' || (c >= u'\x7f' && c <= u'\x9f') || (c >= u'\u202a' && c <= u'\u202e')
                                || (c >= u'\u2066' && c <= u'\u2069')),
                 qPrintable(QString::number(c.unicode(), 16)));
}

void TestCliInspect::catalogueReadOnlyWhereUsed()
{
    // A resource folder of the real tools with a catalogue of its own, watched for opening.
    const QString res = m_tmp.filePath("watched res");
    QVERIFY(QDir().mkpath(res));
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        // Every entry but permission.cfg is linked, so the real tools run while the catalogue is
        // replaced.
        if (entry.fileName() != u"permission.cfg")
            QVERIFY(QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName()));
    }
    QFile cfg(res + "/permission.cfg");
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // The catalogue is cut off in the middle of its array, so reading it can only fail.
    cfg.write("{\"PermissList\": [{\"Key\": \"android.permission.INTERNET\", \"Title\": \"t\", \"Memo\": \"m\"},");
    cfg.close();

    // Non-blocking, so opened() can drain the queue without waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(cfg.fileName()).constData(), IN_OPEN) >= 0);
    // Reads until the queue is empty and reports whether any open event came. Draining keeps each
    // command's check separate from the one before.
    const auto opened = [watch] {
        char buffer[4096];
        bool any = false;
        while (::read(watch, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    };
    const QString apk = TestSupport::fixture("hello.apk");
    // These commands do not need permission notes; each must exit 0, print nothing on standard
    // error and never open the catalogue.
    for (const QStringList &args : {QStringList{"functions"}, QStringList{"target", "func4", apk},
                                    QStringList{"command", "func4", apk}, QStringList{"encode", apk},
                                    QStringList{"inspect", apk, "--no-permission-notes"}}) {
        const auto r = cli(args, res);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QVERIFY2(!opened(), qPrintable(args.join(' ')));
    }
    // Where it is used, the broken catalogue is read and said to be unreadable, once.
    const auto r = cli({"inspect", apk}, res);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(opened());
    ::close(watch);
    QVERIFY(r.out.contains("permission: android.permission.INTERNET\n"));
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith(QByteArray("apkdesk-cli: The permissions are not explained: " + cfg.fileName().toUtf8() + " cannot be read: ")),
             r.err.constData());
}

void TestCliInspect::failedOutputIsAnError()
{
    for (const char *mode : {"--json", "--no-permission-notes"}) {
        // Writes to /dev/full fail with ENOSPC, in both the JSON mode and the text mode.
        const auto r = TestSupport::sh(QString("%1 --resources '%2' inspect '%3' %4 >/dev/full")
                                           .arg(TestSupport::binDir() + "/apkdesk-cli", TestSupport::resourcesDir(),
                                                TestSupport::fixture("hello.apk"), QLatin1StringView(mode)));
        QCOMPARE(r.exitCode, 1);
        // The failed write must turn into exit 1 with this exact message, and not into a silent
        // success.
        QCOMPARE(r.err, QByteArray("apkdesk-cli: cannot write standard output: No space left on device\n"));
    }
}

// Stopped while aapt hangs on a bundle's base: the tool and what it started are ended, the
// extracted base is removed, and the command says it stopped.
void TestCliInspect::sigtermDuringABundleScanLeavesNothing()
{
    QTemporaryDir work;
    const QString res = work.filePath("res");
    QVERIFY(QDir().mkpath(res));
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        // Every entry but aapt is linked, so hangingTool can put its own aapt in the folder.
        if (entry.fileName() != u"aapt")
            QVERIFY(QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName()));
    }
    const QString aapt = TestSupport::hangingTool(res, "aapt");
    const QString tmp = work.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private TMPDIR makes the extracted base visible and lets the test check it is gone.
    env.insert("TMPDIR", tmp);
    p.setProcessEnvironment(env);
    p.start(TestSupport::binDir() + "/apkdesk-cli",
            {"--resources", res, "inspect", TestSupport::fixture("facts/bundle.xapk")});
    // Waits up to 60 s for the hanging aapt to write its process id, which also means the base has
    // been extracted.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(aapt + ".pid") > 0, 60000);
    const qint64 tool = TestSupport::pidIn(aapt + ".pid");
    const qint64 child = TestSupport::pidIn(aapt + ".child");
    QVERIFY(child > 0);
    // The base is out of the bundle while aapt reads it.
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);

    // SIGTERM goes to the program alone. It must exit normally with code 1, which a process killed
    // by the signal would not do.
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(p.readAllStandardError().contains("inspect stopped"), "no word of the stop");
    // Hidden entries are listed too, so no leftover of the extracted base can escape the check.
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    // Both the tool and the process it started must end within 30 s of the program's exit.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(tool), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(child), 30000);
}

QTEST_GUILESS_MAIN(TestCliInspect)
#include "tst_cli_inspect.moc"
