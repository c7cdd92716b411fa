// Decode → Build → Finish on an app made the way current build tools make one, through
// apkdesk-cli and the real apktool, aapt2, zipalign and apksigner.
#include "common/test_support.h"

#include <QtEndian>
#include <QtTest>

#include <csignal>

class TestCliRoundTrip : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decodeBuildFinishVerify();
    void oldAaptFailsAndSaysSo();
    void buildNeverAsksTheAaptForItsVersion();
    void codeOnlyRoundTrip_data();
    void codeOnlyRoundTrip();
    void failedDecodeLeavesNoFolder_data();
    void failedDecodeLeavesNoFolder();
    void stoppedDecodeNeverShowsItsFolder();
    void buildOfStaleFolderIsExplained();
    void finishReplacesOnlyWhenAsked();
    void frameworkInstallReplacesTheLinkNotItsTarget();

private:
    TestSupport::ShellResult cli(const QStringList &args, const QString &resources = QString())
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli",
                QStringList{"--resources", resources.isEmpty() ? m_res : resources} + args);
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

void TestCliRoundTrip::buildNeverAsksTheAaptForItsVersion()
{
    // Debian's apktool asks an aapt named with -a for its version first, and that call
    // always costs it 15 s. The aapt2 front of a copy of the resource folder notes how it
    // is called, then does its work.
    const QString project = decoded();
    QVERIFY(!project.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString res = dir.path() + "/resources";
    QVERIFY(QDir().mkpath(res));
    for (const QFileInfo &file : QDir(m_res).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (file.fileName() != u"jvm")
            QVERIFY(TestSupport::sh("cp -a '" + file.filePath() + "' '" + res + "/'").exitCode == 0);
    }
    const QString calls = dir.path() + "/front-calls";
    QFile front(res + "/aapt2-front.sh");
    QVERIFY(front.open(QIODevice::WriteOnly | QIODevice::Truncate));
    front.write("#!/bin/sh\necho \"$1\" >> '" + calls.toUtf8() + "'\nexec sh '" + m_res.toUtf8()
                + "/aapt2-front.sh' \"$@\"\n");
    front.close();
    QVERIFY(front.setPermissions(front.permissions() | QFileDevice::ExeOwner));

    const QString target = dir.path() + "/built.apk";
    const auto build = cli({"run", "func2", project, target}, res);
    QVERIFY2(build.exitCode == 0, QByteArray(build.out + build.err).constData());
    QFile called(calls);
    QVERIFY(called.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = called.readAll().split('\n');
    QVERIFY2(lines.contains("compile") && lines.contains("link"), calls.toUtf8().constData());
    QVERIFY(!lines.contains("version"));
}

void TestCliRoundTrip::codeOnlyRoundTrip_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("chosen");   // --code-only given
    QTest::addColumn<QString>("note");  // what the log says before apktool's output
    QTest::addColumn<bool>("hasTable"); // resources.arsc in the input, and so in the result
    // Helper and instrumentation APKs: apktool stops on their resources otherwise.
    QTest::newRow("no resources.arsc") << "code-only/no-table.apk" << false
                                       << "has no resource table of its own (no resources.arsc): decoding its code only"
                                       << false;
    QTest::newRow("table without a package") << "code-only/empty-table.apk" << false
                                             << "resources.arsc holds no package: decoding its code only" << true;
    // Any APK, when only smali is to be edited.
    QTest::newRow("chosen") << "hello.apk" << true << "decoding the code only, as chosen" << true;
}

void TestCliRoundTrip::codeOnlyRoundTrip()
{
    QFETCH(QString, fixture);
    QFETCH(bool, chosen);
    QFETCH(QString, note);
    QFETCH(bool, hasTable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString apk = dir.path() + "/app.apk";
    QVERIFY(QFile::copy(TestSupport::fixture(fixture), apk));

    QStringList decode{"run", "func1", apk};
    if (chosen)
        decode << "--code-only";
    const auto d = cli(decode);
    QVERIFY2(d.exitCode == 0, QByteArray(d.out + d.err).constData());
    // One line says so, before apktool's own output.
    QCOMPARE(d.out.count("decoding its code only") + d.out.count("decoding the code only"), 1);
    QVERIFY2(d.out.contains(note.toUtf8()), d.out.constData());
    QVERIFY(d.out.indexOf(note.toUtf8()) < d.out.indexOf("I: Using Apktool"));
    const QString project = dir.path() + "/app-O";
    QVERIFY(QFile::exists(project + "/apktool.yml"));
    QVERIFY(QFile::exists(project + "/smali/com/example/hello/MainActivity.smali"));
    // The resources as they were: no XML made of them, the table kept raw.
    QVERIFY(!QFile::exists(project + "/res/values/strings.xml"));
    QCOMPARE(QFile::exists(project + "/resources.arsc"), hasTable);

    const auto b = cli({"run", "func2", project});
    QVERIFY2(b.exitCode == 0, QByteArray(b.out + b.err).constData());
    const QString rebuilt = dir.path() + "/app-O-R.apk";
    const auto f = cli({"finish", rebuilt});
    QVERIFY2(f.exitCode == 0, QByteArray(f.out + f.err).constData());
    const QString finished = dir.path() + "/app-O-R-F.apk";
    const auto verify = TestSupport::sh("apksigner verify -v '" + finished + "'");
    QVERIFY2(verify.exitCode == 0, QByteArray(verify.out + verify.err).constData());
    // The code and the table come through the round trip.
    const auto members = TestSupport::sh("unzip -Z1 '" + finished + "'");
    QVERIFY(members.out.contains("classes.dex"));
    QCOMPARE(members.out.contains("resources.arsc"), hasTable);
}

void TestCliRoundTrip::failedDecodeLeavesNoFolder_data()
{
    QTest::addColumn<bool>("folderBefore");
    QTest::newRow("no folder before") << false;
    QTest::newRow("a project there before") << true;
}

void TestCliRoundTrip::failedDecodeLeavesNoFolder()
{
    QFETCH(bool, folderBefore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString apk = dir.path() + "/broken.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("not-an-apk.apk"), apk));
    const QString folder = dir.path() + "/broken-O";
    if (folderBefore) {
        QVERIFY(QDir().mkpath(folder + "/smali"));
        QFile edited(folder + "/smali/Edited.smali");
        QVERIFY(edited.open(QIODevice::WriteOnly));
        edited.write(".class public LEdited;\n");
    }
    const auto r = cli(folderBefore ? QStringList{"run", "func1", apk, "--replace"} : QStringList{"run", "func1", apk});
    QVERIFY(r.exitCode != 0);
    // The decode wrote into a folder beside the target, which goes with the failure: a
    // project that was there stays as it was, edits included.
    QCOMPARE(QFileInfo::exists(folder), folderBefore);
    QCOMPARE(QFileInfo::exists(folder + "/smali/Edited.smali"), folderBefore);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             folderBefore ? QStringList({"broken-O", "broken.apk"}) : QStringList{"broken.apk"});
}

void TestCliRoundTrip::stoppedDecodeNeverShowsItsFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString apk = dir.path() + "/many.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("stop/many-classes.apk"), apk));
    const QString folder = dir.path() + "/many-O";
    const QString staging = dir.path() + "/.many-O.apkdesk-decoding";
    QProcess p;
    p.start(TestSupport::binDir() + "/apkdesk-cli", {"--resources", m_res, "run", "func1", apk});
    QVERIFY(p.waitForStarted());
    // Stopped once baksmali writes smali, with thousands of classes still to go.
    QDeadlineTimer writing(240000);
    while (!QFileInfo::exists(staging + "/smali/com/example/many") && !writing.hasExpired()
           && p.state() == QProcess::Running) {
        QVERIFY(!QFileInfo::exists(folder));
        QTest::qWait(5);
    }
    QVERIFY2(QFileInfo::exists(staging + "/smali/com/example/many"), p.readAllStandardOutput().constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    // No folder under the target's name at any moment of the stop, nor anything after it.
    while (p.state() == QProcess::Running) {
        QVERIFY(!QFileInfo::exists(folder));
        p.waitForFinished(5);
    }
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!QFileInfo::exists(staging));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"many.apk"});
    QVERIFY(!p.readAllStandardOutput().contains("could not remove"));
}

void TestCliRoundTrip::buildOfStaleFolderIsExplained()
{
    // What a decode stopped by an older APK Desk left: code, and no apktool.yml.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stale = dir.path() + "/stale-O";
    QVERIFY(QDir().mkpath(stale + "/smali/com/example"));
    const auto r = cli({"run", "func2", stale});
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.out.contains("PathNotExist: apktool.yml"), r.out.constData());
    QVERIFY2(r.err.contains("no complete decoded project"), r.err.constData());
    QVERIFY(r.err.contains("Decode the APK again"));
}

void TestCliRoundTrip::finishReplacesOnlyWhenAsked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString apk = dir.path() + "/hello.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    const QString target = dir.path() + "/hello-F.apk";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the user's file");
    old.close();
    // As run: the target stays, and the message says what would be lost.
    const auto kept = cli({"finish", apk});
    QCOMPARE(kept.exitCode, 2);
    QVERIFY2(kept.err.contains("already exists") && kept.err.contains("--replace"), kept.err.constData());
    QVERIFY(kept.out.isEmpty());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the user's file"));
    old.close();
    const auto run = cli({"run", "func4", apk, target});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("already exists") && run.err.contains("--replace"));

    const auto replaced = cli({"finish", apk, "--replace"});
    QVERIFY2(replaced.exitCode == 0, QByteArray(replaced.out + replaced.err).constData());
    const auto verify = TestSupport::sh("apksigner verify '" + target + "'");
    QVERIFY2(verify.exitCode == 0, QByteArray(verify.out + verify.err).constData());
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
