// `run`: the console's run, with standard output as the log area.
#include "cli/cli.h"

#include "catalogue/app_config.h"
#include "catalogue/console_session.h"
#include "catalogue/radio_func.h"
#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "cli/run_diagnoses.h"
#include "process/stop_signals.h"
#include "process/log_area.h"
#include "process/task_utils.h"
#include "text/string_utils.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <functional>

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
        // The echoed command line carries the user's names, the tool's output an APK's.
        const QByteArray bytes = QVStringUtils::terminalSafe(text).toUtf8();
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

} // namespace

int run(const QStringList &args)
{
    QVConsoleSession session;
    Args parsed;
    const QString replace = QStringLiteral("--replace");
    const QString codeOnly = QStringLiteral("--code-only");
    if (const int rc = prepareSession(args, {replace, codeOnly}, 3, session, parsed))
        return rc;
    if (refuseChainFunction(session))
        return 2;
    if (parsed.flags.contains(codeOnly)) {
        if (!session.radioFunc() || session.radioFunc()->funcName() != u"func1")
            return usageError(QStringLiteral("--code-only is for func1 (Decode APK)"));
        QVAppConfig::setCodeOnlyDecode(true);
    }
    if (const QString refusal = session.runRefusal(); !refusal.isNull())
        return usageError(refusal);
    // The console's own checks: what it would not run, nor replace without asking.
    if (const QStringList blockers = session.runBlockers(); !blockers.isEmpty()) {
        QString first = blockers.constFirst();
        first[0] = first.at(0).toLower();
        return usageError(QStringLiteral("Not started: ") + first);
    }
    if (const QString loss = session.targetLoss(); !loss.isNull() && !parsed.flags.contains(replace))
        return usageError(QStringLiteral("Not started: %1 Give --replace to replace it.").arg(loss));

    out().flush();
    StdoutLogArea stdoutLog;
    RunDiagnoses log(&stdoutLog, session.qvCmd() ? session.qvCmd()->toolName() : QString());
    QVTaskUtils::setLogArea(&log);

    quint64 runId = 0;
    int status = 0;
    bool stopped = false;
    QString unverified;
    stdoutLog.onReaderGone = [&runId] { QVTaskUtils::stopTask(runId); };
    {
        QVStopSignals stopSignals([&runId] { QVTaskUtils::stopTask(runId); });
        if (!stopSignals.isActive()) {
            QVTaskUtils::setLogArea(nullptr);
            return usageError(QStringLiteral("cannot set up signal handling"));
        }
        // The run's end marker has reached the log by the time its end is announced.
        QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished,
                         [&runId, &status, &stopped, &unverified](quint64 id, int exitStatus, bool wasStopped) {
                             if (id != runId)
                                 return;
                             status = exitStatus;
                             stopped = wasStopped;
                             unverified = QVConsoleSession::finishRun(id, exitStatus, wasStopped);
                             QCoreApplication::quit();
                         });
        QString refusal;
        runId = session.startRun(&refusal);
        if (runId) {
            log.watch(runId);
            QCoreApplication::exec();
        }
        else
            status = usageError(refusal);
    }
    QVTaskUtils::setLogArea(nullptr);
    // An APK rewritten from one that verified and no longer does: a failure, whatever the
    // tool said, in the run's own log where the diagnoses look.
    if (!unverified.isNull()) {
        log.appendPieces({QVLogPiece{unverified, runId}});
        status = 1;
    }
    log.report(status, stopped);
    return status;
}

} // namespace Cli
