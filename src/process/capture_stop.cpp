/*
 * Stop-token state, all guarded by one mutex. A run attaches its process group. stop(), from any
 * thread, marks the token, signals that group and bumps the eventfd so that a poll on wakeFd()
 * wakes. Because attach() reports an earlier stop, a stop that comes before the group exists still
 * reaches the run.
 */
#include "process/capture_stop.h"

#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <sys/eventfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCaptureStop, "apkdesk.process.stop")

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
        ::kill(-m_group, m_gentle ? SIGTERM : SIGKILL);
    const quint64 one = 1;
    // The eventfd is non-blocking. A failed write is only logged, and the flag already set still
    // stops every later run.
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
        qCDebug(lcCaptureStop) << "wake-up not written" << errno;
}

bool QVCaptureStop::isStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

bool QVCaptureStop::attach(pid_t group, bool gentle)
{
    QMutexLocker lock(&m_mutex);
    m_group = group;
    // Gentleness belongs to each run, because every attach() sets it anew.
    m_gentle = gentle;
    return !m_stopped;
}

void QVCaptureStop::detach()
{
    QMutexLocker lock(&m_mutex);
    m_group = -1;
}
