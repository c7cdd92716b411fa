/*
 * Compares the in-process manifest reader with the aapt shipped in the resources directory, then
 * checks manifest facts that aapt's badging output does not carry. equalsAapt_data collects the
 * fixture APKs; equalsAapt runs aapt dump badging on each one and compares its parsed report with
 * the one built from QVApkManifest::badging(), field by field. The remaining slots read named
 * fixtures through manifestOf and compare components, flags, permissions and parse errors with
 * fixed expectations.
 */
#include "apk/apk_manifest.h"
#include "apk/zip_archive.h"
#include "common/test_support.h"
#include "inspector/badging_report.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

// The badging values read in-process against what the real aapt reports for the same APK,
// field by field, over every fixture the tests build; then what aapt does not say: the
// components, what exports and guards them, and switches written as references.
class TestNativeBadging : public QObject
{
    Q_OBJECT
private slots:
    void equalsAapt_data();
    void equalsAapt();
    void components();
    void referencedFlags();
    void permissionDetails();
    void refusesWhatIsNoManifest_data();
    void refusesWhatIsNoManifest();

private:
    // Opens and reads in one step; on failure it only warns and still returns the manifest, so
    // callers check error() themselves.
    static QVApkManifest manifestOf(const QString &apk)
    {
        QVZipArchive zip;
        QVApkManifest m;
        // A failed open skips read by short-circuit, so the warning then shows the archive's error
        // next to an empty manifest error.
        if (!zip.open(apk) || !m.read(zip))
            qWarning("%s: %s / %s", qPrintable(apk), qPrintable(zip.error()), qPrintable(m.error()));
        return m;
    }
};

namespace {

// Flattens the labels into locale=label strings so that QCOMPARE shows which entry differs.
QStringList labelTexts(const QVBadgingReport &r)
{
    QStringList out;
    for (const auto &l : r.labels())
        out << l.locale + u'=' + l.label;
    return out;
}

// The icons in the same way, as density=path strings.
QStringList iconTexts(const QVBadgingReport &r)
{
    QStringList out;
    for (const auto &i : r.icons())
        out << i.density + u'=' + i.path;
    return out;
}

// One string per permission with its name, max SDK and an implied marker, e.g.
// android.permission.BLUETOOTH max=30.
QStringList permissionTexts(const QVBadgingReport &r)
{
    QStringList out;
    for (const auto &p : r.permissionDetails())
        out << QStringLiteral("%1 max=%2%3").arg(p.name).arg(p.maxSdkVersion).arg(p.implied ? " implied" : "");
    return out;
}

} // namespace

void TestNativeBadging::equalsAapt_data()
{
    QTest::addColumn<QString>("apk");
    const QDir fixtures(TestSupport::fixturesDir());
    QDirIterator it(fixtures.path(), {QStringLiteral("*.apk")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList apks;
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths relative to the fixtures root decide the exclusions and become the row names.
        const QString name = fixtures.relativeFilePath(path);
        // work/ holds the build's intermediate files; signatures/ holds tampered copies;
        // code-only/ holds APKs without resources of their own, on which aapt reports nothing.
        if (!name.startsWith(u"work/") && !name.startsWith(u"signatures/") && !name.startsWith(u"code-only/")
            && name != u"not-an-apk.apk")
            apks << path;
    }
    // Sorted so the row order does not depend on the directory iterator.
    apks.sort();
    // At least nine fixtures must be found, so a missing or half-built fixture tree fails instead
    // of passing with few rows.
    QVERIFY2(apks.size() >= 9, qPrintable(apks.join(u' ')));
    for (const QString &apk : std::as_const(apks))
        QTest::newRow(qPrintable(fixtures.relativeFilePath(apk))) << apk;
}

void TestNativeBadging::equalsAapt()
{
    QFETCH(QString, apk);
    QProcess aapt;
    // aapt comes from the resources directory, not from PATH, and gets up to two minutes per APK.
    aapt.start(TestSupport::resourcesDir() + "/aapt", {"dump", "badging", apk});
    QVERIFY(aapt.waitForFinished(120000));
    QCOMPARE(aapt.exitCode(), 0);
    const QVBadgingReport expected = QVBadgingReport::parse(QString::fromUtf8(aapt.readAllStandardOutput()));
    // An empty expected report would let a native reader that also finds nothing pass.
    QVERIFY(!expected.isEmpty());

    const QVApkManifest manifest = manifestOf(apk);
    // manifestOf only warns, so the reader's error is checked here.
    QVERIFY2(manifest.error().isEmpty(), qPrintable(manifest.error()));
    // The native values go into the same QVBadgingReport type that aapt's text is parsed into, so
    // each accessor compares like with like.
    const QVBadgingReport native = QVBadgingReport::fromManifest(manifest.badging());

    QCOMPARE(native.packageName(), expected.packageName());
    QCOMPARE(native.versionCode(), expected.versionCode());
    QCOMPARE(native.versionName(), expected.versionName());
    QCOMPARE(native.buildVersion(), expected.buildVersion());
    QCOMPARE(native.sdkVersion(), expected.sdkVersion());
    QCOMPARE(native.targetSDK(), expected.targetSDK());
    QCOMPARE(native.activityName(), expected.activityName());
    QCOMPARE(native.applicationLabel(), expected.applicationLabel());
    QCOMPARE(native.appName(), expected.appName());
    QCOMPARE(labelTexts(native), labelTexts(expected));
    QCOMPARE(iconTexts(native), iconTexts(expected));
    QCOMPARE(native.selectedIcon(), expected.selectedIcon());
    QCOMPARE(native.permissions(), expected.permissions());
    QCOMPARE(permissionTexts(native), permissionTexts(expected));
    QCOMPARE(native.compileSdkVersion(), expected.compileSdkVersion());
}

void TestNativeBadging::components()
{
    const QList<QVApkManifest::Component> got = manifestOf(TestSupport::fixture("components.apk")).components();
    QStringList rows;
    // One row per component; a false exportedExplicit appends (implied) to the exported value.
    for (const QVApkManifest::Component &c : got)
        rows << QStringLiteral("%1 %2 exported=%3%4 permission=%5 read=%6 write=%7 target=%8 actions=%9")
                    .arg(c.kind, c.name)
                    .arg(c.exported)
                    .arg(c.exportedExplicit ? "" : " (implied)")
                    .arg(c.permission, c.readPermission, c.writePermission, c.targetActivity, c.actions.join(u','));
    const QString p = QStringLiteral("com.example.components");
    const QStringList expected{
        "activity " + p + ".Main exported=1 permission= read= write= target= actions=android.intent.action.MAIN",
        "activity " + p + ".Hidden exported=0 (implied) permission=" + p + ".READ_NOTES read= write= target= actions=",
        // An alias is guarded by its target's permission.
        "activity-alias " + p + ".Shortcut exported=1 permission=" + p + ".READ_NOTES read= write= target=" + p
            + ".Hidden actions=android.intent.action.VIEW",
        // Target SDK 30: the intent filter exports the receiver, each action listed once.
        "receiver " + p + ".Boot exported=1 (implied) permission= read= write= target= "
            "actions=android.intent.action.BOOT_COMPLETED,android.intent.action.MY_PACKAGE_REPLACED",
        "service " + p + ".Sync exported=0 permission= read= write= target= actions=android.content.SyncAdapter",
        "provider " + p + ".Notes exported=1 permission=" + p
            + ".READ_NOTES read= write=android.permission.WRITE_SECURE_SETTINGS target= actions=",
    };
    // Comparing whole lists also fixes the order in which the reader returns the components.
    QCOMPARE(rows, expected);
}

void TestNativeBadging::referencedFlags()
{
    // android:debuggable="@bool/dbg" (true); android:allowBackup="@bool/backup", true by
    // default but false from API 26, which the device of every SDK level picks.
    const QVApkManifest::Flags f = manifestOf(TestSupport::fixture("components.apk")).flags();
    // std::optional: a value means the attribute was set, here through a resource reference; empty
    // means absent, as with testOnly.
    QCOMPARE(f.debuggable, std::optional<bool>(true));
    QCOMPARE(f.allowBackup, std::optional<bool>(false));
    QCOMPARE(f.testOnly, std::optional<bool>());
    // A second fixture with the flags written as literal values.
    const QVApkManifest::Flags plain = manifestOf(TestSupport::fixture("flags.apk")).flags();
    QCOMPARE(plain.debuggable, std::optional<bool>(true));
    QCOMPARE(plain.testOnly, std::optional<bool>(true));
    QCOMPARE(plain.usesCleartextTraffic, std::optional<bool>(false));
    // extractNativeLibs is not set in flags.apk, so it stays empty.
    QCOMPARE(plain.extractNativeLibs, std::optional<bool>());
}

void TestNativeBadging::permissionDetails()
{
    const QVApkManifest m = manifestOf(TestSupport::fixture("components.apk"));
    const QVApkManifest::Badging b = m.badging();
    QStringList rows;
    // Each permission as its name, max SDK (-1 where none is given), an sdk23 marker and any
    // implied reason.
    for (const QVApkManifest::Permission &p : b.permissions)
        rows << QStringLiteral("%1 %2%3%4").arg(p.name).arg(p.maxSdkVersion).arg(p.sdk23 ? " sdk23" : "")
                    .arg(p.implied ? " implied: " + p.impliedReason : QString());
    QCOMPARE(rows, (QStringList{"android.permission.WRITE_EXTERNAL_STORAGE -1",
                                "android.permission.BLUETOOTH 30",
                                "android.permission.CAMERA -1 sdk23",
                                "android.permission.READ_EXTERNAL_STORAGE -1 implied: requested WRITE_EXTERNAL_STORAGE"}));
    // versionName="@string/version" resolves; the label has its French translation.
    QCOMPARE(b.versionName, "4.2");
    QCOMPARE(b.labels.size(), 2);
    QCOMPARE(b.labels.at(1).locale, "fr");
    QCOMPARE(b.labels.at(1).label, "Composants");
    // Accepts 0; any other compile SDK must be 28 or more.
    QVERIFY(b.compileSdkVersion == 0 || b.compileSdkVersion >= 28);
}

void TestNativeBadging::refusesWhatIsNoManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("reason");
    // Each of the three inputs must fail at the same first check, whatever else is wrong with it.
    QTest::newRow("empty") << QByteArray() << "not a binary XML document";
    QTest::newRow("text XML") << QByteArray("<?xml version=\"1.0\"?><manifest/>") << "not a binary XML document";
    // Four bytes shaped like the binary XML header with nothing after them still count as not
    // binary XML.
    QTest::newRow("truncated header") << QByteArray::fromHex("03000800") << "not a binary XML document";
}

void TestNativeBadging::refusesWhatIsNoManifest()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, reason);
    QVApkManifest m;
    // The second buffer is passed empty; only the first one is under test.
    QVERIFY(!m.parse(manifest, QByteArray()));
    QVERIFY2(m.error().contains(reason), qPrintable(m.error()));
}

QTEST_GUILESS_MAIN(TestNativeBadging)
#include "tst_native_badging.moc"
