#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <sys/types.h>

// Stops the captures that run under it: the one running now and every later one. Shared
// by the thread that runs them and the one that may abandon them.
class QVCaptureStop
{
public:
    QVCaptureStop();
    ~QVCaptureStop();
    QVCaptureStop(const QVCaptureStop &) = delete;
    QVCaptureStop &operator=(const QVCaptureStop &) = delete;

    // Any thread: kills the running capture's process group and makes it return at once.
    void stop();
    bool isStopped() const;

private:
    friend class QVBoundedCapture;
    friend class QVProcessRun;
    // False when already stopped: the group is then killed at once.
    bool attach(pid_t group);
    void detach();
    int wakeFd() const { return m_wake; }

    mutable QMutex m_mutex;
    bool m_stopped = false;
    pid_t m_group = -1;
    int m_wake = -1;
};

// A captured command for work that may be abandoned or fed hostile input: standard output
// is read up to a bound, and a QVCaptureStop can end it from another thread. The command
// runs in a session of its own with /dev/null as input; whatever of its process group is
// still running when the capture ends (output ended, bound passed, stopped) is killed, so
// the call never waits for a process.
class QVBoundedCapture
{
public:
    enum class End { Complete, TooLarge, Stopped, NotStarted };
    struct Output
    {
        QByteArray bytes; // at most maxBytes; empty unless Complete
        End end = End::NotStarted;
    };

    // Blocking, any thread. maxBytes < 0 reads without a bound; stop may be null.
    static Output run(const QString &commandLine, qint64 maxBytes, QVCaptureStop *stop);
};
