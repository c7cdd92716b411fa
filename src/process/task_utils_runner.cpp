// Streamed runs: each a QVProcessRun of its own, its output handed to the log as it comes.
#include "process/task_utils.h"

#include "process/process_run.h"
#include "process/queued_call.h"
#include "process/run_environment.h"
#include "process/task_utils_shell.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <csignal>

namespace {

// Between SIGTERM and SIGKILL when a run is stopped.
constexpr int kStopGraceMs = 1000;

// Deliberately never destroyed: stopTask may be called from any thread while the
// process ends. The runs themselves are deleted on the main thread, under the mutex.
struct Registry
{
    QMutex mutex;
    QHash<quint64, QVProcessRun *> runs;
    std::atomic<quint64> nextId{1};
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// The exit status as a shell reports it: the exit code, 128 + the signal's number when a
// signal ended it, 127 when nothing could be started.
int shellStatus(const QVProcessResult &result)
{
    if (!result.started)
        return 127;
    return result.signal ? 128 + result.signal : result.exitCode;
}

} // namespace

quint64 QVTaskUtils::runTaskWithScript(const QString &commandLine, const QString &endMarker)
{
    return startRun(commandLine, endMarker, nullptr, nullptr);
}

quint64 QVTaskUtils::runFramed(const QString &commandLine, const LogFrame &frame, const QString &shown,
                               const QString &note, const std::shared_ptr<const QVSecret> &input,
                               const QVRunEnvironment *environment)
{
    printToolLog(frame.startMarker);
    printToolLog(shown);
    printToolLog(frame.startMarker);
    printToolLog(note);
    return startRun(commandLine, frame.endMarker, input, environment);
}

quint64 QVTaskUtils::startRun(const QString &commandLine, const QString &endMarker,
                              const std::shared_ptr<const QVSecret> &input,
                              const QVRunEnvironment *environment)
{
    QVTaskEvents *events = QVTaskUtils::events(); // created on the main thread before any run can emit
    const quint64 id = registry().nextId.fetch_add(1);
    QVProcessCommand command = QVProcessCommand::shellLine(commandLine);
    command.input = input;
    if (environment)
        command.environment = *environment;
    QVRunLimits limits;
    // A console run is watched and stopped by the user: no bound, no timeout.
    limits.maxOutputBytes = -1;
    limits.timeoutMs = -1;
    limits.errors = QVRunLimits::Errors::Capture;
    limits.stopGraceMs = kStopGraceMs;
    // A server a tool starts (adb's) outlives the run that started it.
    limits.leaveBehind = true;
    limits.output = [id](const QString &text, bool) { printRunOutput(id, text); };
    auto *run = new QVProcessRun(command, limits);
    {
        QMutexLocker lock(&registry().mutex);
        registry().runs.insert(id, run);
    }
    QObject::connect(run, &QVProcessRun::done, events, [events, id, run, endMarker](const QVProcessResult &result) {
        if (!result.started && !result.stopped)
            printRunOutput(id, QStringLiteral("Cannot start %1: %2\n").arg(TaskUtilsShell::shell(), result.error));
        printToolLog(endMarker);
        {
            QMutexLocker lock(&registry().mutex);
            registry().runs.remove(id);
        }
        run->deleteLater();
        // Queued behind the log sink's flush, so the end marker is in the log by then.
        const int status = shellStatus(result);
        const bool stopped = result.stopped;
        QVQueuedCall::post(events, [events, id, status, stopped] { emit events->taskFinished(id, status, stopped); });
    });
    QVQueuedCall::post(events, [events, id, commandLine] { emit events->taskStarted(id, commandLine); });
    run->start();
    return id;
}

void QVTaskUtils::stopTask(quint64 runId)
{
    QMutexLocker lock(&registry().mutex);
    if (QVProcessRun *run = registry().runs.value(runId))
        run->stop();
}

void QVTaskUtils::stopAllTasks()
{
    QMutexLocker lock(&registry().mutex);
    for (QVProcessRun *run : std::as_const(registry().runs))
        run->stop();
}

void QVTaskUtils::quit()
{
    QVProcessRun::stopEverything();
    QList<QVProcessRun *> runs;
    {
        QMutexLocker lock(&registry().mutex);
        runs = registry().runs.values();
        registry().runs.clear();
    }
    // Each waits out its stop's grace; nobody hears of these ends any more.
    qDeleteAll(runs);
}

int QVTaskUtils::runningTaskCount()
{
    QMutexLocker lock(&registry().mutex);
    return int(registry().runs.size());
}

QVTaskEvents *QVTaskUtils::events()
{
    static QVTaskEvents *events = [] {
        auto *e = new QVTaskEvents;
        if (QCoreApplication *app = QCoreApplication::instance(); app && e->thread() != app->thread())
            e->moveToThread(app->thread());
        return e;
    }();
    return events;
}
