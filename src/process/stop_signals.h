#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

// While it lives, Ctrl-C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) call onStop
// on the main loop, and SIGPIPE is ignored so that a reader that went away shows as EPIPE
// on the next write instead of a silent death. The previous handlers come back at its end.
class QVStopSignals
{
public:
    explicit QVStopSignals(std::function<void()> onStop);
    ~QVStopSignals();
    QVStopSignals(const QVStopSignals &) = delete;
    QVStopSignals &operator=(const QVStopSignals &) = delete;

    // False when the signals could not be routed to the main loop.
    bool isActive() const { return m_notifier != nullptr; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction m_previous[std::size(kSignals)] = {};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
