/*
 * Routes SIGINT, SIGTERM and SIGHUP through a self-pipe: the handler writes a byte, and a
 * QSocketNotifier on the read end drains the pipe and calls onStop on the notifier's thread.
 * SIGPIPE is set to ignored, and each previous disposition is saved for the destructor to restore.
 */
#include "process/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Signals reach the main loop through a pipe; the handler itself only writes a byte.
int s_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // The pipe is non-blocking, so when it is full the byte is dropped instead of stalling the
    // handler; one pending byte is enough.
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
}

} // namespace

QVStopSignals::QVStopSignals(std::function<void()> onStop)
{
    // On failure no handler is installed and isActive reports false.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, &m_previous[i]);
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [onStop = std::move(onStop)] {
        char buffer[16];
        // Several quick signals are drained together and give one onStop call.
        while (::read(s_pipe[0], buffer, sizeof buffer) > 0) {
        }
        onStop();
    });
}

QVStopSignals::~QVStopSignals()
{
    if (!m_notifier)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &m_previous[i], nullptr);
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}
