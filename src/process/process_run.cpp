#include "process/process_run.h"

#include "process/shell_process.h"
#include "process/queued_call.h"
#include "process/task_utils_shell.h"
#include "process/utf8_stream_decoder.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProcessRun, "apkdesk.process.run")

namespace {

// After the program's exit, how long output of what it left behind is still read.
constexpr int kDrainQuietMs = 250;
constexpr int kDrainMaxMs = 2000;
// Without pidfds, how often the program's exit is looked for.
constexpr int kExitPollMs = 20;
// While a stopped run waits for the rest of its group to go, how often it looks.
constexpr int kGroupPollMs = 50;
// How long a run waits, after killing what it cut short, for the group to be gone.
constexpr int kGroupGoneMs = 2000;
// Streamed runs read in large pieces from large pipes, so that a flood costs few wakeups
// and a writer seldom waits for us.
constexpr qint64 kStreamPiece = 256 * 1024;
constexpr int kStreamPipeSize = 1024 * 1024;
// A read this small means a writer trickling out lines one by one: waiting a moment
// before the next poll lets them gather, instead of one wakeup (and one piece handed
// over) per line, at a cost far below what anyone can see.
constexpr qint64 kTrickleBytes = 1024;

// Every run going on, by its stop token, so that quitting can reach them all.
struct Runs
{
    QMutex mutex;
    QList<QVCaptureStop *> stops;
    bool quitting = false;
};

// Deliberately never destroyed: a pool's run may still end while statics go.
Runs &runs()
{
    static Runs *r = new Runs;
    return *r;
}

// Holds a run's token in the list while it lives; false when quitting has begun.
class Enlisted
{
public:
    explicit Enlisted(QVCaptureStop *stop) : m_stop(stop)
    {
        QMutexLocker lock(&runs().mutex);
        if (runs().quitting)
            m_stop->stop();
        runs().stops.append(m_stop);
    }
    ~Enlisted()
    {
        QMutexLocker lock(&runs().mutex);
        runs().stops.removeOne(m_stop);
    }
    Enlisted(const Enlisted &) = delete;
    Enlisted &operator=(const Enlisted &) = delete;

private:
    QVCaptureStop *m_stop;
};

int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

// Reads what is there into `into`, at most one byte past `bound` and `piece` at a time;
// false at the stream's end.
bool readSome(int fd, QByteArray &into, qint64 bound, qint64 piece = 65536)
{
    const qint64 room = bound < 0 ? piece : std::clamp<qint64>(bound + 1 - into.size(), 1, piece);
    const qsizetype before = into.size();
    into.resize(before + room);
    ssize_t n;
    do {
        n = ::read(fd, into.data() + before, size_t(room));
    } while (n < 0 && errno == EINTR);
    into.resize(before + std::max<ssize_t>(n, 0));
    return n > 0 || (n < 0 && errno == EAGAIN);
}

// One output stream of a run: read into the result, or decoded and handed over.
struct Stream
{
    int fd = -1;
    bool isError = false;
    QVLineFilter hidden;
    QVUtf8StreamDecoder decoder;
    qint64 streamed = 0; // bytes handed over, against the output bound

    bool open() const { return fd >= 0; }
    void keep(QByteArray &into, QByteArrayView bytes)
    {
        if (hidden.isActive())
            into += hidden.filter(bytes);
        else
            into += bytes;
    }
    QString decode(QByteArrayView bytes)
    {
        return hidden.isActive() ? decoder.decodeChunk(hidden.filter(bytes)) : decoder.decodeChunk(bytes);
    }
    void hand(const QVRunLimits &limits, const QString &text) const
    {
        if (!text.isEmpty())
            limits.output(text, isError);
    }
    // The stream's end: what was held back goes out.
    void finish(const QVRunLimits &limits, QByteArray *into)
    {
        const QByteArray held = hidden.isActive() ? hidden.finish() : QByteArray();
        if (limits.output)
            hand(limits, decoder.decodeChunk(held) + decoder.finish());
        else if (into)
            *into += held;
        fd = -1;
    }
};

bool groupLeft(pid_t group)
{
    return ::kill(-group, 0) == 0;
}

} // namespace

QString QVProcessResult::outText() const
{
    QVUtf8StreamDecoder decoder;
    QString text = decoder.decodeChunk(out);
    if (decoder.sawInvalidBytes())
        return QString();
    return text.isNull() ? QStringLiteral("") : text;
}

QVProcessResult QVProcessRun::run(const QVProcessCommand &command, const QVRunLimits &limits)
{
    return runOwned(command, limits);
}

void QVProcessRun::stopEverything()
{
    QMutexLocker lock(&runs().mutex);
    runs().quitting = true;
    for (QVCaptureStop *stop : std::as_const(runs().stops))
        stop->stop();
}

QVProcessResult QVProcessRun::runOwned(QVProcessCommand command, const QVRunLimits &limits)
{
    QVProcessResult result;
    // A run without a token of its own still gets one, for quitting to reach it.
    std::optional<QVCaptureStop> ownStop;
    QVCaptureStop *stop = limits.stop ? limits.stop : &ownStop.emplace();
    const Enlisted enlisted(stop);
    if (stop->isStopped()) {
        result.stopped = true;
        return result;
    }
    const bool streaming = bool(limits.output);
    QVShellProcess process;
    QVShellProcess::Options options;
    options.ownSession = true;
    options.nullStdin = !command.input;
    const QByteArray input = command.input ? QByteArray::fromRawData(command.input->data(), command.input->size())
                                           : QByteArray();
    options.input = command.input ? &input : nullptr;
    options.captureStderr = limits.errors != QVRunLimits::Errors::Discard;
    options.nullStderr = limits.errors == QVRunLimits::Errors::Discard;
    options.environment = command.environment.variables.isEmpty() ? nullptr : &command.environment;
    const bool started = command.shell ? process.start(TaskUtilsShell::shell(), command.program, options)
                                       : process.startProgram(command.program, command.arguments, options);
    // The program has its input now (in a pipe it owns); this run keeps no copy.
    command.input.reset();
    if (!started) {
        result.error = process.errorString();
        qCDebug(lcProcessRun) << "cannot start" << command.program << result.error;
        return result;
    }
    result.started = true;
    const pid_t group = process.pid();
    const bool gentle = limits.stopGraceMs > 0;
    const QDeadlineTimer deadline(limits.timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(limits.timeoutMs));
    bool stopped = !stop->attach(group, gentle);
    // Stopped before it could run, or by a stop without grace: ends at once.
    bool hardStop = stopped;
    const int pidFd = int(::syscall(SYS_pidfd_open, group, 0));
    if (pidFd < 0)
        qCDebug(lcProcessRun) << "no pidfd, looking for the program's exit now and then";
    QByteArray errRaw;
    QByteArray &errInto = limits.errors == QVRunLimits::Errors::Merge ? result.out : errRaw;

    Stream out;
    out.fd = process.stdoutFd();
    Stream err;
    err.fd = process.stderrFd();
    err.isError = true;
    err.hidden = QVLineFilter(command.environment.hiddenErrorLines);
    if (streaming) {
        for (int fd : {out.fd, err.fd}) {
            if (fd >= 0)
                ::fcntl(fd, F_SETPIPE_SZ, kStreamPipeSize); // a smaller pipe still works
        }
    }
    QByteArray piece;

    bool exited = false;
    QDeadlineTimer drainEnd(QDeadlineTimer::Forever); // 2 s after the exit
    QDeadlineTimer quietEnd(QDeadlineTimer::Forever); // 250 ms after the last output since
    QDeadlineTimer exitGrace(QDeadlineTimer::Forever); // once both streams have ended
    // A gentle stop: SIGTERM has gone to the group; SIGKILL follows at killAt unless the
    // group is gone by then. Once the program has exited it is reaped, so that the rest
    // of its group can be seen going.
    bool graceRunning = false;
    QDeadlineTimer killAt(QDeadlineTimer::Forever);
    int status = 0;
    auto reapForStop = [&] {
        stop->detach();
        process.tryReap(&status);
    };

    for (;;) {
        if (hardStop || result.timedOut || result.tooLarge)
            break;
        if (graceRunning && exited && !groupLeft(group))
            graceRunning = false; // nothing of the group is left to kill
        const bool streamsEnded = !out.open() && !err.open();
        if (exited && !graceRunning && (streamsEnded || quietEnd.hasExpired() || drainEnd.hasExpired()))
            break;
        if (!exited && streamsEnded && exitGrace.isForever() && limits.exitAfterOutputMs >= 0)
            exitGrace = QDeadlineTimer(limits.exitAfterOutputMs);
        if (!exited && exitGrace.hasExpired())
            break; // what is left is killed below

        pollfd fds[4] = {{out.fd, POLLIN, 0},
                         {err.fd, POLLIN, 0},
                         {stopped ? -1 : stop->wakeFd(), POLLIN, 0},
                         {exited ? -1 : pidFd, POLLIN, 0}};
        int wait = remainingMs(deadline);
        auto limit = [&wait](int ms) {
            if (ms >= 0)
                wait = wait < 0 ? ms : std::min(wait, ms);
        };
        if (exited && !graceRunning) {
            limit(remainingMs(quietEnd));
            limit(remainingMs(drainEnd));
        }
        if (!exited && pidFd < 0)
            limit(kExitPollMs);
        if (!exited && !exitGrace.isForever())
            limit(remainingMs(exitGrace));
        if (graceRunning) {
            limit(remainingMs(killAt));
            if (exited)
                limit(kGroupPollMs);
        }
        const int r = ::poll(fds, 4, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcProcessRun) << "poll failed" << errno;
            break;
        }
        if (fds[2].revents) {
            stopped = true;
            if (!gentle) {
                hardStop = true;
                break;
            }
            graceRunning = true;
            killAt = QDeadlineTimer(limits.stopGraceMs);
            if (exited)
                reapForStop();
        }
        if (!exited) {
            siginfo_t info{};
            if (fds[3].revents
                || (pidFd < 0 && ::waitid(P_PID, id_t(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid)) {
                // The program is gone but something it started may hold the pipes: read on
                // while output flows, for a short while.
                exited = true;
                drainEnd = QDeadlineTimer(kDrainMaxMs);
                quietEnd = QDeadlineTimer(kDrainQuietMs);
                if (graceRunning)
                    reapForStop();
            }
        }
        bool trickle = false;
        for (Stream *s : {&out, &err}) {
            const pollfd &fd = s == &out ? fds[0] : fds[1];
            if (!s->open() || !fd.revents)
                continue;
            if (streaming) {
                piece.resize(0); // keeps its room for the next read
                const bool open = readSome(s->fd, piece, limits.maxOutputBytes < 0 ? -1 : limits.maxOutputBytes - s->streamed,
                                           kStreamPiece);
                if (!piece.isEmpty()) {
                    s->streamed += piece.size();
                    trickle = trickle || piece.size() < kTrickleBytes;
                    s->hand(limits, s->decode(piece));
                    if (exited)
                        quietEnd = QDeadlineTimer(kDrainQuietMs);
                }
                if (!open)
                    s->finish(limits, nullptr);
            } else if (s == &out) {
                const qsizetype before = result.out.size();
                if (!readSome(s->fd, result.out, limits.maxOutputBytes))
                    s->finish(limits, nullptr);
                if (result.out.size() > before && exited)
                    quietEnd = QDeadlineTimer(kDrainQuietMs);
            } else {
                piece.resize(0);
                const bool open = readSome(s->fd, piece, limits.maxOutputBytes);
                s->keep(errInto, piece);
                if (!piece.isEmpty() && exited)
                    quietEnd = QDeadlineTimer(kDrainQuietMs);
                if (!open)
                    s->finish(limits, &errInto);
            }
        }
        if (limits.maxOutputBytes >= 0
            && (result.out.size() > limits.maxOutputBytes || errRaw.size() > limits.maxOutputBytes
                || out.streamed > limits.maxOutputBytes || err.streamed > limits.maxOutputBytes))
            result.tooLarge = true;
        if (deadline.hasExpired())
            result.timedOut = true;
        if (graceRunning && killAt.hasExpired()) {
            // Whatever of the group survived SIGTERM, the program and what it left alike.
            ::kill(-group, SIGKILL);
            graceRunning = false;
        }
        if (streaming && trickle && !exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Cut short, or what the program left behind unless that is to be let be: killed.
    // The leader is reaped only after this, so the group's id names no other group here.
    const bool cutShort = stopped || result.timedOut || result.tooLarge || !exited;
    if (process.reaped()) {
        // Reaped during a stop's grace: what is left of the group still holds its id.
        if (cutShort && groupLeft(group))
            ::kill(-group, SIGKILL);
    } else if (cutShort || !limits.leaveBehind) {
        process.signalGroup(SIGKILL);
    }
    stop->detach();
    if (pidFd >= 0)
        ::close(pidFd);
    // Pipes still held by something left behind: what was decoded so far stays, a
    // character cut short shows as U+FFFD.
    for (Stream *s : {&out, &err}) {
        if (s->open())
            s->finish(limits, s == &err ? &errInto : nullptr);
    }
    process.closeStdout();
    process.closeStderr();
    if (!process.reaped())
        process.waitForExit();
    // What was cut short has been killed, but a killed process may still finish the call it
    // was in (a write, a mkdir): whoever cleans up after the run must not race it, so the
    // run ends once nothing of the group is left (bounded: a process that outlives SIGKILL
    // is stuck in the kernel, where it writes nothing either).
    if (cutShort) {
        const QDeadlineTimer gone(kGroupGoneMs);
        while (groupLeft(group) && !gone.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    if (limits.errors == QVRunLimits::Errors::Capture)
        result.err = std::move(errRaw);
    if (stopped || (stop->isStopped() && !WIFEXITED(process.rawStatus())))
        result.stopped = true;
    const int raw = process.rawStatus();
    if (raw != -1 && WIFEXITED(raw))
        result.exitCode = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw))
        result.signal = WTERMSIG(raw);
    if (result.stopped) {
        result.timedOut = result.tooLarge = false;
    } else if (result.tooLarge) {
        result.out.truncate(limits.maxOutputBytes);
        result.err.truncate(limits.maxOutputBytes);
    }
    return result;
}

QVProcessRun::QVProcessRun(const QVProcessCommand &command, const QVRunLimits &limits, QObject *parent)
    : QObject(parent), m_command(command), m_limits(limits), m_stop(std::make_shared<QVCaptureStop>())
{
    static const int registered = qRegisterMetaType<QVProcessResult>();
    Q_UNUSED(registered);
    m_limits.stop = m_stop.get();
}

QVProcessRun::~QVProcessRun()
{
    m_stop->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void QVProcessRun::start()
{
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    if (m_streaming) {
        // Queued to the handle, which joins the thread before it goes and so takes what
        // is still queued with it.
        m_limits.output = [this](const QString &text, bool isError) {
            QVQueuedCall::post(this, [this, text, isError] { emit output(text, isError); });
        };
    }
    // The run holds the only copy of the input from here on, and drops it once the
    // program has it.
    m_thread = std::thread([this, command = std::exchange(m_command, {}), limits = m_limits, stop = m_stop]() mutable {
        QVProcessResult result = runOwned(std::move(command), limits);
        // The handle joins this thread before it goes, so `this` outlives the call.
        QVQueuedCall::post(this, [this, result = std::move(result)] {
            // The thread has nothing left to do but return: done() comes once it has.
            m_thread.join();
            m_running = false;
            emit done(result);
        });
    });
}

void QVProcessRun::stop()
{
    m_stop->stop();
}
