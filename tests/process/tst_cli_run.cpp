/*
 * Runs the built apkdesk-cli as a child process against real and scripted zipalign tools, and
 * checks its run command end to end. cli() starts it with a resource folder and arguments and
 * returns exit code, stdout and stderr, with -1 when it did not exit normally.
 * scriptedToolFolder() makes a resource folder whose zipalign is a shell script, so a test
 * controls what the tool prints, which pids it reports and whether it ever ends. The tests expect
 * run's stdout to be framed by the start and end tags, the tool's failing status to come through,
 * and stop signals, a departed reader or a small stack to leave no process behind. A message
 * handler installed once makes the cleanup after any test fail if QProcess warned that it was
 * destroyed while its program was running.
 */
#include "common/test_support.h"

#include "catalogue/wrask_utils.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

// Set by failOnProcessWarnings and checked in cleanup() after each test function.
bool s_processWarning = false;
QtMessageHandler s_previousHandler = nullptr;

// A QProcess destroyed while its program runs is a test bug, not noise.
void failOnProcessWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1StringView("QProcess: Destroyed while process")))
        s_processWarning = true;
    // Every message, flagged or not, still goes on to the handler that was installed before, so it
    // still shows in the log.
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

private:
    // Waits up to five minutes, then kills and reaps the process, so the QProcess is never
    // destroyed with its program running, which the handler would flag.
    TestSupport::ShellResult cli(const QString &resources, const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", resources} + args);
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
        }
        // Any exit that is not normal, such as a crash or the kill above, reports -1, since
        // exitCode() only means something after a normal exit.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // A resource folder whose zipalign is the given shell script.
    QString scriptedToolFolder(const QString &name, const QByteArray &script)
    {
        // Built under m_tmp, one folder per name; an empty result means the script could not be
        // written.
        const QString res = m_tmp.path() + "/" + name;
        TestSupport::fakeResourceFolder(res);
        QFile file(res + "/zipalign");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write("#!/bin/sh\n" + script);
        file.close();
        // The owner execute bit lets the front end run the script as a program.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return res;
    }
    // The expected run output: start tag, echoed command, start tag again, the tool's output, end
    // tag.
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
    // Installed before any test runs, so QProcess warnings from every test pass through
    // failOnProcessWarnings.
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
    // "command --echo" gives the text expected after the first start tag; plain "command", further
    // down, gives the shell line itself.
    const auto echoed = cli(m_res, {"command", "func4", apk, "--echo"});
    QCOMPARE(echoed.exitCode, 0);

    const auto r = cli(m_res, {"run", "func4", apk});
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    // The space and apostrophe in the apk name must survive into the output name, which gains -Z.
    QVERIFY(QFile::exists(m_tmp.path() + "/my app's-Z.apk"));

    // What zipalign itself prints for the same line, run straight through the shell.
    const auto line = cli(m_res, {"command", "func4", apk});
    // chopped(1) drops the last byte of the printed command, its line end, before the line goes to
    // the shell.
    const auto direct = TestSupport::sh(QString::fromUtf8(line.out.chopped(1)));
    QCOMPARE(direct.exitCode, 0);
    QVERIFY(direct.out.contains("Verification succes"));
    // The run's stdout must equal the framed echo plus exactly what the direct shell run printed.
    QCOMPARE(out, framed(QString::fromUtf8(echoed.out.chopped(1)), QString::fromUtf8(direct.out)));
}

void TestCliRun::failingToolStatusComesThrough()
{
    const QString apk = m_tmp.path() + "/missing.apk";
    // missing.apk is never created, so zipalign fails on it.
    const auto r = cli(m_res, {"run", "func4", apk});
    const auto line = cli(m_res, {"command", "func4", apk});
    const auto direct = TestSupport::sh(QString::fromUtf8(line.out.chopped(1)));
    QVERIFY(direct.exitCode != 0);
    // The front end's exit code must be the tool's own status as the shell reports it.
    QCOMPARE(r.exitCode, direct.exitCode);
    QVERIFY2(r.out.contains("Unable to open"), r.out.constData());
    // Even when the tool fails, the output is closed by the end tag.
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
    // /a/b.apk need not exist, because the scripted zipalign never looks at its arguments.
    p.start(TestSupport::binDir() + "/apkdesk-cli", {"--resources", res, "run", "func4", "/a/b.apk"});
    QByteArray out;
    const QRegularExpression re(QStringLiteral("pids (\\d+) (\\d+)\n"));
    QRegularExpressionMatch match;
    // Polls stdout for up to a minute, until the pids line appears or the front end has exited.
    QVERIFY(QTest::qWaitFor([&] {
        out += p.readAllStandardOutput();
        match = re.match(QString::fromUtf8(out));
        return match.hasMatch() || p.state() == QProcess::NotRunning;
    }, 60000));
    QVERIFY2(match.hasMatch(), out.constData());
    const qint64 toolPid = match.captured(1).toLongLong();
    const qint64 helperPid = match.captured(2).toLongLong();
    // The helper must be alive before the signal, or its absence afterwards would prove nothing.
    QVERIFY(!TestSupport::processGone(helperPid));

    // Only the front end gets the signal; the tool and its helper must be ended through it.
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The process exits normally but with a code above 128, the shell's convention for a death by
    // signal.
    QVERIFY2(p.exitCode() > 128, qPrintable(QString::number(p.exitCode())));
    // After the stop, the end tag still follows the tool's last output line.
    QVERIFY(QString::fromUtf8(out).endsWith(match.captured(0) + QVWraskUtils::splitEndTag()));
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(toolPid), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(helperPid), 10000);
}

void TestCliRun::goneReaderStopsTheRun()
{
    // `apkdesk-cli run … | sed '/ready/q'`: the reader quits while the tool goes on
    // writing; the tool and its helper must not outlive the front end.
    const QString pidFile = m_tmp.path() + "/reader-pids";
    // The script writes both pids to a file, since its stdout goes into the pipe, then prints
    // ready and ticks forever.
    const QString res = scriptedToolFolder(
        QStringLiteral("res-reader"),
        "sleep 1000 &\necho \"$$ $!\" > '" + pidFile.toUtf8() + "'\necho ready\n"
        "while :; do echo tick; sleep 0.1; done\n");
    QVERIFY(!res.isEmpty());
    // sed quits after the ready line, which closes the pipe's reading end; the pipeline's status
    // is sed's, and the shell call is capped at two minutes.
    const auto pipeline = TestSupport::sh(QStringLiteral("'%1/apkdesk-cli' --resources '%2' run func4 /a/b.apk | sed '/ready/q'")
                                              .arg(TestSupport::binDir(), res),
                                          120000);
    QCOMPARE(pipeline.exitCode, 0);
    // sed prints everything up to and including the ready line, so its output ends there.
    QVERIFY2(pipeline.out.endsWith("ready\n"), pipeline.out.constData());
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Two pids: the script's shell and its background sleep.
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
    // "ulimit -s 256" sets a 256 KiB stack limit in the shell, and exec passes that limit on to
    // the front end.
    const auto r = TestSupport::sh(QStringLiteral("ulimit -s 256 && exec '%1/apkdesk-cli' --resources '%2' run func4 /a/b.apk")
                                       .arg(TestSupport::binDir(), res));
    QCOMPARE(r.exitCode, 0);
    // The scripted line must still arrive, followed by the end tag, under that stack limit.
    QVERIFY2(QString::fromUtf8(r.out).endsWith("small stack\n" + QVWraskUtils::splitEndTag()), r.out.constData());
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_cli_run.moc"
