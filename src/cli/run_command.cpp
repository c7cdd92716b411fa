// `run`: the console's run, with standard output as the log area.
#include "cli/cli.h"

#include "catalogue/console_session.h"
#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "cli/run_diagnoses.h"
#include "process/log_area.h"
#include "process/task_utils.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace Cli {

namespace {

// Each append leaves the process at once, so a pipe reader sees output as it arrives.
class StdoutLogArea : public QVLogArea
{
public:
    // Called once when the reader has gone (`| head`); nothing is written after that.
    std::function<void()> onReaderGone;

    void appendText(const QString &text) override
    {
        if (m_readerGone)
            return;
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        if (std::fflush(stdout) != 0 && errno == EPIPE) {
            m_readerGone = true;
            if (onReaderGone)
                onReaderGone();
        }
    }
    QString text() const override { return QString(); }
    void clear() override {}

private:
    bool m_readerGone = false;
};

// Signals reach the main loop through a pipe; the handler itself only writes a byte.
int s_signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

} // namespace

int run(const QStringList &args)
{
    QVConsoleSession session;
    Args parsed;
    if (const int rc = prepareSession(args, {}, 3, session, parsed))
        return rc;
    const QString line = session.commandLine();

    out().flush();
    StdoutLogArea stdoutLog;
    RunDiagnoses log(&stdoutLog, session.qvCmd() ? session.qvCmd()->toolName() : QString());
    QVTaskUtils::setLogArea(&log);
    QVTaskUtils::printToolLog(QVWraskUtils::splitStartTag());
    QVTaskUtils::printToolLog(QVConsoleSession::echoedCommandLine(line));
    QVTaskUtils::printToolLog(QVWraskUtils::splitStartTag());

    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return usageError(QStringLiteral("cannot set up signal handling"));
    // Ctrl-C, kill and a closed terminal stop the tool and everything it started; so does a
    // reader that went away, seen as EPIPE on the next write instead of a silent death.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction oldActions[std::size(kSignals)] = {};
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, &oldActions[i]);

    quint64 runId = 0;
    int status = 0;
    bool stopped = false;
    stdoutLog.onReaderGone = [&runId] { QVTaskUtils::stopTask(runId); };
    QSocketNotifier notifier(s_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&runId] {
        char buffer[16];
        while (::read(s_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QVTaskUtils::stopTask(runId);
    });
    // The run's end marker has reached the log by the time its end is announced.
    QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished,
                     [&runId, &status, &stopped](quint64 id, int exitStatus, bool wasStopped) {
                         if (id != runId)
                             return;
                         status = exitStatus;
                         stopped = wasStopped;
                         QCoreApplication::quit();
                     });
    runId = QVTaskUtils::runTaskWithScript(line);
    QCoreApplication::exec();

    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &oldActions[i], nullptr);
    notifier.setEnabled(false);
    ::close(s_signalPipe[0]);
    ::close(s_signalPipe[1]);
    QVTaskUtils::setLogArea(nullptr);
    log.report(status, stopped);
    return status;
}

} // namespace Cli
