#include "process/process_run.h"

#include "process/shell_process.h"
#include "process/queued_call.h"
#include "process/task_utils_shell.h"
#include "process/utf8_stream_decoder.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

int remainingMs(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

// Reads what is there into `into`, at most one byte past `bound`; false at the stream's end.
bool readSome(int fd, QByteArray &into, qint64 bound)
{
    static constexpr qint64 kPiece = 65536;
    const qint64 room = bound < 0 ? kPiece : std::clamp<qint64>(bound + 1 - into.size(), 1, kPiece);
    const qsizetype before = into.size();
    into.resize(before + room);
    ssize_t n;
    do {
        n = ::read(fd, into.data() + before, size_t(room));
    } while (n < 0 && errno == EINTR);
    into.resize(before + std::max<ssize_t>(n, 0));
    return n > 0 || (n < 0 && errno == EAGAIN);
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
    QVProcessResult result;
    QVCaptureStop *stop = limits.stop;
    if (stop && stop->isStopped()) {
        result.stopped = true;
        return result;
    }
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
    if (!started) {
        result.error = process.errorString();
        qCDebug(lcProcessRun) << "cannot start" << command.program << result.error;
        return result;
    }
    result.started = true;
    const QDeadlineTimer deadline(limits.timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(limits.timeoutMs));
    bool stopped = stop && !stop->attach(process.pid());
    const int pidFd = int(::syscall(SYS_pidfd_open, process.pid(), 0));
    QVLineFilter hidden(command.environment.hiddenErrorLines);
    QByteArray errRaw;
    QByteArray &errInto = limits.errors == QVRunLimits::Errors::Merge ? result.out : errRaw;

    int outFd = process.stdoutFd();
    int errFd = process.stderrFd();
    bool exited = false;
    QDeadlineTimer drainEnd(QDeadlineTimer::Forever);
    while (!stopped && !result.timedOut && !result.tooLarge && (outFd >= 0 || errFd >= 0)) {
        pollfd fds[4] = {{outFd, POLLIN, 0},
                         {errFd, POLLIN, 0},
                         {stop ? stop->wakeFd() : -1, POLLIN, 0},
                         {exited ? -1 : pidFd, POLLIN, 0}};
        int wait = remainingMs(deadline);
        if (exited)
            wait = wait < 0 ? kDrainQuietMs : std::min(wait, kDrainQuietMs);
        else if (pidFd < 0)
            wait = wait < 0 ? 50 : std::min(wait, 50); // no pidfd: look for the exit now and then
        const int r = ::poll(fds, 4, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcProcessRun) << "poll failed" << errno;
            break;
        }
        if (fds[2].revents) {
            stopped = true;
            break;
        }
        if (!exited && (fds[3].revents || (pidFd < 0 && ::waitpid(process.pid(), nullptr, WNOHANG | WNOWAIT) > 0))) {
            // The program is gone but something it started may hold the pipes: read on
            // while output flows, for a short while.
            exited = true;
            drainEnd = QDeadlineTimer(kDrainMaxMs);
        }
        if (r == 0 && exited)
            break; // quiet since the exit
        if (deadline.hasExpired()) {
            result.timedOut = true;
            break;
        }
        if (exited && drainEnd.hasExpired())
            break;
        if (outFd >= 0 && fds[0].revents) {
            if (!readSome(outFd, result.out, limits.maxOutputBytes))
                outFd = -1;
        }
        if (errFd >= 0 && fds[1].revents) {
            QByteArray piece;
            const bool open = readSome(errFd, piece, limits.maxOutputBytes);
            errInto += hidden.isActive() ? hidden.filter(piece) : piece;
            if (!open) {
                errInto += hidden.finish();
                errFd = -1;
            }
        }
        if (limits.maxOutputBytes >= 0
            && (result.out.size() > limits.maxOutputBytes || errRaw.size() > limits.maxOutputBytes))
            result.tooLarge = true;
    }

    // The program's own end is waited for (it may still be writing a file), unless the
    // run was cut short; whatever is left of its group then serves nobody.
    const QDeadlineTimer grace(limits.exitAfterOutputMs < 0 ? QDeadlineTimer::Forever
                                                            : QDeadlineTimer(limits.exitAfterOutputMs));
    while (!stopped && !result.timedOut && !result.tooLarge && !exited && pidFd >= 0) {
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
        const int wait = std::min<qint64>(remainingMs(deadline) < 0 ? INT_MAX : remainingMs(deadline),
                                          grace.isForever() ? INT_MAX : std::min<qint64>(grace.remainingTime(), INT_MAX));
        const int r = ::poll(fds, 2, wait == INT_MAX ? -1 : wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (fds[1].revents)
            stopped = true;
        else if (r > 0)
            exited = true;
        else if (!grace.isForever() && grace.hasExpired())
            break; // what is left is killed below
        else if (deadline.hasExpired())
            result.timedOut = true;
    }
    if (pidFd < 0 && !stopped && !result.timedOut && !result.tooLarge) {
        const int left = remainingMs(deadline);
        int wait = limits.exitAfterOutputMs >= 0 ? limits.exitAfterOutputMs : left;
        if (left >= 0)
            wait = std::min(wait, left);
        process.waitForExitWithin(wait < 0 ? INT_MAX : wait);
    }
    process.signalGroup(SIGKILL);
    if (stop)
        stop->detach();
    if (pidFd >= 0)
        ::close(pidFd);
    process.closeStdout();
    process.closeStderr();
    process.waitForExit();

    if (limits.errors == QVRunLimits::Errors::Capture)
        result.err = std::move(errRaw);
    if (stopped || (stop && stop->isStopped() && !WIFEXITED(process.rawStatus())))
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
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread([this, command = m_command, limits = m_limits, stop = m_stop] {
        QVProcessResult result = run(command, limits);
        // The handle joins this thread before it goes, so `this` outlives the call.
        QVQueuedCall::post(this, [this, result = std::move(result)] {
            m_running = false;
            emit done(result);
        });
    });
}

void QVProcessRun::stop()
{
    m_stop->stop();
}
