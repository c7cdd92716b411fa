/*
 * Starts a child with posix_spawn or posix_spawnp and keeps the read ends of close-on-exec pipes
 * on its stdout and, optionally, its stderr. Its stdin is a prefilled pipe, /dev/null or the
 * inherited one. start runs the shell with -c and the command line; startProgram passes a program
 * and its arguments directly. After a start, callers read the pipes and then reap through
 * waitForExit, waitForExitWithin or tryReap, and every reap goes through markReaped, which
 * releases an adopted child from QVChildGuard. The destructor closes the read ends and blocks to
 * reap a child nobody waited for.
 */
#include "process/shell_process.h"

#include "process/child_guard.h"
#include "process/run_environment.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int decodeStatus(int raw)
{
    // An exit with code 3 gives 3; death by signal 9 gives 137; any other status is returned raw.
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return raw;
}

void closeFd(int &fd)
{
    // Resetting to -1 makes a later close of the same member, for instance closeStdout and then
    // the destructor, do nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe that already holds the whole input, its write end closed, so the reader sees
// the bytes and then the end of input. The pipe's own buffer (64 KiB on Linux) bounds
// the input: nothing could drain it before the child starts.
bool fillInputPipe(int fds[2], const QByteArray &input)
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    qsizetype done = 0;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (done < input.size()) {
        const ssize_t n = ::write(fds[1], input.constData() + done, size_t(input.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is reported as EFBIG; errno is saved because the closes may change it.
        if (n <= 0) {
            const int saved = n < 0 ? errno : EFBIG;
            ::close(fds[0]);
            ::close(fds[1]);
            fds[0] = fds[1] = -1;
            errno = saved;
            return false;
        }
        done += n;
    }
    ::close(fds[1]);
    fds[1] = -1;
    return true;
}

} // namespace

QVShellProcess::~QVShellProcess()
{
    closeFd(m_out);
    closeFd(m_err);
    if (m_pid > 0 && !m_reaped)
        waitForExit();
}

bool QVShellProcess::start(const QString &shell, const QString &commandLine, const Options &options)
{
    // The shell's path becomes argv[0], followed by -c and the UTF-8 command line.
    return spawn(QFile::encodeName(shell), {QByteArrayLiteral("-c"), commandLine.toUtf8()}, false, options);
}

bool QVShellProcess::startProgram(const QString &program, const QStringList &arguments, const Options &options)
{
    QList<QByteArray> words;
    words.reserve(arguments.size());
    for (const QString &argument : arguments)
        words << QFile::encodeName(argument);
    // PATH is searched only for a name without a slash.
    return spawn(QFile::encodeName(program), words, !program.contains(u'/'), options);
}

bool QVShellProcess::spawn(const QByteArray &path, const QList<QByteArray> &arguments, bool searchPath,
                           const Options &options)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // When the stderr pipe fails after the stdout pipe was made, the loop closes every end that
    // was opened.
    if (::pipe2(outPipe, O_CLOEXEC) != 0
        || (options.captureStderr && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    int inPipe[2] = {-1, -1};
    if (options.input && !fillInputPipe(inPipe, *options.input)) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // input takes precedence over nullStdin; with neither, the child inherits stdin.
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else if (options.nullStdin)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicated descriptor has no close-on-exec flag, so the child keeps its stdout while the
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (options.captureStderr)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    else if (options.nullStderr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The caller's thread may block signals or its process may have handlers; the shell
    // starts with a clean mask and default dispositions for the signals tools rely on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Process group 0 makes the child lead a new group whose id is its pid, and signalGroup
        // relies on that by signalling -m_pid; ownProcessGroup wins when both options are set.
        posix_spawnattr_setpgroup(&attr, 0);
    } else if (options.ownSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    // argv points into path and arguments, which outlive the spawn call.
    QList<char *> argv;
    argv << const_cast<char *>(path.constData());
    for (const QByteArray &argument : arguments)
        argv << const_cast<char *>(argument.constData());
    argv << nullptr;
    QVSpawnEnvironment env(options.environment);
    // prepare runs before the child exists; adopt runs only after a successful spawn, with the new
    // pid.
    if (options.ownProcessGroup || options.ownSession)
        QVChildGuard::prepare();
    pid_t pid = -1;
    const int rc = searchPath ? posix_spawnp(&pid, path.constData(), &actions, &attr, argv.data(), env.envp())
                              : posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    ::close(outPipe[1]);
    if (options.captureStderr)
        ::close(errPipe[1]);
    if (inPipe[0] >= 0)
        ::close(inPipe[0]);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        ::close(outPipe[0]);
        if (options.captureStderr)
            ::close(errPipe[0]);
        m_error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    m_pid = pid;
    if (options.ownProcessGroup || options.ownSession) {
        QVChildGuard::adopt(pid);
        m_guarded = true;
    }
    m_out = outPipe[0];
    m_err = options.captureStderr ? errPipe[0] : -1;
    return true;
}

void QVShellProcess::closeStdout()
{
    closeFd(m_out);
}

void QVShellProcess::closeStderr()
{
    closeFd(m_err);
}

int QVShellProcess::waitForExit()
{
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &raw, 0);
    } while (r < 0 && errno == EINTR);
    markReaped();
    // When waitpid fails, the status is -1, yet the child still counts as reaped.
    m_rawStatus = r == m_pid ? raw : -1;
    return r == m_pid ? decodeStatus(raw) : -1;
}

bool QVShellProcess::waitForExitWithin(int msecs)
{
    int status = 0;
    if (tryReap(&status))
        return true;
    // A pidfd turns readable when the process exits, so poll waits up to msecs; tryReap, not
    // poll's result, decides.
    const int pidFd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidFd >= 0) {
        pollfd fd = {pidFd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&fd, 1, msecs);
        } while (r < 0 && errno == EINTR);
        ::close(pidFd);
        return tryReap(&status);
    }
    // Without pidfds: look now and then.
    for (int waited = 0; waited < msecs; waited += 10) {
        ::usleep(10000);
        if (tryReap(&status))
            return true;
    }
    return false;
}

void QVShellProcess::signalGroup(int sig)
{
    if (m_pid > 0 && !m_reaped)
        ::kill(-m_pid, sig);
}

bool QVShellProcess::tryReap(int *status)
{
    if (m_reaped)
        return true;
    int raw = 0;
    const pid_t r = ::waitpid(m_pid, &raw, WNOHANG);
    // 0 means still running; EINTR is reported as not yet reaped.
    if (r == 0 || (r < 0 && errno == EINTR))
        return false;
    markReaped();
    m_rawStatus = r == m_pid ? raw : -1;
    *status = r == m_pid ? decodeStatus(raw) : -1;
    return true;
}

void QVShellProcess::markReaped()
{
    m_reaped = true;
    if (m_guarded)
        QVChildGuard::release(m_pid);
    m_guarded = false;
}

QByteArray QVShellProcess::readStdoutToEnd()
{
    QByteArray all;
    char buffer[65536];
    // Reading stops at end of file, which comes only when every holder of the write end has closed
    // it, or at an error other than EINTR.
    while (m_out >= 0) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n > 0)
            all.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return all;
}
