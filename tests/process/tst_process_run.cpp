/*
 * Tests QVProcessRun both as the blocking static run() and as a handle object driven by start(),
 * stop(), streamOutput() and its output and done signals. The ends table checks how results report
 * exit codes, signals, timeouts, output bounds and the three stderr modes. Other tests cover
 * arguments passed without a shell, standard input, environment variables, hidden stderr lines,
 * stopping through a QVCaptureStop or a grace period, and destroying a handle mid-run. Many
 * commands have the shell write a pid to a file in m_tmp, so the test can wait for the process to
 * start and later check that it is gone.
 */
#include "common/test_support.h"
#include "process/process_run.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

// The one way a tool runs: every end a run can have, what it reads and writes, what it
// leaves behind (nothing), and the handle's single done().
class TestProcessRun : public QObject
{
    Q_OBJECT
private slots:
    void ends_data();
    void ends();
    void programWithoutShell();
    void inputEnvironmentAndHiddenLines();
    void stopEndsEveryProcessOfTheRun();
    void handleSaysDoneOnce_data();
    void handleSaysDoneOnce();
    void handleGoneMidRunLeavesNothing();
    void handleStreamsItsOutputBeforeDone();
    void gentleStopGivesAGraceThenKills();

private:
    // One temporary directory is shared by all tests in this object, so each test uses its own
    // file names within it.
    QTemporaryDir m_tmp;
};

// Each row gives a shell line, limits and the expected result. Rows with -1 as bound or timeout
// expect no cut at all, as the three-million-byte row shows. A run ended by a signal is expected
// to report exitCode -1.
void TestProcessRun::ends_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("errors"); // QVRunLimits::Errors
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The stderr modes go into an int column, and ends() turns them back into QVRunLimits::Errors.
    const int discard = int(QVRunLimits::Errors::Discard), capture = int(QVRunLimits::Errors::Capture),
              merge = int(QVRunLimits::Errors::Merge);
    QTest::newRow("success") << "printf out; printf err >&2" << qint64(-1) << -1 << capture << 0 << 0 << false << false
                             << QByteArray("out") << QByteArray("err");
    QTest::newRow("stderr dropped") << "printf out; printf err >&2" << qint64(-1) << -1 << discard << 0 << 0 << false
                                    << false << QByteArray("out") << QByteArray();
    // The sleep makes the merged order deterministic, with "out" ahead of "err".
    QTest::newRow("stderr merged") << "printf out; sleep 0.1; printf err >&2" << qint64(-1) << -1 << merge << 0 << 0
                                   << false << false << QByteArray("outerr") << QByteArray();
    QTest::newRow("exit code") << "echo no; exit 3" << qint64(-1) << -1 << capture << 3 << 0 << false << false
                               << QByteArray("no\n") << QByteArray();
    // 130 must come back as an exit code, not be read as 128 plus a signal number.
    QTest::newRow("exit code 130 is no signal") << "exit 130" << qint64(-1) << -1 << capture << 130 << 0 << false
                                                << false << QByteArray() << QByteArray();
    // The shell kills itself with SIGSEGV, so the result carries that signal and exitCode -1.
    QTest::newRow("signal") << "kill -SEGV $$" << qint64(-1) << -1 << capture << -1 << int(SIGSEGV) << false << false
                            << QByteArray() << QByteArray();
    // exec replaces the shell with sleep, which is killed with SIGKILL once 300 ms pass; output
    // written before that is kept.
    QTest::newRow("timeout") << "echo started; exec sleep 600" << qint64(-1) << 300 << capture << -1 << int(SIGKILL)
                             << true << false << QByteArray("started\n") << QByteArray();
    // yes writes "y\n" over and over. 500 'y' bytes with each one replaced by "y\n" gives exactly
    // the first 1000 bytes; the run stops there, SIGKILLed and marked tooLarge.
    QTest::newRow("output past the bound") << "yes" << qint64(1000) << -1 << capture << -1 << int(SIGKILL) << false
                                           << true << QByteArray(1000 / 2, 'y').replace("y", "y\n").left(1000)
                                           << QByteArray();
    // With a 10-byte bound, stderr keeps five "y\n" pairs, which shows the bound applies to stderr
    // as well.
    QTest::newRow("stderr past the bound") << "yes >&2" << qint64(10) << -1 << capture << -1 << int(SIGKILL) << false
                                           << true << QByteArray() << QByteArray("y\ny\ny\ny\ny\n");
    // This is far more than a pipe buffer holds, so it only passes if output is read while the
    // tool is still writing.
    QTest::newRow("output far beyond a pipe") << "head -c 3000000 /dev/zero" << qint64(-1) << -1 << capture << 0 << 0
                                              << false << false << QByteArray(3000000, '\0') << QByteArray();
    // A child that keeps the pipe open does not hold the run once the shell is gone.
    QTest::newRow("leftover child") << "sleep 600 & echo done" << qint64(-1) << -1 << capture << 0 << 0 << false
                                    << false << QByteArray("done\n") << QByteArray();
}

// Every row must start, report no error and not count as stopped; the remaining fields come from
// the row.
void TestProcessRun::ends()
{
    QFETCH(QString, commandLine);
    QFETCH(qint64, maxBytes);
    QFETCH(int, timeoutMs);
    QFETCH(int, errors);
    QVRunLimits limits;
    limits.maxOutputBytes = maxBytes;
    limits.timeoutMs = timeoutMs;
    limits.errors = QVRunLimits::Errors(errors);
    const QVProcessResult r = QVProcessRun::run(QVProcessCommand::shellLine(commandLine), limits);
    QVERIFY(r.started);
    QVERIFY(r.error.isNull());
    QVERIFY(!r.stopped);
    QTEST(r.timedOut, "timedOut");
    QTEST(r.tooLarge, "tooLarge");
    QTEST(r.signal, "signal");
    QTEST(r.exitCode, "exitCode");
    QTEST(r.out, "out");
    QTEST(r.err, "err");
}

// printf's "[%s]" prints its argument literally, so $HOME, the backticks and the quotes come back
// unexpanded.
void TestProcessRun::programWithoutShell()
{
    // Arguments reach the program as they are: nothing in them is read by a shell.
    const QVProcessResult r = QVProcessRun::run(
        QVProcessCommand::tool(QStringLiteral("printf"), {QStringLiteral("[%s]"), QStringLiteral("$HOME; `id` 'x'")}));
    QVERIFY(r.succeeded());
    QCOMPARE(r.out, QByteArray("[$HOME; `id` 'x']"));

    // A program that does not exist gives started false, a non-empty error, and neither success
    // nor ended().
    const QVProcessResult missing = QVProcessRun::run(QVProcessCommand::tool(m_tmp.filePath("no-such-tool"), {}));
    QVERIFY(!missing.started);
    QVERIFY(!missing.error.isEmpty());
    QVERIFY(!missing.succeeded());
    QVERIFY(!missing.ended());
}

// The first cat echoes the secret fed to stdin, and the variable expands to "set". The "Picked up
// a note" stderr line is filtered out while "real" stays. The last cat reads /dev/null and adds
// nothing.
void TestProcessRun::inputEnvironmentAndHiddenLines()
{
    QVProcessCommand command = QVProcessCommand::shellLine(
        QStringLiteral("cat; echo \"[$APKDESK_T]\"; echo 'Picked up a note' >&2; echo real >&2; cat </dev/null"));
    command.input = std::make_shared<const QVSecret>(QVSecret::fromView("secret line\n"));
    command.environment.variables << qMakePair(QByteArray("APKDESK_T"), QByteArray("set"));
    command.environment.hiddenErrorLines << QByteArray("Picked up a note");
    QVRunLimits limits;
    limits.errors = QVRunLimits::Errors::Capture;
    const QVProcessResult r = QVProcessRun::run(command, limits);
    QVERIFY(r.succeeded());
    QCOMPARE(r.out, QByteArray("secret line\n[set]\n"));
    QCOMPARE(r.err, QByteArray("real\n"));
    // Without input, standard input is at its end at once.
    const QVProcessResult none = QVProcessRun::run(QVProcessCommand::shellLine(QStringLiteral("cat; echo end")));
    QCOMPARE(none.out, QByteArray("end\n"));
}

// The run blocks in a worker thread while the main thread calls stop(). The pid file holds the
// background sleep, so the check at the end shows that processes the shell spawned are also ended.
void TestProcessRun::stopEndsEveryProcessOfTheRun()
{
    const QString pidFile = m_tmp.filePath(QStringLiteral("stop.pid"));
    QVCaptureStop stop;
    QVRunLimits limits;
    limits.stop = &stop;
    QVProcessResult result;
    const QString line = QStringLiteral("sleep 600 & echo $! > '%1'; echo waiting; exec sleep 600").arg(pidFile);
    TestSupport::TestThread worker([&] { result = QVProcessRun::run(QVProcessCommand::shellLine(line), limits); });
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(pidFile) > 0, 30000);
    stop.stop();
    QVERIFY(worker.wait(30000));
    QVERIFY(result.started);
    QVERIFY(result.stopped);
    QVERIFY(!result.ended());
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(TestSupport::pidIn(pidFile)), 30000);
    // A run under a stop that has stopped does not start.
    const QVProcessResult late = QVProcessRun::run(QVProcessCommand::shellLine(QStringLiteral("echo late")), limits);
    QVERIFY(!late.started);
    QVERIFY(late.stopped);
}

// Each row gives the program, whether to stop it, and whether it is expected to start. "600" is
// the argument for every row; /bin/true ignores it.
void TestProcessRun::handleSaysDoneOnce_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("stopIt");
    QTest::addColumn<bool>("started");
    QTest::newRow("ends by itself") << "/bin/true" << false << true;
    QTest::newRow("cannot start") << "/nonexistent/tool" << false << false;
    QTest::newRow("stopped") << "/bin/sleep" << true << false;
}

// isRunning() is true right after start() even for a program that cannot start, because done()
// arrives later through the event loop.
void TestProcessRun::handleSaysDoneOnce()
{
    QFETCH(QString, program);
    QFETCH(bool, stopIt);
    QFETCH(bool, started);
    QVProcessRun run(QVProcessCommand::tool(program, {QStringLiteral("600")}), QVRunLimits());
    QSignalSpy done(&run, &QVProcessRun::done);
    run.start();
    QVERIFY(run.isRunning());
    if (stopIt)
        run.stop();
    QVERIFY(done.wait(30000));
    // Nothing more arrives after the one done().
    QTest::qWait(100);
    QCOMPARE(done.size(), 1);
    QVERIFY(!run.isRunning());
    // done() carries the QVProcessResult as its first argument.
    const auto result = done.constFirst().constFirst().value<QVProcessResult>();
    // A stop may come before the program has started: then it never starts.
    if (!stopIt)
        QCOMPARE(result.started, started);
    QCOMPARE(result.stopped, stopIt);
    // Success needs both a start and no stop.
    QCOMPARE(result.succeeded(), !stopIt && started);
}

// exec makes the recorded pid the sleep itself. Leaving the block destroys the handle mid-run, and
// the check right after, with no retry, expects the process to be gone already.
void TestProcessRun::handleGoneMidRunLeavesNothing()
{
    const QString pidFile = m_tmp.filePath(QStringLiteral("gone.pid"));
    {
        QVProcessRun run(QVProcessCommand::shellLine(QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pidFile)),
                         QVRunLimits());
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(pidFile) > 0, 30000);
    }
    QVERIFY(TestSupport::processGone(TestSupport::pidIn(pidFile)));
}

// The octal bytes \342\202\254 are the UTF-8 form of U+20AC. The first two are written before the
// wait and the last one after it.
void TestProcessRun::handleStreamsItsOutputBeforeDone()
{
    // The first piece is out before the rest is written: it must arrive on its own, as it
    // comes, each stream decoded apart (a character split across the writes included).
    const QString go = m_tmp.filePath(QStringLiteral("stream-go"));
    QVRunLimits limits;
    limits.errors = QVRunLimits::Errors::Capture;
    QVProcessRun run(QVProcessCommand::shellLine(
                         QStringLiteral("printf 'one \\342\\202'; while [ ! -e '%1' ]; do sleep 0.01; done; "
                                        "printf '\\254 two\\n'; echo err >&2")
                             .arg(go)),
                     limits);
    // Called before start(). With streaming on, text comes through output() and result.out and
    // result.err stay empty.
    run.streamOutput();
    QString out, err;
    QStringList order;
    connect(&run, &QVProcessRun::output, this, [&](const QString &text, bool isError) {
        (isError ? err : out) += text;
        order << QStringLiteral("output");
    });
    QSignalSpy done(&run, &QVProcessRun::done);
    connect(&run, &QVProcessRun::done, this, [&order] { order << QStringLiteral("done"); });
    run.start();
    // Only "one " shows up while the shell waits, because the unfinished character is held back
    // until its last byte arrives.
    QTRY_COMPARE_WITH_TIMEOUT(out, QStringLiteral("one "), 30000);
    // Creating the marker file lets the shell's loop finish.
    QFile(go).open(QIODevice::WriteOnly);
    QVERIFY(done.wait(30000));
    QCOMPARE(out, QStringLiteral("one \u20ac two\n"));
    QCOMPARE(err, QStringLiteral("err\n"));
    // done() must come last and only once, after every output() call.
    QCOMPARE(order.constLast(), QStringLiteral("done"));
    QCOMPARE(order.count(QStringLiteral("done")), 1);
    const auto result = done.constFirst().constFirst().value<QVProcessResult>();
    QVERIFY(result.succeeded());
    QVERIFY(result.out.isEmpty() && result.err.isEmpty());
}

// Runs once with a shell that answers SIGTERM and once with a shell that ignores it, each with its
// own pid file.
void TestProcessRun::gentleStopGivesAGraceThenKills()
{
    // A tool that says goodbye on SIGTERM is heard saying it; one that ignores SIGTERM is
    // killed once the grace has passed. Either way the run ends stopped, nothing left.
    for (const bool ignores : {false, true}) {
        const QString pidFile = m_tmp.filePath(QStringLiteral("gentle-%1.pid").arg(ignores));
        const QString trap = ignores ? QStringLiteral("trap '' TERM") : QStringLiteral("trap 'echo bye; exit 3' TERM");
        QVRunLimits limits;
        // The ignoring shell gets this one second after SIGTERM before it is killed.
        limits.stopGraceMs = 1000;
        QVProcessRun run(QVProcessCommand::shellLine(
                             QStringLiteral("%1; echo $$ > '%2'; while :; do sleep 0.05; done").arg(trap, pidFile)),
                         limits);
        run.streamOutput();
        QString out;
        connect(&run, &QVProcessRun::output, this, [&out](const QString &text) { out += text; });
        QSignalSpy done(&run, &QVProcessRun::done);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(pidFile) > 0, 30000);
        run.stop();
        QVERIFY(done.wait(30000));
        const auto result = done.constFirst().constFirst().value<QVProcessResult>();
        QVERIFY(result.stopped);
        if (ignores) {
            // Ignoring SIGTERM means the kill after the grace period ends it: SIGKILL and no
            // output.
            QCOMPARE(result.signal, SIGKILL);
            QVERIFY(out.isEmpty());
        } else {
            // The trap runs, so its exit code 3 and its "bye" are both reported.
            QCOMPARE(result.exitCode, 3);
            QCOMPARE(out, QStringLiteral("bye\n"));
        }
        QVERIFY(TestSupport::processGone(TestSupport::pidIn(pidFile)));
    }
}

QTEST_GUILESS_MAIN(TestProcessRun)
#include "tst_process_run.moc"
