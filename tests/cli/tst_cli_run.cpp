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
    const QString m_res = TestSupport::resourcesDir();
};

void TestCliRun::initTestCase()
{
    s_previousHandler = qInstallMessageHandler(failOnProcessWarnings);
    QVERIFY(m_tmp.isValid());
    QVERIFY(QFile::exists(TestSupport::fixture("hello.apk")));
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
    const QString apk = m_tmp.path() + "/missing.apk";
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
    p.start(TestSupport::binDir() + "/apkdesk-cli", {"--resources", res, "run", "func4", "/a/b.apk"});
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
    const auto pipeline = TestSupport::sh(QStringLiteral("'%1/apkdesk-cli' --resources '%2' run func4 /a/b.apk | sed '/ready/q'")
                                              .arg(TestSupport::binDir(), res),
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
    // Threads get the stack size limit as their stack: a run must fit into 256 KiB.
    const QString res = scriptedToolFolder(QStringLiteral("res-stack"), "echo small stack\n");
    QVERIFY(!res.isEmpty());
    const auto r = TestSupport::sh(QStringLiteral("ulimit -s 256 && exec '%1/apkdesk-cli' --resources '%2' run func4 /a/b.apk")
                                       .arg(TestSupport::binDir(), res));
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
    const QString none = m_tmp.path() + "/nothing here";
    // Without signapk.jar the cut prefix would hand the APK itself to "java -jar".
    QTest::newRow("signapk.jar") << noSign << "func3" << "signapk.jar is missing from the resource folder " + noSign + "."
                                 << "java -jar  " + QVShellWord::quote(m_tmp.path() + "/a.apk");
    QTest::newRow("zipalign") << noAlign << "func4" << "zipalign is missing from the resource folder " + noAlign + "."
                              << " (null) -f -v 4 ";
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
    const auto r = TestSupport::sh(QString("%1 --resources %2 run func4 /a/b.apk >/dev/full")
                                       .arg(QVShellWord::quote(TestSupport::binDir() + "/apkdesk-cli"),
                                            QVShellWord::quote(res)));
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.startsWith("apkdesk-cli: cannot write standard output") && r.err.count('\n') == 1, r.err.constData());
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_cli_run.moc"
