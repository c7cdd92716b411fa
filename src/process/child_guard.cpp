#include "process/child_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex s_lock;
int s_socket = -1;
pid_t s_guard = -1;
bool s_tried = false;

constexpr int kMaxGroups = 4096;

bool anyAlive(const pid_t *groups, int count)
{
    for (int i = 0; i < count; ++i)
        if (groups[i] > 0 && ::kill(-groups[i], 0) == 0)
            return true;
    return false;
}

// The guard's whole life, in the forked child of a process that may have many threads:
// only calls that are safe after such a fork (read, kill, poll, close, _exit).
[[noreturn]] void guard(int socket)
{
    // Ctrl-C in a terminal reaches the whole foreground group; the guard must outlive
    // the window to do its work.
    ::setsid();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::sigaction(sig, &ignore, nullptr);
    // Held open here, a tool's pipe would never reach its end for the reader.
    if (socket != 0) {
        ::dup2(socket, 0);
        ::close(socket);
    }
    if (::syscall(SYS_close_range, 1u, ~0u, 0u) != 0)
        for (int fd = 1; fd < 65536; ++fd)
            ::close(fd);

    static pid_t groups[kMaxGroups];
    int count = 0;
    std::int32_t message = 0;
    for (;;) {
        const ssize_t n = ::read(0, &message, sizeof message);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof message))
            break; // the other end has gone: the process that owned the groups ended
        if (message > 0) {
            if (count < kMaxGroups)
                groups[count++] = message;
        } else {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == -message) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    for (int i = 0; i < count; ++i)
        ::kill(-groups[i], SIGTERM);
    for (int waited = 0; waited < 1000 && anyAlive(groups, count); waited += 50)
        ::poll(nullptr, 0, 50);
    for (int i = 0; i < count; ++i)
        ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

// Called with s_lock held.
void startGuard()
{
    s_tried = true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        guard(ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    s_socket = ends[0];
    s_guard = pid;
}

void tell(std::int32_t message)
{
    const std::lock_guard lock(s_lock);
    if (!s_tried && message > 0)
        startGuard();
    if (s_socket < 0)
        return;
    ssize_t n;
    do {
        n = ::send(s_socket, &message, sizeof message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
}

} // namespace

void QVChildGuard::adopt(pid_t group)
{
    if (group > 0)
        tell(std::int32_t(group));
}

void QVChildGuard::prepare()
{
    const std::lock_guard lock(s_lock);
    if (!s_tried)
        startGuard();
}

void QVChildGuard::release(pid_t group)
{
    if (group > 0)
        tell(-std::int32_t(group));
}

pid_t QVChildGuard::guardPid()
{
    const std::lock_guard lock(s_lock);
    return s_guard;
}
