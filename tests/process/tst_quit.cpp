#include "common/collecting_log_area.h"
#include "common/test_support.h"

#include "process/process_run.h"
#include "process/task_utils.h"
#include "text/shell_word.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Quitting while tools run, with the real shell: every run of a tool in the process is
// stopped, whoever started it, the streamed runs' threads are joined, and nothing
// started afterwards runs. Quitting is once per process, so this is a program of its own.
class TestQuit : public QObject
{
    Q_OBJECT
private slots:
    void quitStopsAndJoinsEveryRun();
};

void TestQuit::quitStopsAndJoinsEveryRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CollectingLogArea log;
    QVTaskUtils::setLogArea(&log);
    QList<quint64> finished;
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, [&finished](quint64 id) { finished << id; });

    // A console run, and a blocking run without a stop of its own on a thread the test
    // owns (as a pool's job runs one), each a tool that never ends and a child of it.
    const QString streamed = TestSupport::hangingTool(dir.path(), QStringLiteral("streamed"));
    const QString blocking = TestSupport::hangingTool(dir.path(), QStringLiteral("blocking"));
    QVERIFY(!streamed.isNull() && !blocking.isNull());
    QVTaskUtils::runTaskWithScript(QVShellWord::quote(streamed), QStringLiteral("[end]\n"));
    QVProcessResult blockingResult;
    std::thread worker([&blockingResult, blocking] {
        QVRunLimits limits;
        limits.timeoutMs = -1;
        blockingResult = QVProcessRun::run(QVProcessCommand::tool(blocking, {}), limits);
    });
    QList<qint64> pids;
    for (const QString &tool : {streamed, blocking}) {
        for (const QString &file : QStringList{tool + QStringLiteral(".pid"), tool + QStringLiteral(".child")}) {
            QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(file) > 0, 60000);
            pids << TestSupport::pidIn(file);
        }
    }
    QCOMPARE(QVTaskUtils::runningTaskCount(), 1);

    QVTaskUtils::quit();
    // Returns once the console run's thread is joined; the other thread's run returns too.
    QCOMPARE(QVTaskUtils::runningTaskCount(), 0);
    worker.join(); // before, this waited for the tool for ever
    QVERIFY(blockingResult.started);
    QVERIFY(blockingResult.stopped);
    for (qint64 pid : std::as_const(pids))
        QTRY_VERIFY2_WITH_TIMEOUT(TestSupport::processGone(pid), qPrintable(QString::number(pid)), 10000);

    // Nothing starts after quitting.
    const QString later = dir.filePath(QStringLiteral("later"));
    const QVProcessResult result = QVProcessRun::run(QVProcessCommand::tool(QStringLiteral("touch"), {later}));
    QVERIFY(!result.started);
    QVERIFY(result.stopped);
    QVERIFY(!QFile::exists(later));
    // Nobody hears of the quit runs' ends; what was queued for them comes to nothing.
    QCoreApplication::processEvents();
    QVERIFY(finished.isEmpty());
    QVTaskUtils::setLogArea(nullptr);
}

QTEST_GUILESS_MAIN(TestQuit)
#include "tst_quit.moc"
