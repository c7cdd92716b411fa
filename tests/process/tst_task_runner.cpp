/*
 * Drives QVTaskUtils' streamed runner through /bin/sh and the misbehaving tool, recording each
 * start and each finish, with its status, its stop flag and a snapshot of the collecting log at
 * that moment. initTestCase connects the two event signals once for the whole case; init clears
 * the log and the records and sets the log area again; cleanup waits until no task runs, checks
 * that each run reported its finish once, and restores the shell. Every run passes the split end
 * tag as its script, so an expected log is the command's output followed by m_end.
 */
#include "common/test_support.h"

#include "catalogue/wrask_utils.h"
#include "common/collecting_log_area.h"
#include "process/log_area.h"
#include "process/task_utils.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

// One finish report. logAtFinish is the whole log as it stood when the finished signal arrived,
// which shows whether the run's output was all in before its end was reported.
struct Finished
{
    int status = -1;
    bool stopped = false;
    QString logAtFinish;
};

QString tool(const QString &args)
{
    // The tool's path, a space, then the mode words, for the shell to split.
    return QStringLiteral(MISBEHAVING_TOOL " ") + args;
}

} // namespace

// The streamed runner, driven through the real /bin/sh by our misbehaving tool.
class TestTaskRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void output_data();
    void output();
    void splitCharactersAreJoined();
    void invalidByteAtAReadsEnd();
    void floodKeepsEveryByteInOrder();
    void overlappingRunsAreIndependent();
    void stopEndsTheProcessGroup_data();
    void stopEndsTheProcessGroup();
    void leftBehindChildDoesNotHoldTheRun();
    void shellThatCannotStart();

private:
    // Starts a task whose script is the end tag, so the tag follows the command's output in the
    // log.
    quint64 run(const QString &commandLine) { return QVTaskUtils::runTaskWithScript(commandLine, m_end); }
    // Processes events until a finish for this id has been recorded; false on timeout. The default
    // of two minutes leaves room for the flood runs.
    bool waitFinished(quint64 id, int ms = 120000)
    {
        return QTest::qWaitFor([&] { return m_finished.contains(id); }, ms);
    }

    CollectingLogArea m_log;
    QHash<quint64, QList<Finished>> m_finished;
    QList<quint64> m_started;
    const QString m_end = QVWraskUtils::splitEndTag();
};

void TestTaskRunner::initTestCase()
{
    connect(QVTaskUtils::events(), &QVTaskEvents::taskStarted, this,
            [this](quint64 id, const QString &) { m_started << id; });
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, [this](quint64 id, int status, bool stopped) {
        // A finish for an id that never reported its start fails the test.
        QVERIFY(m_started.contains(id));
        // A list per id, so a second finish for the same run is kept and caught by cleanup.
        m_finished[id] << Finished{status, stopped, m_log.text()};
    });
}

void TestTaskRunner::init()
{
    m_log.clear();
    m_finished.clear();
    QVTaskUtils::setLogArea(&m_log);
}

void TestTaskRunner::cleanup()
{
    // Runs left over from a failed test would otherwise report into the next test's records.
    QTRY_COMPARE_WITH_TIMEOUT(QVTaskUtils::runningTaskCount(), 0, 60000);
    // Nothing ends twice, and nothing arrives after the end.
    QTest::qWait(0);
    // Each list holds one entry; a run that finished twice would show two.
    for (const auto &list : std::as_const(m_finished))
        QCOMPARE(list.size(), 1);
    // Puts back the real shell after shellThatCannotStart pointed the runner elsewhere.
    QVTaskUtils::setShellForTesting(QStringLiteral("/bin/sh"));
}

void TestTaskRunner::output_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("status");
    QTest::newRow("ends at once") << tool("exit-now") << "" << 0;
    QTest::newRow("exit status 3") << tool("exit3") << "failing\n" << 3;
    QTest::newRow("shell syntax") << "echo one; echo two | tr o 0" << "one\ntw0\n" << 0;
    // Each bad sequence shows as a replacement character, also at the very end where a character
    // is cut short.
    QTest::newRow("invalid bytes") << tool("invalid")
                                   << QString::fromUtf8("ok\uFFFDok\uFFFD(end\uFFFD\uFFFD") << 0;
    // Standard error reaches the same log as standard output.
    QTest::newRow("redirection") << "echo err >&2" << "err\n" << 0;
}

void TestTaskRunner::output()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, expected);
    QFETCH(int, status);
    const quint64 id = run(commandLine);
    QVERIFY(waitFinished(id));
    QCOMPARE(m_finished[id].first().logAtFinish, expected + m_end);
    QCOMPARE(m_finished[id].first().status, status);
    QCOMPARE(m_finished[id].first().stopped, false);
}

void TestTaskRunner::invalidByteAtAReadsEnd()
{
    // The lead byte of a two-byte character ends the first read for certain: the rest is
    // written only once the log shows what came before it, so the runner has read it.
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    // The shell holds back "lmn" until the file go exists; %1 is that file's path, and the doubled
    // backslash reaches printf as an octal escape.
    const quint64 id = run(QStringLiteral("printf 'ab\\311'; while [ ! -e '%1' ]; do sleep 0.01; done; printf lmn").arg(go));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.text().contains(QStringLiteral("ab")), 60000);
    // The held byte is not shown as anything yet: it may still begin a character.
    QCOMPARE(m_log.text(), QStringLiteral("ab"));
    // Creating the file releases the rest of the output.
    QFile(go).open(QIODevice::WriteOnly);
    QVERIFY(waitFinished(id));
    // The held byte is followed by "l", which cannot continue it, so it becomes one replacement
    // character.
    QCOMPARE(m_finished[id].first().logAtFinish, QString::fromUtf8("ab\uFFFDlmn") + m_end);
    QCOMPARE(m_finished[id].first().status, 0);
}

void TestTaskRunner::splitCharactersAreJoined()
{
    // Characters split across reads, one byte at a time, on both streams at once.
    const quint64 id = run(tool("split-chars"));
    QVERIFY(waitFinished(id));
    QString text = m_log.text();
    QVERIFY(text.endsWith(m_end));
    text.chop(m_end.size());
    // Which stream's characters come first is up to the reads; within each, all whole.
    QVERIFY(!text.contains(QChar::ReplacementCharacter));
    QString out, err;
    // The tool's standard error writes e, ä and ß; sorting the log's characters by those letters
    // gives each stream back in its own order.
    for (const QChar c : std::as_const(text))
        (QStringLiteral("eäß").contains(c) ? err : out).append(c);
    QCOMPARE(err, QStringLiteral("eäß"));
    QCOMPARE(out, QString::fromUtf8("x€y😀z"));
}

void TestTaskRunner::floodKeepsEveryByteInOrder()
{
    // 5 MB on each stream, interleaved by the tool in 4 KB blocks.
    const int lines = 655360;
    // 655360 lines of seven digits and a newline are 5,242,880 bytes on standard output; standard
    // error carries the same count as letters and semicolons.
    const quint64 id = run(tool(QString::number(lines).prepend("flood ")));
    QVERIFY(waitFinished(id));
    QString text = m_log.text();
    QVERIFY(text.endsWith(m_end));
    text.chop(m_end.size());
    QString out, err;
    out.reserve(lines * 8);
    err.reserve(lines * 8);
    // Digits and newlines come only from standard output, letters and semicolons only from
    // standard error, so the interleaved log splits cleanly.
    for (const QChar c : std::as_const(text))
        (c.isDigit() || c == u'\n' ? out : err).append(c);
    QString expectedOut, expectedErr;
    expectedOut.reserve(lines * 8);
    expectedErr.reserve(lines * 8);
    for (int i = 0; i < lines; ++i) {
        // Seven zero-padded digits: 42 gives "0000042\n" on standard output, and each digit d as
        // the letter a plus d gives "aaaaaec;" on standard error.
        const QString n = QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0'));
        expectedOut += n + u'\n';
        for (const QChar d : n)
            expectedErr += QChar(u'a' + (d.unicode() - u'0'));
        expectedErr += u';';
    }
    // Sizes are compared first so a mismatch reports lengths before the contents are checked.
    QCOMPARE(out.size(), expectedOut.size());
    QVERIFY(out == expectedOut);
    QCOMPARE(err.size(), expectedErr.size());
    QVERIFY(err == expectedErr);
}

void TestTaskRunner::overlappingRunsAreIndependent()
{
    const int perRun = 200000;
    QHash<quint64, QChar> letters;
    // Twenty runs at once, each writing 200000 copies of its own letter, a to t.
    for (int i = 0; i < 20; ++i) {
        const QChar letter(u'a' + i);
        letters.insert(run(tool(QStringLiteral("letters %1 %2").arg(letter).arg(perRun))), letter);
    }
    QVERIFY(QTest::qWaitFor([&] { return m_finished.size() == 20; }, 300000));
    for (auto it = letters.cbegin(); it != letters.cend(); ++it) {
        QVERIFY(m_finished.contains(it.key()));
        // Counting only this run's letter makes the other runs' output in the same snapshot
        // irrelevant.
        const Finished &f = m_finished[it.key()].first();
        // By its own end, all of the run's output is in the log.
        QCOMPARE(f.logAtFinish.count(it.value()), perRun);
        QCOMPARE(f.status, 0);
    }
    QCOMPARE(m_log.text().count(m_end), 20);
    // Twenty times the letters plus one end tag: nothing lost, doubled or added across the
    // overlapping runs.
    QCOMPARE(m_log.text().size(), 20 * (perRun + m_end.size()));
    QVERIFY(m_log.text().endsWith(m_end));
}

void TestTaskRunner::stopEndsTheProcessGroup_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("never ends") << "never-end";
    QTest::newRow("ignores SIGTERM") << "ignore-term";
    QTest::newRow("child ignores SIGTERM") << "tree";
}

void TestTaskRunner::stopEndsTheProcessGroup()
{
    QFETCH(QString, mode);
    const quint64 id = run(tool(mode));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.text().contains(u'\n'), 60000);
    // The tool writes one line, "ready" and its pid, plus " child" and a second pid in tree mode;
    // ^ and $ make that line the whole log.
    const QRegularExpression pidsRe(QStringLiteral("^ready (\\d+)(?: child (\\d+))?\n$"));
    const auto match = pidsRe.match(m_log.text());
    QVERIFY2(match.hasMatch(), qPrintable(m_log.text()));
    QList<qint64> pids{match.captured(1).toLongLong()};
    if (match.hasCaptured(2))
        pids << match.captured(2).toLongLong();
    // Both processes are alive before the stop, so their later disappearance is the stop's doing.
    for (qint64 pid : std::as_const(pids))
        QVERIFY(!TestSupport::processGone(pid));

    QVTaskUtils::stopTask(id);
    QVERIFY(waitFinished(id, 60000));
    const Finished f = m_finished[id].first();
    QCOMPARE(f.stopped, true);
    // The shell's status: a signal ended it (whether it had exec'd the tool is its choice).
    QVERIFY2(f.status == 128 + SIGTERM || f.status == 128 + SIGKILL, qPrintable(QString::number(f.status)));
    // Nothing is written after the ready line, and the end tag still follows a stopped run.
    QCOMPARE(f.logAtFinish, match.captured(0) + m_end);
    // SIGKILL is carried out by the kernel on its own time; give it a moment.
    for (qint64 pid : std::as_const(pids))
        QTRY_VERIFY2_WITH_TIMEOUT(TestSupport::processGone(pid), qPrintable(QString::number(pid)), 10000);
}

void TestTaskRunner::leftBehindChildDoesNotHoldTheRun()
{
    const quint64 id = run(tool("leave-child"));
    // The run must finish while the child it left behind is still alive.
    QVERIFY(waitFinished(id, 60000));
    const Finished f = m_finished[id].first();
    const QRegularExpression re(QStringLiteral("^left (\\d+)\n$"));
    QString body = f.logAtFinish;
    QVERIFY(body.endsWith(m_end));
    body.chop(m_end.size());
    const auto match = re.match(body);
    QVERIFY2(match.hasMatch(), qPrintable(body));
    QCOMPARE(f.status, 0);
    QCOMPARE(f.stopped, false);
    // The child is killed at the end of the test, since the runner leaves it running.
    const qint64 child = match.captured(1).toLongLong();
    // The child was left running, as its parent meant; the run simply stopped listening.
    QVERIFY(!TestSupport::processGone(child));
    ::kill(pid_t(child), SIGKILL);
}

void TestTaskRunner::shellThatCannotStart()
{
    // A shell path that does not exist; cleanup sets /bin/sh back.
    QVTaskUtils::setShellForTesting(QStringLiteral("/nonexistent/sh"));
    const quint64 id = run(QStringLiteral("echo never"));
    QVERIFY(waitFinished(id));
    const Finished f = m_finished[id].first();
    // The start failure goes to the log, followed by the end tag; 127 is the status reported for a
    // shell that could not start.
    QCOMPARE(f.logAtFinish, "Cannot start /nonexistent/sh: No such file or directory\n" + m_end);
    QCOMPARE(f.status, 127);
    QCOMPARE(f.stopped, false);
}

QTEST_GUILESS_MAIN(TestTaskRunner)
#include "tst_task_runner.moc"
