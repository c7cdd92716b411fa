/*
 * Checks how an aapt badging report is turned into a QVBadgingReport, along with the string
 * helpers the parsing uses. Data-driven rows feed either literal report text or the live output of
 * the aapt tool run on fixture APKs into QVBadgingReport::parse. Each result is flattened by
 * values() into a name-to-value map, and compareValues() checks only the keys each row lists.
 * Other slots exercise QVStringUtils::matchString, QVStringUtils::isEmpty and the permission lines
 * built against a permission table.
 */
#include "common/test_support.h"
#include "inspector/badging_report.h"
#include "text/string_utils.h"

#include <QtTest>

using Labels = QList<QVBadgingReport::Label>;

namespace {

// Flattens each label to "locale=label" so lists compare as plain strings; the default label has
// an empty locale and so reads "=Hello".
QStringList labelTexts(const QVBadgingReport &r)
{
    QStringList out;
    for (const auto &l : r.labels())
        out << l.locale + QLatin1Char('=') + l.label;
    return out;
}

// Flattens each icon to "density=path", keeping the report's order.
QStringList iconTexts(const QVBadgingReport &r)
{
    QStringList out;
    for (const auto &i : r.icons())
        out << i.density + QLatin1Char('=') + i.path;
    return out;
}

// Every value the inspector shows, by name.
QVariantMap values(const QVBadgingReport &r)
{
    return {
        {QStringLiteral("packageName"), r.packageName()},   {QStringLiteral("versionCode"), r.versionCode()},
        {QStringLiteral("versionName"), r.versionName()},   {QStringLiteral("buildVersion"), r.buildVersion()},
        {QStringLiteral("sdkVersion"), r.sdkVersion()},     {QStringLiteral("targetSDK"), r.targetSDK()},
        {QStringLiteral("activityName"), r.activityName()}, {QStringLiteral("appName"), r.appName()},
        {QStringLiteral("labels"), labelTexts(r)},          {QStringLiteral("icons"), iconTexts(r)},
        {QStringLiteral("permissions"), r.permissions()},
    };
}

// Checks only the keys a row lists, so a row may pin down just the fields it is about. Keys in the
// report but absent from the row are ignored. Because QVERIFY and QFAIL return only from this
// helper, a failure ends the comparison here but not the calling test function.
void compareValues(const QVBadgingReport &r, const QVariantMap &expected)
{
    // Guards against a row that would otherwise pass while checking nothing.
    QVERIFY(!expected.isEmpty());
    const QVariantMap actual = values(r);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // A listed key the report does not expose fails here with the key name, so a misspelt key
        // in a row cannot pass silently.
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        // Logs both values before failing, since QFAIL alone would not show which field differed
        // or how.
        if (actual.value(it.key()) != it.value()) {
            qWarning().noquote() << it.key() << "is" << actual.value(it.key()) << "expected" << it.value();
            QFAIL("value differs");
        }
    }
}

// A complete sample report. It includes feature-group, supports-screens, locales and densities
// lines, which must not disturb any parsed field. Its launchable-activity line has two blanks
// before label.
const QString kHello = QStringLiteral(
    "package: name='com.example.hello' versionCode='7' versionName='2.1' platformBuildVersionName='10.0.0' "
    "compileSdkVersion='29' compileSdkVersionCodename='10.0.0'\n"
    "sdkVersion:'21'\n"
    "targetSdkVersion:'29'\n"
    "uses-permission: name='android.permission.INTERNET'\n"
    "uses-permission: name='android.permission.CAMERA'\n"
    "application-label:'Hello'\n"
    "application-label-de:'Hallo'\n"
    "application-icon-160:'res/mipmap-mdpi-v4/ic_launcher.png'\n"
    "application-icon-240:'res/mipmap-hdpi-v4/ic_launcher.png'\n"
    "application: label='Hello' icon='res/mipmap-mdpi-v4/ic_launcher.png'\n"
    "launchable-activity: name='com.example.hello.MainActivity'  label='' icon=''\n"
    "feature-group: label=''\n"
    "  uses-feature: name='android.hardware.camera'\n"
    "  uses-implied-feature: name='android.hardware.camera' reason='requested android.permission.CAMERA permission'\n"
    "main\n"
    "supports-screens: 'small' 'normal' 'large' 'xlarge'\n"
    "locales: '--_--' 'de'\n"
    "densities: '160' '240'\n");

// Expected values for text that yields nothing: every scalar field empty and every list without
// entries.
QVariantMap allEmpty()
{
    const QString e = QStringLiteral("");
    return {{QStringLiteral("packageName"), e},  {QStringLiteral("versionCode"), e},
            {QStringLiteral("versionName"), e},  {QStringLiteral("buildVersion"), e},
            {QStringLiteral("sdkVersion"), e},   {QStringLiteral("targetSDK"), e},
            {QStringLiteral("activityName"), e}, {QStringLiteral("appName"), e},
            {QStringLiteral("labels"), QStringList()}, {QStringLiteral("icons"), QStringList()},
            {QStringLiteral("permissions"), QStringList()}};
}

// Path of the aapt binary kept in the test resources directory, run by fixtures().
QString aapt() { return TestSupport::resourcesDir() + QStringLiteral("/aapt"); }

} // namespace

// Each slot ending in _data fills a table that QtTest runs once per row through the slot of the
// same name.
class TestBadgingReport : public QObject
{
    Q_OBJECT
private slots:
    void matchString_data();
    void matchString();
    void isEmpty();
    void parse_data();
    void parse();
    void permissionLines_data();
    void permissionLines();
    void fixtures_data();
    void fixtures();
};

// Pins down matchString: the captured groups of every match come back in one flat list, in match
// order.
void TestBadgingReport::matchString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("groups of every match, flat") << QStringLiteral("a=1 b=2") << QStringLiteral("(\\w)=(\\d)")
                                                 << QStringList{"a", "1", "b", "2"};
    // The pattern is lower case while the text is not, so a match proves matching ignores case.
    QTest::newRow("case ignored") << QStringLiteral("SdkVersion:'21'") << QStringLiteral("sdkversion:'(.*)'")
                                  << QStringList{"21"};
    // ".*" is greedy but does not cross a newline. The first line therefore yields everything up
    // to its last quote, "a' y='b", and the second line yields "c" as a separate match.
    QTest::newRow("greedy within one line") << QStringLiteral("x='a' y='b'\nx='c'") << QStringLiteral("x='(.*)'")
                                            << QStringList{"a' y='b", "c"};
    // A pattern that matches but has no groups contributes nothing, so the list is empty even
    // though "abc" occurs twice.
    QTest::newRow("no groups") << QStringLiteral("abc abc") << QStringLiteral("abc") << QStringList();
    QTest::newRow("no match") << QStringLiteral("abc") << QStringLiteral("(z)") << QStringList();
    // An unbalanced group makes the pattern invalid; the result is an empty list rather than an
    // error.
    QTest::newRow("invalid pattern") << QStringLiteral("abc") << QStringLiteral("(a") << QStringList();
    // A null text yields an empty list even though "(.*)" could match an empty string.
    QTest::newRow("null text") << QString() << QStringLiteral("(.*)") << QStringList();
}

void TestBadgingReport::matchString()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QCOMPARE(QVStringUtils::matchString(text, pattern), expected);
}

// Both a null and an empty string count as empty. A single blank does not, so the check does not
// trim.
void TestBadgingReport::isEmpty()
{
    QVERIFY(QVStringUtils::isEmpty(QString()));
    QVERIFY(QVStringUtils::isEmpty(QStringLiteral("")));
    QVERIFY(!QVStringUtils::isEmpty(QStringLiteral(" ")));
}

// Each row gives raw report text and the fields it expects after parsing.
void TestBadgingReport::parse_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("Debian aapt report")
        << kHello
        << QVariantMap{{"packageName", "com.example.hello"},
                       {"versionCode", "7"},
                       {"versionName", "2.1"},
                       {"buildVersion", "10.0.0"},
                       {"sdkVersion", "21"},
                       {"targetSDK", "29"},
                       {"activityName", "com.example.hello.MainActivity"},
                       {"appName", "Hello"},
                       {"labels", QStringList{"=Hello", "de=Hallo"}},
                       {"icons", QStringList{"160=res/mipmap-mdpi-v4/ic_launcher.png", "240=res/mipmap-hdpi-v4/ic_launcher.png"}},
                       {"permissions", QStringList{"android.permission.INTERNET", "android.permission.CAMERA"}}};
    // The version name is still found when no field follows it on the package line.
    QTest::newRow("package line ends after the version name")
        << QStringLiteral("package: name='p' versionCode='1' versionName='2.1'\nsdkVersion:'9'\n")
        << QVariantMap{{"packageName", "p"}, {"versionCode", "1"}, {"versionName", "2.1"}, {"sdkVersion", "9"}};
    // Fields are found by name, not position. An absent field comes back as an empty string.
    QTest::newRow("fields in any order, one missing")
        << QStringLiteral("package: versionName='2.1' name='p'\n")
        << QVariantMap{{"packageName", "p"}, {"versionCode", ""}, {"versionName", "2.1"}};
    // The build version stops at its own closing quote, so the following platformBuildVersionCode
    // field is not swallowed into "9".
    QTest::newRow("build version followed by more fields")
        << QStringLiteral("package: name='p' versionCode='1' versionName='2.1' platformBuildVersionName='9' platformBuildVersionCode='28'\n")
        << QVariantMap{{"versionName", "2.1"}, {"buildVersion", "9"}};
    // A value keeps inner quotes and blanks; it ends only at the quote that precedes the next
    // field name.
    QTest::newRow("quotes and blanks inside a value")
        << QStringLiteral("package: name='p' versionCode='12' versionName='3.0 'beta'' platformBuildVersionName='10'\n")
        << QVariantMap{{"versionCode", "12"}, {"versionName", "3.0 'beta'"}, {"buildVersion", "10"}};
    // With two package lines, fields present on both come back empty. platformBuildVersionName,
    // which appears only once, is still read as "5".
    QTest::newRow("two package lines")
        << QStringLiteral("package: name='a' versionCode='1' versionName='1' platformBuildVersionName='5'\n"
                          "package: name='b' versionCode='2' versionName='2'\n")
        << QVariantMap{{"packageName", ""}, {"versionCode", ""}, {"versionName", ""}, {"buildVersion", "5"}};
    // In the C++ literal the report holds a doubled backslash, a backslash-quote pair and a
    // backslash-n. Parsing turns these into one backslash, a plain quote and a real newline, while
    // the apostrophes and the inner ":'" stay as text.
    QTest::newRow("label with escapes and apostrophes")
        << QStringLiteral("application-label:'Tom's a:'b \\\\ \\\"q\\\"\\nline2'\n")
        << QVariantMap{{"labels", QStringList{"=Tom's a:'b \\ \"q\"\nline2"}}, {"appName", "Tom's a:'b \\ \"q\"\nline2"}};
    // On a single-value line, the value spans from the quote after the colon to the last quote on
    // the line. For example, "application-label-de:'a' b='c' '" gives "a' b='c' " with its
    // trailing blank. The same holds for sdkVersion, icon and the colon form of uses-permission.
    QTest::newRow("one-value lines run to their last quote")
        << QStringLiteral("application-label:'Rock 'n' roll='yes''\n"
                          "application-label-de:'a' b='c' '\n"
                          "sdkVersion:'21' x='y''\n"
                          "targetSdkVersion:'29'\n"
                          "application-icon-160:'res/i' d='e'.png'\n"
                          "application-icon-240:'res/j.png'\n"
                          "uses-permission:'p' q='r''\n")
        << QVariantMap{{"labels", QStringList{"=Rock 'n' roll='yes'", "de=a' b='c' "}},
                       {"appName", "Rock 'n' roll='yes'"},
                       {"sdkVersion", "21' x='y'"},
                       {"targetSDK", "29"},
                       {"icons", QStringList{"160=res/i' d='e'.png", "240=res/j.png"}},
                       {"permissions", QStringList{"p' q='r'"}}};
    // The locale ends at the first ":'", so a later ":'" inside the value, as in "c:'d", stays
    // part of the label.
    QTest::newRow("locale key ends at the first :'")
        << QStringLiteral("application-label:'a:'b'\napplication-label-fr:'c:'d'\n")
        << QVariantMap{{"labels", QStringList{"=a:'b", "fr=c:'d"}}, {"appName", "a:'b"}};
    // A locale may contain a hyphenated region, which is kept whole as "zh-CN".
    QTest::newRow("locale with a region")
        << QStringLiteral("application-label-zh-CN:'\u4f60\u597d'\napplication-label-de:'Hallo'\n")
        << QVariantMap{{"labels", QStringList{QStringLiteral("zh-CN=\u4f60\u597d"), "de=Hallo"}},
                       {"appName", QStringLiteral("\u4f60\u597d")}};
    // Without any application-label line, the app name comes from the label field of the
    // application line, apostrophe included, stopping before " icon=".
    QTest::newRow("no label line: application line gives the name")
        << QStringLiteral("application: label='Tom's app' icon='res/i.png'\n")
        << QVariantMap{{"labels", QStringList()}, {"appName", "Tom's app"}};
    // A label line supplies the app name even when it is a localized one and the application line
    // carries a different label.
    QTest::newRow("label line wins over the application line")
        << QStringLiteral("application-label-de:'Hallo'\napplication: label='Hello' icon=''\n")
        << QVariantMap{{"appName", "Hallo"}};
    // sdkVersion must not match inside "targetSdkVersion". For each of the two keys, the first
    // line wins: 21 over 22 and 29 over 30.
    QTest::newRow("sdk version not taken from the target line, first wins")
        << QStringLiteral("package: name='p'\ntargetSdkVersion:'29'\nsdkVersion:'21'\nsdkVersion:'22'\ntargetSdkVersion:'30'\n")
        << QVariantMap{{"sdkVersion", "21"}, {"targetSDK", "29"}};
    // However many blanks separate name from label, the activity name ends at its closing quote.
    QTest::newRow("activity, one blank before label")
        << QStringLiteral("launchable-activity: name='a.B' label='' icon=''\n") << QVariantMap{{"activityName", "a.B"}};
    QTest::newRow("activity, two blanks before label")
        << QStringLiteral("launchable-activity: name='a.B'  label='' icon=''\n") << QVariantMap{{"activityName", "a.B"}};
    QTest::newRow("activity, three blanks before label")
        << QStringLiteral("launchable-activity: name='a.B'   label='' icon=''\n") << QVariantMap{{"activityName", "a.B"}};
    // The name is read even when nothing follows it, and only the first launchable-activity line
    // counts.
    QTest::newRow("activity name alone, first of two")
        << QStringLiteral("launchable-activity: name='a.B'\nlaunchable-activity: name='a.C'  label=''\n")
        << QVariantMap{{"activityName", "a.B"}};
    QTest::newRow("one icon line")
        << QStringLiteral("application-icon-160:'res/mipmap-mdpi-v4/ic_launcher.png'\n")
        << QVariantMap{{"icons", QStringList{"160=res/mipmap-mdpi-v4/ic_launcher.png"}}};
    // uses-permission and uses-permission-sdk-23 lines count and uses-implied-permission does not.
    // Trailing fields such as maxSdkVersion are dropped, and a repeated permission is listed each
    // time.
    QTest::newRow("permission variants")
        << QStringLiteral("uses-permission: name='android.permission.WRITE_EXTERNAL_STORAGE' maxSdkVersion='18'\n"
                          "uses-permission-sdk-23: name='android.permission.ACCESS_FINE_LOCATION'\n"
                          "uses-implied-permission: name='android.permission.X' reason='r'\n"
                          "uses-permission: name='android.permission.INTERNET'\n"
                          "uses-permission: name='android.permission.INTERNET'\n")
        << QVariantMap{{"permissions", QStringList{"android.permission.WRITE_EXTERNAL_STORAGE",
                                                   "android.permission.ACCESS_FINE_LOCATION",
                                                   "android.permission.INTERNET", "android.permission.INTERNET"}}};
    // Empty input and text with no recognised lines both leave every field empty.
    QTest::newRow("empty report") << QStringLiteral("") << allEmpty();
    QTest::newRow("error text instead of a report")
        << QStringLiteral("ERROR: dump failed because no AndroidManifest.xml found\n") << allEmpty();
}

void TestBadgingReport::parse()
{
    QFETCH(QString, report);
    QFETCH(QVariantMap, expected);
    compareValues(QVBadgingReport::parse(report), expected);
}

// With the switch on, a permission found in the table is followed by its two texts as "T1\n(M1)".
// Every permission is followed by an empty separator entry. With the switch off, only names and
// separators appear.
void TestBadgingReport::permissionLines_data()
{
    QTest::addColumn<bool>("permissionSwitch");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("switch on") << true << QStringList{"P1", "T1\n(M1)", "", "P2", "", "P1", "T1\n(M1)", ""};
    QTest::newRow("switch off") << false << QStringList{"P1", "", "P2", "", "P1", ""};
}

void TestBadgingReport::permissionLines()
{
    QFETCH(bool, permissionSwitch);
    QFETCH(QStringList, expected);
    // Only P1 is in the table, so P2 shows how a permission without an entry is listed.
    QVWraskUtils::PermissionTable table;
    table.insert(QStringLiteral("P1"), QVApkPermission(QStringLiteral("P1"), QStringLiteral("T1"),
                                                       QStringLiteral("M1"), QStringLiteral("normal")));
    const QVBadgingReport r = QVBadgingReport::parse(QStringLiteral(
        "uses-permission: name='P1'\nuses-permission: name='P2' maxSdkVersion='3'\nuses-permission: name='P1'\n"));
    QCOMPARE(r.permissionLines(&table, permissionSwitch), expected);
    // Without a table, the output matches the switch-off form whichever way the switch is set.
    QCOMPARE(r.permissionLines(nullptr, permissionSwitch), (QStringList{"P1", "", "P2", "", "P1", ""}));
}

// Each row names a fixture APK whose real aapt output is parsed. This checks the parser against
// the tool's own formatting, including quoting, escapes and locales.
void TestBadgingReport::fixtures_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("hello") << "hello.apk"
                           << QVariantMap{{"packageName", "com.example.hello"}, {"versionCode", "7"},
                                          {"versionName", "2.1"}, {"buildVersion", "10.0.0"},
                                          {"sdkVersion", "21"}, {"targetSDK", "29"},
                                          {"activityName", "com.example.hello.MainActivity"},
                                          {"labels", QStringList{"=Hello", "de=Hallo"}},
                                          {"icons", QStringList{"160=res/mipmap-mdpi-v4/ic_launcher.png",
                                                                "240=res/mipmap-hdpi-v4/ic_launcher.png"}},
                                          {"permissions", QStringList{"android.permission.INTERNET",
                                                                      "android.permission.CAMERA"}}};
    QTest::newRow("labels") << "labels.apk"
                            << QVariantMap{{"packageName", "com.example.labels"}, {"versionCode", "12"},
                                           {"versionName", "3.0 'beta'"}, {"buildVersion", "10.0.0"},
                                           {"appName", "Tom's a:'b \\ \"q\"\nline2"},
                                           {"labels", QStringList{"=Tom's a:'b \\ \"q\"\nline2", "fr=L'appli",
                                                                  QStringLiteral("zh-CN=\u4f60\u597d")}},
                                           {"activityName", "com.example.labels.Main"}};
    QTest::newRow("single icon") << "single_icon.apk"
                                 << QVariantMap{{"packageName", "com.example.single"}, {"appName", "Single"},
                                                {"icons", QStringList{"160=res/mipmap-mdpi-v4/ic_launcher.png"}}};
    QTest::newRow("adaptive icon") << "adaptive.apk"
                                   << QVariantMap{{"sdkVersion", "26"}, {"targetSDK", "30"},
                                                  {"icons", QStringList{"160=res/mipmap-anydpi-v26/ic_launcher.xml",
                                                                        "240=res/mipmap-anydpi-v26/ic_launcher.xml",
                                                                        "480=res/mipmap-anydpi-v26/ic_launcher.xml",
                                                                        "65534=res/mipmap-anydpi-v26/ic_launcher.xml"}}};
    QTest::newRow("no launchable activity") << "no_activity.apk"
                                            << QVariantMap{{"packageName", "com.example.service"}, {"activityName", ""},
                                                           {"appName", "Background"}, {"icons", QStringList()},
                                                           {"permissions", QStringList()}};
    QTest::newRow("permissions") << "permissions.apk"
                                 << QVariantMap{{"permissions", QStringList{"android.permission.WRITE_EXTERNAL_STORAGE",
                                                                            "android.permission.ACCESS_FINE_LOCATION",
                                                                            "com.example.perms.PRIVATE",
                                                                            "android.permission.READ_EXTERNAL_STORAGE"}},
                                                {"activityName", "com.example.perms.Main"}};
    // A file that is not an APK must yield only empty fields, whatever the tool prints for it.
    QTest::newRow("not an APK") << "not-an-apk.apk" << allEmpty();
}

// Runs aapt through the shell and parses its standard output. Rows are fully checked only where
// aapt and the fixtures are present in the resources.
void TestBadgingReport::fixtures()
{
    QFETCH(QString, apk);
    QFETCH(QVariantMap, expected);
    // Both the tool path and the fixture path are wrapped in single quotes, so blanks in either
    // survive the shell.
    const TestSupport::ShellResult run = TestSupport::sh(
        QStringLiteral("'%1' dump badging '%2'").arg(aapt(), TestSupport::fixture(apk)));
    // The tool's output is decoded as UTF-8 so non-Latin labels compare correctly.
    const QVBadgingReport r = QVBadgingReport::parse(QString::fromUtf8(run.out));
    compareValues(r, expected);
    // Only the non-APK fixture may produce a report that reports itself empty; every real APK must
    // not.
    QCOMPARE(r.isEmpty(), apk == u"not-an-apk.apk");
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestBadgingReport)
#include "tst_badging_report.moc"
