#include "common/test_support.h"

#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "text/shell_word.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

bool s_processWarning = false;
QtMessageHandler s_previousHandler = nullptr;

// A QProcess destroyed while its program runs is a test bug, not noise.
void failOnProcessWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1StringView("QProcess: Destroyed while process")))
        s_processWarning = true;
    s_previousHandler(type, context, message);
}

} // namespace

// `apkdesk-cli run`: the console's run with standard output as the log, against the real tools.
class TestCliRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void zipalignStreamsFramedByMarkers();
    void failingToolStatusComesThrough();
    void stopSignalsStopTheRun_data();
    void stopSignalsStopTheRun();
    void goneReaderStopsTheRun();
    void runsOnASmallStack();
    void missingToolsDoNotRun_data();
    void missingToolsDoNotRun();
    void failedOutputIsAnError();
    void zipalignRefusesV2SignedApks_data();
    void zipalignRefusesV2SignedApks();
    void outputThatNoLongerVerifiesFails();
    void refusesWhatTheConsoleRefuses_data();
    void refusesWhatTheConsoleRefuses();
    void replaceReplaces();
    void anOutputThatIsAnInputIsRefused_data();
    void anOutputThatIsAnInputIsRefused();
    void namesReachTheTerminalEscaped_data();
    void namesReachTheTerminalEscaped();
    void passwordOnTheCommandLineIsAUsageError_data();
    void passwordOnTheCommandLineIsAUsageError();

private:
    TestSupport::ShellResult cli(const QString &resources, const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", resources} + args);
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // A resource folder whose zipalign is the given shell script.
    QString scriptedToolFolder(const QString &name, const QByteArray &script)
    {
        const QString res = m_tmp.path() + "/" + name;
        TestSupport::fakeResourceFolder(res);
        QFile file(res + "/zipalign");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write("#!/bin/sh\n" + script);
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return res;
    }
    QString framed(const QString &echoed, const QString &output) const
    {
        const QString start = QVWraskUtils::splitStartTag();
        return start + echoed + start + output + QVWraskUtils::splitEndTag();
    }

    QTemporaryDir m_tmp;
    QString m_apk; // a real APK that the scripted tools never change
    const QString m_res = TestSupport::resourcesDir();
};

void TestCliRun::initTestCase()
{
    s_previousHandler = qInstallMessageHandler(failOnProcessWarnings);
    QVERIFY(m_tmp.isValid());
    QVERIFY(QFile::exists(TestSupport::fixture("hello.apk")));
    m_apk = m_tmp.path() + "/b.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), m_apk));
}

void TestCliRun::cleanup()
{
    QVERIFY(!s_processWarning);
}

void TestCliRun::zipalignStreamsFramedByMarkers()
{
    const QString apk = m_tmp.path() + "/my app's.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    const auto echoed = cli(m_res, {"command", "func4", apk, "--echo"});
    QCOMPARE(echoed.exitCode, 0);

    const auto r = cli(m_res, {"run", "func4", apk});
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY(QFile::exists(m_tmp.path() + "/my app's-Z.apk"));

    // What zipalign itself prints for the same line, run straight through the shell.
    const auto line = cli(m_res, {"command", "func4", apk});
    const auto direct = TestSupport::sh(QString::fromUtf8(line.out.chopped(1)));
    QCOMPARE(direct.exitCode, 0);
    QVERIFY(direct.out.contains("Verification succes"));
    QCOMPARE(out, framed(QString::fromUtf8(echoed.out.chopped(1)), QString::fromUtf8(direct.out)));
}

void TestCliRun::failingToolStatusComesThrough()
{
    const QString apk = m_tmp.path() + "/not a zip.apk";
    {
        QFile f(apk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no zip archive here\n");
    }
    const auto r = cli(m_res, {"run", "func4", apk});
    const auto line = cli(m_res, {"command", "func4", apk});
    const auto direct = TestSupport::sh(QString::fromUtf8(line.out.chopped(1)));
    QVERIFY(direct.exitCode != 0);
    QCOMPARE(r.exitCode, direct.exitCode);
    QVERIFY2(r.out.contains("Unable to open"), r.out.constData());
    QVERIFY(QString::fromUtf8(r.out).endsWith(QVWraskUtils::splitEndTag()));
}

void TestCliRun::stopSignalsStopTheRun_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
}

void TestCliRun::stopSignalsStopTheRun()
{
    QFETCH(int, signal);
    // A zipalign that starts a helper and waits for it forever.
    const QString res = scriptedToolFolder(QStringLiteral("res-%1").arg(signal),
                                           "sleep 1000 &\necho \"pids $$ $!\"\nwait\n");
    QVERIFY(!res.isEmpty());

    QProcess p;
    p.start(TestSupport::binDir() + "/apkdesk-cli", {"--resources", res, "run", "func4", m_apk});
    QByteArray out;
    const QRegularExpression re(QStringLiteral("pids (\\d+) (\\d+)\n"));
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor([&] {
        out += p.readAllStandardOutput();
        match = re.match(QString::fromUtf8(out));
        return match.hasMatch() || p.state() == QProcess::NotRunning;
    }, 60000));
    QVERIFY2(match.hasMatch(), out.constData());
    const qint64 toolPid = match.captured(1).toLongLong();
    const qint64 helperPid = match.captured(2).toLongLong();
    QVERIFY(!TestSupport::processGone(helperPid));

    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() > 128, qPrintable(QString::number(p.exitCode())));
    QVERIFY(QString::fromUtf8(out).endsWith(match.captured(0) + QVWraskUtils::splitEndTag()));
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(toolPid), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(helperPid), 10000);
}

void TestCliRun::goneReaderStopsTheRun()
{
    // `apkdesk-cli run … | sed '/ready/q'`: the reader quits while the tool goes on
    // writing; the tool and its helper must not outlive the front end.
    const QString pidFile = m_tmp.path() + "/reader-pids";
    const QString res = scriptedToolFolder(
        QStringLiteral("res-reader"),
        "sleep 1000 &\necho \"$$ $!\" > '" + pidFile.toUtf8() + "'\necho ready\n"
        "while :; do echo tick; sleep 0.1; done\n");
    QVERIFY(!res.isEmpty());
    const auto pipeline = TestSupport::sh(QStringLiteral("'%1/apkdesk-cli' --resources '%2' run func4 '%3' | sed '/ready/q'")
                                              .arg(TestSupport::binDir(), res, m_apk),
                                          120000);
    QCOMPARE(pipeline.exitCode, 0);
    QVERIFY2(pipeline.out.endsWith("ready\n"), pipeline.out.constData());
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = f.readAll().trimmed().split(' ');
    QCOMPARE(pids.size(), 2);
    for (const QByteArray &pid : pids)
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(pid.toLongLong()), 10000);
}

void TestCliRun::runsOnASmallStack()
{
    if (TestSupport::kThreadSanitizer)
        QSKIP("the thread sanitizer's larger frames do not fit the small stack");
    // Threads get the stack size limit as their stack: a run must fit into 256 KiB.
    const QString res = scriptedToolFolder(QStringLiteral("res-stack"), "echo small stack\n");
    QVERIFY(!res.isEmpty());
    const auto r = TestSupport::sh(QStringLiteral("ulimit -s 256 && exec '%1/apkdesk-cli' --resources '%2' run func4 '%3'")
                                       .arg(TestSupport::binDir(), res, m_apk));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QString::fromUtf8(r.out).endsWith("small stack\n" + QVWraskUtils::splitEndTag()), r.out.constData());
}

void TestCliRun::missingToolsDoNotRun_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("commandHas");
    const QString noSign = m_tmp.path() + "/no signapk";
    TestSupport::fakeResourceFolder(noSign, {"signapk.jar"});
    const QString noAlign = m_tmp.path() + "/no zipalign";
    TestSupport::fakeResourceFolder(noAlign, {"zipalign"});
    const QString noDx = m_tmp.path() + "/no dx";
    TestSupport::fakeResourceFolder(noDx, {"dx.jar"});
    const QString none = m_tmp.path() + "/nothing here";
    // Without signapk.jar the cut prefix would hand the APK itself to "java -jar".
    QTest::newRow("signapk.jar") << noSign << "func3" << "signapk.jar is missing from the resource folder " + noSign + "."
                                 << "java -jar  " + QVShellWord::quote(m_tmp.path() + "/a.apk");
    QTest::newRow("zipalign") << noAlign << "func4" << "zipalign is missing from the resource folder " + noAlign + "."
                              << " (null) -f -v 4 ";
    // No Debian package has a dex compiler: why, and what would make Class to smali work.
    QTest::newRow("dx.jar") << noDx << "func9"
                            << "dx.jar is missing from the resource folder " + noDx
            + ". Class to smali is unavailable: it needs a class-to-dex compiler, and Debian 12 packages neither dx nor "
              "d8. Put Android's dx.jar (from build-tools 30 or older) into the resource folder to enable it."
                            << "class2smali.sh' '(null)' ";
    QTest::newRow("no folder") << none << "func50"
                               << "aapt is missing: the resource folder " + none + " does not exist." << " (null) dump badging ";
}

void TestCliRun::missingToolsDoNotRun()
{
    QFETCH(QString, folder);
    QFETCH(QString, key);
    QFETCH(QString, reason);
    QFETCH(QString, commandHas);
    const QString apk = m_tmp.path() + "/a.apk";
    QVERIFY(QFile::exists(apk) || QFile::copy(TestSupport::fixture("hello.apk"), apk));
    const auto r = cli(folder, {"run", key, apk});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(QString::fromUtf8(r.err), "apkdesk-cli: Not started: " + reason + "\n");
    // The command line itself is still what the function table makes of it.
    const auto line = cli(folder, {"command", key, apk});
    QCOMPARE(line.exitCode, 0);
    QVERIFY2(QString::fromUtf8(line.out).contains(commandHas), line.out.constData());
}

void TestCliRun::failedOutputIsAnError()
{
    // A tool that writes more than any buffer holds, into a full device.
    const QString res = m_tmp.path() + "/chatty";
    TestSupport::fakeResourceFolder(res);
    QFile script(res + "/zipalign");
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\nseq 1 20000\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    const auto r = TestSupport::sh(QString("%1 --resources %2 run func4 %3 >/dev/full")
                                       .arg(QVShellWord::quote(TestSupport::binDir() + "/apkdesk-cli"),
                                            QVShellWord::quote(res), QVShellWord::quote(m_apk)));
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.startsWith("apkdesk-cli: cannot write standard output") && r.err.count('\n') == 1, r.err.constData());
}

void TestCliRun::zipalignRefusesV2SignedApks_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<bool>("aligned"); // as `zipalign -c 4` finds it
    QTest::addColumn<QString>("reason");
    // Aligned, then signed: zipalign would move nothing, and still drop the signing block.
    const QString dir = m_tmp.path() + "/signed-aligned";
    QDir().mkpath(dir);
    const QString res = TestSupport::resourcesDir();
    const auto made = TestSupport::sh("zipalign -f 4 " + QVShellWord::quote(TestSupport::fixture("hello.apk")) + " "
                                      + QVShellWord::quote(dir + "/aligned.apk") + " && apksigner sign --key "
                                      + QVShellWord::quote(res + "/testkey.pk8") + " --cert "
                                      + QVShellWord::quote(res + "/testkey.x509.pem") + " --out "
                                      + QVShellWord::quote(dir + "/signed.apk") + " " + QVShellWord::quote(dir + "/aligned.apk"));
    if (made.exitCode != 0)
        qWarning() << made.out << made.err;
    QTest::newRow("signed, already aligned") << dir + "/signed.apk" << true
                                             << "already aligned: there is nothing to align, and zipalign would drop that signature";
    // Signed as it came from apktool: stored images off their 4-byte boundaries.
    QTest::newRow("signed, not aligned") << TestSupport::fixture("facts/signed.apk") << false
                                         << "aligning moves the entries it covers, so the aligned APK would not verify";
}

void TestCliRun::zipalignRefusesV2SignedApks()
{
    QFETCH(QString, apk);
    QFETCH(bool, aligned);
    QFETCH(QString, reason);
    QVERIFY(QFile::exists(apk));
    QCOMPARE(TestSupport::sh("zipalign -c 4 " + QVShellWord::quote(apk)).exitCode == 0, aligned);
    const QString target = m_tmp.path() + "/refused-Z.apk";
    const auto r = cli(TestSupport::resourcesDir(), {"run", "func4", apk, target});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
    QVERIFY(r.err.contains("v2 (or later) signature"));
    QVERIFY(r.err.contains("Finish APK"));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFile::exists(target));
    // An APK without the signing block is aligned as before.
    const auto plain = cli(TestSupport::resourcesDir(), {"run", "func4", TestSupport::fixture("hello.apk"), target});
    QVERIFY2(plain.exitCode == 0, QByteArray(plain.out + plain.err).constData());
    QFile::remove(target);
}

void TestCliRun::outputThatNoLongerVerifiesFails()
{
    // No real aligner breaks a v1 signature: a stand-in writes the APK with one member changed.
    const QString res = scriptedToolFolder("breaking", "cp \"$4\" \"$5\" && printf 'zz' | dd of=\"$5\" bs=1 seek=200 conv=notrunc 2>/dev/null\n");
    QVERIFY(!res.isEmpty());
    QVERIFY(QFile::copy(TestSupport::resourcesDir() + "/diagnoses.json", res + "/diagnoses.json"));
    const QString input = TestSupport::fixture("signatures/v1-only.apk");
    const QString target = m_tmp.path() + "/broken-Z.apk";
    const auto r = cli(res, {"run", "func4", input, target});
    // zipalign said 0; the output does not verify while its input did: a failure, explained.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(QByteArray("does not verify, although its input " + input.toUtf8() + " did")), r.out.constData());
    QVERIFY(r.out.indexOf("does not verify") > r.out.indexOf(QVWraskUtils::splitEndTag().trimmed().toUtf8()));
    QVERIFY2(r.err.contains("the tool broke its signature"), r.err.constData());

    // Unchanged, the same stand-in's output verifies: the run stands as the tool ended it.
    const QString copying = scriptedToolFolder("copying", "cp \"$4\" \"$5\"\n");
    const QString copy = m_tmp.path() + "/copy-Z.apk";
    const auto ok = cli(copying, {"run", "func4", input, copy});
    QVERIFY2(ok.exitCode == 0, QByteArray(ok.out + ok.err).constData());
    QVERIFY(!ok.out.contains("does not verify"));
}

void TestCliRun::refusesWhatTheConsoleRefuses_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("keep"); // a file that must survive, or ""
    QTest::addColumn<QString>("reason");
    const QString dir = m_tmp.path() + "/refused";
    QDir().mkpath(dir + "/app-O/res");
    QFile::copy(TestSupport::fixture("hello.apk"), dir + "/app.apk");
    QFile::copy(TestSupport::fixture("hello.apk"), dir + "/app-Z.apk");
    QFile::copy(TestSupport::fixture("hello.apk"), dir + "/code.jar");
    QFile added(dir + "/app-O/res/my notes.txt");
    if (added.open(QIODevice::WriteOnly))
        added.write("work of an afternoon\n");
    added.close();

    QTest::newRow("missing source") << "func4" << dir + "/gone.apk" << ""
                                    << "Not started: the source does not exist: " + dir + "/gone.apk\n";
    // apktool would otherwise get an empty -o.
    QTest::newRow("source of the wrong kind") << "func1" << dir + "/code.jar" << ""
                                              << "Not started: the source does not fit this function, which takes .apk.\n";
    QTest::newRow("decoded project with the user's files")
        << "func1" << dir + "/app.apk" << dir + "/app-O/res/my notes.txt"
        << "Not started: " + dir + "/app-O already exists. Decoding again deletes it and writes a fresh project: "
           "every file edited or added in it is lost. Give --replace to replace it.\n";
    QTest::newRow("aligned APK") << "func4" << dir + "/app.apk" << dir + "/app-Z.apk" << "overwrites it. Give --replace";
}

void TestCliRun::refusesWhatTheConsoleRefuses()
{
    QFETCH(QString, key);
    QFETCH(QString, source);
    QFETCH(QString, keep);
    QFETCH(QString, reason);
    const QByteArray kept = keep.isEmpty() ? QByteArray() : [&keep] {
        QFile f(keep);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    }();
    const auto r = cli(m_res, {"run", key, source});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith("apkdesk-cli: Not started: ") && err.count('\n') == 1, r.err.constData());
    QVERIFY2(err.contains(reason) || err.endsWith(reason), r.err.constData());
    if (!keep.isEmpty()) {
        QFile f(keep);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kept);
    }
}

void TestCliRun::replaceReplaces()
{
    const QString dir = m_tmp.path() + "/replace";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), dir + "/app.apk"));
    {
        QFile old(dir + "/app-Z.apk");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older alignment\n");
    }
    const auto r = cli(m_res, {"run", "func4", dir + "/app.apk", "--replace"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Verification succes"), r.out.constData());
    QVERIFY(QFileInfo(dir + "/app-Z.apk").size() > 100);
}

void TestCliRun::anOutputThatIsAnInputIsRefused_data()
{
    QTest::addColumn<QStringList>("args"); // APK stands for the input, LINK for a link to it
    QTest::newRow("sign onto itself") << QStringList{"run", "func3", "APK", "APK", "--replace"};
    QTest::newRow("manifest onto a link to it") << QStringList{"run", "func8", "APK", "LINK", "--replace"};
    QTest::newRow("icon onto its APK") << QStringList{"inspect", "APK", "--icon-out", "APK"};
    QTest::newRow("icon onto a link to its APK") << QStringList{"inspect", "APK", "--icon-out", "LINK"};
}

void TestCliRun::anOutputThatIsAnInputIsRefused()
{
    QFETCH(QStringList, args);
    const QString dir = m_tmp.path() + "/same/" + QTest::currentDataTag();
    QVERIFY(QDir().mkpath(dir));
    const QString apk = dir + "/s.apk";
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    QVERIFY(QFile::link(apk, dir + "/link.png"));
    QFile in(apk);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();
    in.close();
    args.replaceInStrings(QRegularExpression("^APK$"), apk);
    args.replaceInStrings(QRegularExpression("^LINK$"), dir + "/link.png");
    const auto r = cli(m_res, args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("is the input") && r.err.contains("itself"), r.err.constData());
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), before);
}

void TestCliRun::namesReachTheTerminalEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("stdinText");
    // An escape sequence that would colour the terminal, a bell and a right-to-left override.
    const QString dir = m_tmp.path() + "/hostile";
    QDir().mkpath(dir);
    const QString evil = QStringLiteral("x\x1b[31m\a\u202Egpj.apk");
    QFile::copy(TestSupport::fixture("hello.apk"), dir + "/" + evil);
    QFile existing(dir + "/" + evil + ".p12");
    if (existing.open(QIODevice::WriteOnly))
        existing.write("taken");
    existing.close();
    QTest::newRow("run echoes the command line") << QStringList{"run", "func4", dir + "/" + evil} << QByteArray();
    QTest::newRow("run refuses") << QStringList{"run", "func4", dir + "/gone" + evil} << QByteArray();
    QTest::newRow("finish") << QStringList{"finish", dir + "/gone" + evil} << QByteArray();
    QTest::newRow("keygen") << QStringList{"keygen", dir + "/" + evil + ".p12", "--alias", "a\x1b]0;title\a",
                                          "--dname", "CN=x"}
                            << QByteArray("secret123\n");
}

void TestCliRun::namesReachTheTerminalEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, stdinText);
    QProcess p;
    p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", m_res} + args);
    p.write(stdinText);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(120000));
    const QByteArray both = p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY2(both.contains("x\\u001b[31m\\u0007\\u202egpj.apk"), both.constData());
    for (const char *raw : {"\x1b", "\a", "\xe2\x80\xae"})
        QVERIFY2(!both.contains(raw), both.constData());
}

void TestCliRun::passwordOnTheCommandLineIsAUsageError_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("finish --ks-pass") << QStringList{"finish", m_apk, "--ks", m_apk, "--ks-key-alias", "a",
                                                     "--ks-pass", "hunter22"};
    QTest::newRow("finish --key-pass") << QStringList{"finish", m_apk, "--ks", m_apk, "--ks-key-alias", "a",
                                                      "--ks-pass", "env:HOME", "--key-pass", "pass:hunter22"};
    QTest::newRow("keygen --ks-pass") << QStringList{"keygen", m_tmp.path() + "/new.p12", "--alias", "a", "--dname",
                                                     "CN=x", "--ks-pass", "hunter22"};
}

void TestCliRun::passwordOnTheCommandLineIsAUsageError()
{
    QFETCH(QStringList, args);
    const auto r = cli(m_res, args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("takes env:VAR, file:PATH or stdin"), r.err.constData());
    QVERIFY(!r.err.contains("hunter22"));
    QVERIFY(!QFile::exists(m_tmp.path() + "/new.p12"));
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_cli_run.moc"
