// Streamed runs: one thread, one process group and one pair of pipes per run.
#include "process/task_utils.h"

#include "process/run_environment.h"
#include "process/shell_process.h"
#include "process/task_utils_shell.h"
#include "process/utf8_stream_decoder.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRunner, "apkdesk.process.runner")

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the shell has exited, a process it left behind may still hold the pipes.
constexpr auto kQuietAfterExit = 250ms;
constexpr auto kMaxDrainAfterExit = 2000ms;
// Between SIGTERM and SIGKILL when a run is stopped.
constexpr auto kStopGrace = 1000ms;
// Only when pidfds are unavailable: how often the shell's exit is checked.
constexpr auto kReapPoll = 20ms;
// Read in large pieces from large pipes, so that a flood costs few wakeups and a writer
// seldom waits for us.
constexpr size_t kChunk = 256 * 1024;
constexpr int kPipeSize = 1024 * 1024;
// A read this small means a writer trickling out lines one by one: waiting a moment
// before the next poll lets them gather, instead of one wakeup (and one queued piece)
// per line, at a cost far below what anyone can see.
constexpr ssize_t kTrickleBytes = 1024;
constexpr auto kTrickleNap = 1ms;

struct Run
{
    quint64 id = 0;
    QString commandLine;
    // Written to the log once the run has ended; the caller's.
    QString endMarker;
    // Standard input for the shell; let go of once the shell has it.
    std::shared_ptr<const QVSecret> input;
    QVRunEnvironment environment;
    int wakeFd = -1;
    // Guarded by Registry::mutex.
    pid_t pgid = -1;
    bool stopRequested = false;
    Clock::time_point stopTime;
    // Set once the run has decided to end; a stop arriving later has nothing left to do.
    bool closing = false;
};

// Deliberately never destroyed: runner threads may outlive main().
struct Registry
{
    QMutex mutex;
    QHash<quint64, std::shared_ptr<Run>> runs;
    std::atomic<quint64> nextId{1};
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

void wake(const Run &run)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(run.wakeFd, &one, sizeof one);
}

// Under Registry::mutex.
void signalGroup(Run &run, int sig)
{
    if (run.pgid > 0)
        ::kill(-run.pgid, sig);
}

void emitStarted(quint64 id, const QString &commandLine)
{
    QVTaskEvents *events = QVTaskUtils::events();
    QMetaObject::invokeMethod(events, [events, id, commandLine] { emit events->taskStarted(id, commandLine); },
                              Qt::QueuedConnection);
}

void emitFinished(quint64 id, int status, bool stopped)
{
    QVTaskEvents *events = QVTaskUtils::events();
    QMetaObject::invokeMethod(events, [events, id, status, stopped] {
        emit events->taskFinished(id, status, stopped);
    }, Qt::QueuedConnection);
}

int msUntil(Clock::time_point t)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : int(std::min<long long>(ms, 60000));
}

struct Stream
{
    int fd = -1;
    QVUtf8StreamDecoder decoder;
    QVLineFilter hidden;
    bool open() const { return fd >= 0; }
    QString decode(QByteArrayView bytes)
    {
        return hidden.isActive() ? decoder.decodeChunk(hidden.filter(bytes)) : decoder.decodeChunk(bytes);
    }
    QString finish()
    {
        return hidden.isActive() ? decoder.decodeChunk(hidden.finish()) + decoder.finish() : decoder.finish();
    }
};

// Reads what is there now into buffer (kChunk bytes); at the end of the stream, closes it.
// True when bytes came; *trickle is set when only a few did.
bool readChunk(Stream &stream, QVShellProcess &process, bool isStdout, char *buffer, bool *trickle)
{
    const ssize_t n = ::read(stream.fd, buffer, kChunk);
    if (n > 0) {
        QVTaskUtils::printToolLog(stream.decode(QByteArrayView(buffer, n)));
        *trickle = *trickle || n < kTrickleBytes;
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    QVTaskUtils::printToolLog(stream.finish());
    if (isStdout)
        process.closeStdout();
    else
        process.closeStderr();
    stream.fd = -1;
    return false;
}

// The run's whole life on its own thread; returns the exit status.
int streamRun(Run &run, QVShellProcess &process)
{
    Stream out;
    Stream err;
    out.fd = process.stdoutFd();
    err.fd = process.stderrFd();
    err.hidden = QVLineFilter(run.environment.hiddenErrorLines);
    for (int fd : {out.fd, err.fd}) {
        if (fd >= 0)
            ::fcntl(fd, F_SETPIPE_SZ, kPipeSize); // a smaller pipe still works
    }
    // On the heap: a thread's stack may be smaller than one piece (ulimit -s, or 512 KiB
    // for secondary threads on some systems).
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    const int pidFd = int(::syscall(SYS_pidfd_open, process.pid(), 0));
    if (pidFd < 0)
        qCDebug(lcRunner) << "no pidfd, checking the shell's exit by polling";

    int status = -1;
    bool exited = false;
    Clock::time_point exitTime;
    Clock::time_point lastData;
    std::optional<Clock::time_point> killAt;
    bool killed = false;

    for (;;) {
        {
            // Decided under the lock, so that a stop either arrives in time to be carried
            // out in full or finds the run closing.
            QMutexLocker lock(&registry().mutex);
            if (run.stopRequested && !killAt && !killed)
                killAt = run.stopTime + kStopGrace;
            if (exited) {
                // A stopped run waits out its grace while anything of its group is left,
                // so that nothing it started survives the stop.
                if (killAt && ::kill(-run.pgid, 0) != 0) {
                    killAt.reset();
                    killed = true;
                }
                const auto now = Clock::now();
                if (!killAt
                    && ((!out.open() && !err.open()) || now - lastData >= kQuietAfterExit
                        || now - exitTime >= kMaxDrainAfterExit)) {
                    run.closing = true;
                    break;
                }
            }
        }
        pollfd fds[4];
        int count = 0;
        int outIx = -1, errIx = -1, pidIx = -1;
        if (out.open()) {
            outIx = count;
            fds[count++] = {out.fd, POLLIN, 0};
        }
        if (err.open()) {
            errIx = count;
            fds[count++] = {err.fd, POLLIN, 0};
        }
        const int wakeIx = count;
        fds[count++] = {run.wakeFd, POLLIN, 0};
        if (!exited && pidFd >= 0) {
            pidIx = count;
            fds[count++] = {pidFd, POLLIN, 0};
        }

        int timeout = -1;
        auto limit = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (exited && !killAt) {
            limit(msUntil(std::min(lastData + kQuietAfterExit, exitTime + kMaxDrainAfterExit)));
        } else if (!exited && pidFd < 0) {
            limit(int(kReapPoll.count()));
        }
        if (killAt)
            limit(msUntil(*killAt));

        const int ready = ::poll(fds, nfds_t(count), timeout);
        if (ready < 0 && errno != EINTR) {
            qCWarning(lcRunner) << "poll failed" << errno;
            QMutexLocker lock(&registry().mutex);
            run.closing = true;
            break;
        }
        bool trickle = false;
        if (ready > 0) {
            if (outIx >= 0 && fds[outIx].revents && readChunk(out, process, true, buffer.get(), &trickle))
                lastData = Clock::now();
            if (errIx >= 0 && fds[errIx].revents && readChunk(err, process, false, buffer.get(), &trickle))
                lastData = Clock::now();
            if (fds[wakeIx].revents) {
                // The stop itself is read from the run at the top of the loop.
                uint64_t value = 0;
                [[maybe_unused]] const ssize_t n = ::read(run.wakeFd, &value, sizeof value);
            }
        }
        if (!exited && (pidFd < 0 || (pidIx >= 0 && fds[pidIx].revents))) {
            if (process.tryReap(&status)) {
                exited = true;
                exitTime = Clock::now();
                lastData = exitTime;
            }
        }
        if (killAt && Clock::now() >= *killAt) {
            // Whatever of the group survived SIGTERM, the shell and left-behind children alike.
            QMutexLocker lock(&registry().mutex);
            signalGroup(run, SIGKILL);
            killAt.reset();
            killed = true;
        }
        if (trickle && !exited)
            std::this_thread::sleep_for(kTrickleNap);
    }
    if (pidFd >= 0)
        ::close(pidFd);
    // Pipes still held by a left-behind process: what was decoded so far stays, a
    // character cut short shows as U+FFFD.
    for (Stream *s : {&out, &err}) {
        if (s->open())
            QVTaskUtils::printToolLog(s->finish());
    }
    return status;
}

void runThread(std::shared_ptr<Run> run)
{
    emitStarted(run->id, run->commandLine);
    int status = 127;
    bool stopped = false;
    {
        QVShellProcess process;
        const QString shell = TaskUtilsShell::shell();
        bool started = false;
        {
            QMutexLocker lock(&registry().mutex);
            if (!run->stopRequested) {
                // Named, not positional: a field added to Options must not shift these.
                QVShellProcess::Options options;
                options.captureStderr = true;
                options.ownProcessGroup = true;
                options.nullStdin = true;
                const QByteArray input = run->input ? QByteArray::fromRawData(run->input->data(), run->input->size())
                                                    : QByteArray();
                if (run->input)
                    options.input = &input;
                if (!run->environment.variables.isEmpty())
                    options.environment = &run->environment;
                started = process.start(shell, run->commandLine, options);
                run->input.reset();
                if (started)
                    run->pgid = process.pid();
            }
            stopped = run->stopRequested;
        }
        if (started) {
            status = streamRun(*run, process);
        } else if (!stopped) {
            QVTaskUtils::printToolLog(QStringLiteral("Cannot start %1: %2\n").arg(shell, process.errorString()));
        }
        QMutexLocker lock(&registry().mutex);
        stopped = run->stopRequested;
        run->pgid = -1;
        registry().runs.remove(run->id);
    }
    ::close(run->wakeFd);
    QVTaskUtils::printToolLog(run->endMarker);
    emitFinished(run->id, status, stopped);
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
    events(); // created on the caller's (main) thread before any run can emit
    auto run = std::make_shared<Run>();
    run->id = registry().nextId.fetch_add(1);
    run->commandLine = commandLine;
    run->endMarker = endMarker;
    run->input = input;
    if (environment)
        run->environment = *environment;
    run->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        QMutexLocker lock(&registry().mutex);
        registry().runs.insert(run->id, run);
    }
    std::thread(runThread, run).detach();
    return run->id;
}

void QVTaskUtils::stopTask(quint64 runId)
{
    QMutexLocker lock(&registry().mutex);
    const auto run = registry().runs.value(runId);
    if (!run || run->stopRequested || run->closing)
        return;
    run->stopRequested = true;
    run->stopTime = Clock::now();
    signalGroup(*run, SIGTERM);
    wake(*run);
}

void QVTaskUtils::stopAllTasks()
{
    QList<quint64> ids;
    {
        QMutexLocker lock(&registry().mutex);
        ids = registry().runs.keys();
    }
    for (quint64 id : std::as_const(ids))
        stopTask(id);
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
