#pragma once

#include <QMutex>

#include <sys/types.h>

// The stop token of QVProcessRun: stops the runs under it, the one running now and every
// later one. Shared by the thread that runs them and the one that may abandon them.
class QVCaptureStop
{
public:
    QVCaptureStop();
    ~QVCaptureStop();
    QVCaptureStop(const QVCaptureStop &) = delete;
    QVCaptureStop &operator=(const QVCaptureStop &) = delete;

    // Any thread: kills the running capture's process group and makes it return at once,
    // or for a run with a stop grace sends its group SIGTERM and wakes the run.
    void stop();
    bool isStopped() const;

private:
    friend class QVProcessRun;
    // False when already stopped: the group is then killed at once. A gentle stop sends
    // SIGTERM; the run itself follows with SIGKILL.
    bool attach(pid_t group, bool gentle = false);
    void detach();
    int wakeFd() const { return m_wake; }

    mutable QMutex m_mutex;
    bool m_stopped = false;
    pid_t m_group = -1;
    bool m_gentle = false;
    int m_wake = -1;
};
