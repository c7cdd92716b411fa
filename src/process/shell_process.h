#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct QVRunEnvironment;

// One /bin/sh -c child started with posix_spawn, so that it can be started and waited for
// from any thread, with or without an event loop. Pipe ends are close-on-exec so that
// children of overlapping runs never hold each other's pipes open.
class QVShellProcess
{
public:
    struct Options
    {
        bool captureStderr = false;
        bool ownProcessGroup = false;
        // A session (and so a process group) of its own, without a controlling terminal.
        // Not together with ownProcessGroup.
        bool ownSession = false;
        bool nullStdin = false;
        // Standard error goes to /dev/null (unless captured) rather than to ours.
        bool nullStderr = false;
        // When set, the shell reads these bytes, then the end of input, as its standard
        // input (instead of /dev/null): how secrets reach a tool without a command line,
        // a file or an environment. Small inputs only: they are written before the start.
        const QByteArray *input = nullptr;
        // Variables the shell gets on top of the process's own environment.
        const QVRunEnvironment *environment = nullptr;
    };

    QVShellProcess() = default;
    QVShellProcess(const QVShellProcess &) = delete;
    QVShellProcess &operator=(const QVShellProcess &) = delete;
    // Closes the read ends and reaps the shell if it was never waited for.
    ~QVShellProcess();

    // False with errorString() set when the shell could not be started.
    bool start(const QString &shell, const QString &commandLine, const Options &options);
    // The same for a program without a shell: a program without "/" is looked up in PATH.
    bool startProgram(const QString &program, const QStringList &arguments, const Options &options);
    QString errorString() const { return m_error; }

    pid_t pid() const { return m_pid; }
    int stdoutFd() const { return m_out; }
    int stderrFd() const { return m_err; }
    void closeStdout();
    void closeStderr();

    // Blocks until the shell has exited. The status is the exit code, or 128 plus the
    // number of the signal that ended it, as shells report it.
    int waitForExit();
    // Waits at most msecs for the shell's exit and reaps it; false when it is still running.
    bool waitForExitWithin(int msecs);
    // Reaps the shell if it has exited; true then, with the status in *status.
    bool tryReap(int *status);
    // Sends sig to the shell's process group (started with its own group or session).
    void signalGroup(int sig);
    bool reaped() const { return m_reaped; }
    // The wait status as waitpid reported it, once reaped; -1 before or when unknown.
    int rawStatus() const { return m_rawStatus; }

    // Reads the stdout pipe until every writer has closed it.
    QByteArray readStdoutToEnd();

private:
    void markReaped();
    bool spawn(const QByteArray &path, const QList<QByteArray> &arguments, bool searchPath, const Options &options);

    pid_t m_pid = -1;
    int m_rawStatus = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    bool m_guarded = false; // adopted by the child guard until reaped
    QString m_error;
};
