#include "process/bounded_capture.h"

#include "process/shell_process.h"
#include "process/task_utils_shell.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBoundedCapture, "apkdesk.process.boundedcapture")

QVCaptureStop::QVCaptureStop() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QVCaptureStop::~QVCaptureStop()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void QVCaptureStop::stop()
{
    QMutexLocker lock(&m_mutex);
    if (m_stopped)
        return;
    m_stopped = true;
    // The group's leader is not reaped while attached, so its id cannot name another group.
    if (m_group > 0)
        ::kill(-m_group, SIGKILL);
    const quint64 one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
        qCDebug(lcBoundedCapture) << "wake-up not written" << errno;
}

bool QVCaptureStop::isStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

bool QVCaptureStop::attach(pid_t group)
{
    QMutexLocker lock(&m_mutex);
    m_group = group;
    return !m_stopped;
}

void QVCaptureStop::detach()
{
    QMutexLocker lock(&m_mutex);
    m_group = -1;
}

QVBoundedCapture::Output QVBoundedCapture::run(const QString &commandLine, qint64 maxBytes, QVCaptureStop *stop)
{
    Output output;
    if (stop && stop->isStopped()) {
        output.end = End::Stopped;
        return output;
    }
    QVShellProcess process;
    QVShellProcess::Options options;
    // A session of its own, as for every captured command: its group can be ended whole
    // and nothing in it can stop on the terminal waiting for an answer.
    options.ownSession = true;
    options.nullStdin = true;
    // Only standard output is read; a tool's complaints must not reach our caller's terminal.
    options.nullStderr = true;
    if (!process.start(TaskUtilsShell::shell(), commandLine, options)) {
        qCWarning(lcBoundedCapture) << "cannot start" << TaskUtilsShell::shell() << process.errorString();
        return output;
    }
    const pid_t group = process.pid();
    bool stopped = stop && !stop->attach(group);

    QByteArray bytes;
    bool tooLarge = false;
    bool ended = false;
    static constexpr qint64 kPiece = 65536;
    while (!stopped && !ended && !tooLarge) {
        pollfd fds[2] = {{process.stdoutFd(), POLLIN, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcBoundedCapture) << "poll failed" << errno;
            break;
        }
        if (fds[1].revents) {
            stopped = true;
            break;
        }
        if (!fds[0].revents)
            continue;
        // One byte past the bound is enough to know it was passed; never more is read.
        const qint64 room = maxBytes < 0 ? kPiece : std::min(kPiece, maxBytes + 1 - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + room);
        const ssize_t n = ::read(process.stdoutFd(), bytes.data() + before, size_t(room));
        bytes.resize(before + std::max<ssize_t>(n, 0));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            ended = true;
        else if (maxBytes >= 0 && bytes.size() > maxBytes)
            tooLarge = true;
    }

    // Whatever is left of the command serves nobody now.
    process.signalGroup(SIGKILL);
    if (stop)
        stop->detach();
    process.closeStdout();
    process.waitForExit();

    if (stopped)
        output.end = End::Stopped;
    else if (tooLarge)
        output.end = End::TooLarge;
    else {
        output.end = End::Complete;
        output.bytes = std::move(bytes);
    }
    return output;
}
