// Decode → Build → Finish on an app made the way current build tools make one, through
// apkdesk-cli and the real apktool, aapt2, zipalign and apksigner.
#include "common/test_support.h"

#include <QtEndian>
#include <QtTest>

class TestCliRoundTrip : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decodeBuildFinishVerify();
    void oldAaptFailsAndSaysSo();
    void failedDecodeRemovesOnlyItsOwnFolder_data();
    void failedDecodeRemovesOnlyItsOwnFolder();
    void frameworkInstallReplacesTheLinkNotItsTarget();

private:
    TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", m_res} + args);
        if (!p.waitForFinished(540000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // The decoded fixture, made once for the tests that build it.
    QString decoded();

    QTemporaryDir m_tmp;
    const QString m_res = TestSupport::resourcesDir();
    QString m_decoded;
};

void TestCliRoundTrip::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(QFile::exists(TestSupport::fixture("modern.apk")));
    // The fixture is what the old aapt cannot rebuild: anim is numbered before attr.
    const auto table = TestSupport::sh("aapt2 dump resources '" + TestSupport::fixture("modern.apk") + "'");
    QVERIFY2(table.out.indexOf("type anim id=01") >= 0 && table.out.indexOf("type attr id=02") >= 0,
             table.out.constData());
}

QString TestCliRoundTrip::decoded()
{
    if (!m_decoded.isEmpty())
        return m_decoded;
    const QString apk = m_tmp.path() + "/modern.apk";
    if (!QFile::copy(TestSupport::fixture("modern.apk"), apk))
        return QString();
    const auto r = cli({"run", "func1", apk});
    if (r.exitCode != 0 || !QFile::exists(m_tmp.path() + "/modern-O/apktool.yml")) {
        qWarning() << r.out << r.err;
        return QString();
    }
    m_decoded = m_tmp.path() + "/modern-O";
    return m_decoded;
}

void TestCliRoundTrip::decodeBuildFinishVerify()
{
    const QString project = decoded();
    QVERIFY(!project.isEmpty());

    const auto build = cli({"run", "func2", project});
    QVERIFY2(build.exitCode == 0, QByteArray(build.out + build.err).constData());
    // aapt2 by default, <queries> a warning, and the log says which framework was linked.
    QVERIFY(build.out.contains("building resources with aapt2"));
    QVERIFY2(build.out.contains("warn: unexpected element <queries> found in <manifest>"), build.out.constData());
    QVERIFY(build.out.contains("compileSdk 29"));
    QVERIFY(build.err.isEmpty());
    const QString rebuilt = m_tmp.path() + "/modern-O-R.apk";
    QVERIFY(QFile::exists(rebuilt));
    const auto manifest = TestSupport::sh("aapt2 dump xmltree --file AndroidManifest.xml '" + rebuilt + "'");
    QVERIFY2(manifest.out.contains("E: queries"), manifest.out.constData());

    const auto finish = cli({"finish", rebuilt});
    QVERIFY2(finish.exitCode == 0, QByteArray(finish.out + finish.err).constData());
    const QString finished = m_tmp.path() + "/modern-O-R-F.apk";
    const auto verify = TestSupport::sh("apksigner verify -v '" + finished + "'");
    QVERIFY2(verify.exitCode == 0, QByteArray(verify.out + verify.err).constData());
    QVERIFY(verify.out.contains("Verified using v2 scheme (APK Signature Scheme v2): true"));
}

void TestCliRoundTrip::oldAaptFailsAndSaysSo()
{
    const QString project = decoded();
    QVERIFY(!project.isEmpty());
    const QString target = m_tmp.path() + "/old-aapt.apk";
    const auto build = cli({"run", "func2", project, target, "--aapt", "1"});
    QVERIFY(build.exitCode != 0);
    QVERIFY(build.out.contains("building resources with aapt (the aapt setting is 1)"));
    QVERIFY2(build.out.contains("First type is not attr!"), build.out.constData());
    // The explanation offers the other aapt.
    QVERIFY2(build.err.contains("number resource types alphabetically"), build.err.constData());
    QVERIFY(build.err.contains("--aapt 2"));
    QVERIFY(!QFile::exists(target));

    const auto wrong = cli({"run", "func2", project, target, "--aapt", "3"});
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY(wrong.err.contains("--aapt takes 1 or 2"));
}

void TestCliRoundTrip::failedDecodeRemovesOnlyItsOwnFolder_data()
{
    QTest::addColumn<bool>("folderBefore");
    QTest::newRow("folder made by the run") << false;
    QTest::newRow("folder there before") << true;
}

void TestCliRoundTrip::failedDecodeRemovesOnlyItsOwnFolder()
{
    QFETCH(bool, folderBefore);
    // A test-only APK: a resource table with no package, as instrumentation APKs have.
    const QString name = folderBefore ? "before" : "fresh";
    const QString apk = m_tmp.path() + "/" + name + ".apk";
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    QFile::setPermissions(apk, QFile::permissions(apk) | QFileDevice::WriteOwner);
    QByteArray table(40, '\0');
    const auto put16 = [&table](int at, quint16 v) { qToLittleEndian(v, table.data() + at); };
    const auto put32 = [&table](int at, quint32 v) { qToLittleEndian(v, table.data() + at); };
    // The table's header, no package; then an empty UTF-8 string pool.
    put16(0, 0x0002);
    put16(2, 12);
    put32(4, 40);
    put16(12, 0x0001);
    put16(14, 28);
    put32(16, 28);
    put32(28, 0x100);
    put32(32, 28);
    QVERIFY(TestSupport::zipMembers(apk, {{"resources.arsc", table}}, m_tmp.path() + "/" + name + "-work"));

    const QString folder = m_tmp.path() + "/" + name + "-O";
    if (folderBefore)
        QVERIFY(QDir().mkpath(folder));
    // An empty folder there before is the user's to replace; --replace says so.
    const auto r = cli(folderBefore ? QStringList{"run", "func1", apk, "--replace"} : QStringList{"run", "func1", apk});
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.out.contains("arsc files with zero packages or no arsc file found"), r.out.constData());
    QVERIFY2(r.err.contains("no resource table of its own"), r.err.constData());
    QCOMPARE(QFileInfo::exists(folder), folderBefore);
    QCOMPARE(r.out.contains("which this failed decode had begun"), !folderBefore);
}

void TestCliRoundTrip::frameworkInstallReplacesTheLinkNotItsTarget()
{
    // As a fresh set-up has it: 1.apk is a link to a framework that is not the user's to
    // change (here a copy standing in for Debian's, so that a fault cannot harm the system).
    const QString data = m_tmp.path() + "/data";
    const QString folder = data + "/apktool/framework";
    QVERIFY(QDir().mkpath(folder));
    const QString system = m_tmp.path() + "/system-framework.apk";
    QVERIFY(QFile::copy("/usr/share/android-framework-res/framework-res.apk", system));
    QVERIFY(QFile::link(system, folder + "/1.apk"));
    const QByteArray before = TestSupport::sh("sha256sum '" + system + "'").out;
    // The framework the user has: another copy.
    const QString mine = m_tmp.path() + "/framework-res.apk";
    QVERIFY(QFile::copy("/usr/share/android-framework-res/framework-res.apk", mine));

    const auto r = TestSupport::sh("XDG_DATA_HOME='" + data + "' java -jar '" + m_res + "/apktool.jar' if '" + mine + "'");
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    QVERIFY2(r.out.contains(QByteArray("framework installed as " + folder.toUtf8() + "/1.apk")), r.out.constData());
    QVERIFY(!QFileInfo(folder + "/1.apk").isSymLink());
    QCOMPARE(TestSupport::sh("sha256sum '" + system + "'").out, before);
    // No staging folder is left behind.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"1.apk"});
}

QTEST_GUILESS_MAIN(TestCliRoundTrip)
#include "tst_cli_round_trip.moc"
