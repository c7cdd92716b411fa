#include "process/tool_chain.h"

#include "process/queued_call.h"
#include "process/task_utils.h"

#include <QTimer>

QVToolChain::QVToolChain(const QString &title, const QVTaskUtils::LogFrame &frame, Shown shown, QObject *parent)
    : QObject(parent), m_title(title), m_frame(frame), m_shown(std::move(shown))
{
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, &QVToolChain::onTaskFinished);
}

QVToolChain::~QVToolChain()
{
    // In-process work holds references into the chain: it ends first.
    if (m_worker.joinable())
        m_worker.join();
    wipeInputs();
}

void QVToolChain::addStep(const QString &name, const QString &commandLine)
{
    Step step;
    step.name = name;
    step.commandLine = commandLine;
    m_steps.append(step);
}

void QVToolChain::addStep(const QString &name, const QString &commandLine, std::shared_ptr<const QVSecret> input)
{
    Step step;
    step.name = name;
    step.commandLine = commandLine;
    step.input = std::move(input);
    m_steps.append(step);
}

void QVToolChain::addStep(const Step &step)
{
    m_steps.append(step);
}

void QVToolChain::setLastStepTool(const QString &tool)
{
    if (!m_steps.isEmpty())
        m_steps.last().tool = tool;
}

void QVToolChain::start(const QString &refusal)
{
    if (m_running)
        return;
    m_running = true;
    m_next = 0;
    if (!refusal.isNull()) {
        m_failedStep = QStringLiteral("preparation");
        // Callers always learn the outcome from finished(), never during start().
        QTimer::singleShot(0, this, [this, refusal] { end(false, refusal); });
        return;
    }
    runStep();
}

void QVToolChain::stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    if (m_runId)
        QVTaskUtils::stopTask(m_runId);
}

void QVToolChain::runStep()
{
    if (m_stopRequested) {
        end(false, tr("stopped"));
        return;
    }
    if (m_next >= m_steps.size()) {
        const QString failure = m_finisher ? m_finisher() : QString();
        end(failure.isNull(), failure);
        return;
    }
    Step &step = m_steps[m_next];
    if (step.work) {
        runWork(step);
        return;
    }
    const QString shown = m_shown ? m_shown(step.commandLine) : step.commandLine;
    m_runId = QVTaskUtils::runFramed(step.commandLine, m_frame, shown, QString(), step.input, &step.environment);
    // The runner holds the input from here on; it is wiped once the shell has it.
    step.input.reset();
    emit runStarted(m_runId);
    emit stepStarted(m_runId, step.tool);
}

void QVToolChain::runWork(Step &step)
{
    QVTaskUtils::printToolLog(m_frame.startMarker);
    QVTaskUtils::printToolLog(step.commandLine);
    QVTaskUtils::printToolLog(m_frame.startMarker);
    emit stepStarted(0, step.tool);
    // The chain joins this thread before it goes, so `this` outlives the call; the result
    // comes back through a hand-over the thread sanitizer sees.
    m_worker = std::thread([this, work = step.work] {
        QString failure = work();
        QVQueuedCall::post(this, [this, failure = std::move(failure)] {
            m_worker.join();
            onWorkFinished(failure);
        });
    });
}

void QVToolChain::onWorkFinished(const QString &failure)
{
    const Step &step = m_steps.at(m_next);
    // A failure is said once, by the chain's last line.
    QVTaskUtils::printToolLog(m_frame.endMarker);
    const int status = failure.isNull() ? 0 : 1;
    // Heard once the lines above are in the log, like a run's end.
    QMetaObject::invokeMethod(
        this,
        [this, name = step.name, kind = step.kind, tool = step.tool, failure, status] {
            emit stepFinished(0, tool, status, false);
            if (!failure.isNull()) {
                m_failedStep = name;
                m_failedStepKind = kind;
                m_exitStatus = status;
                end(false, tr("\"%1\" failed: %2").arg(name, failure));
                return;
            }
            ++m_next;
            runStep();
        },
        Qt::QueuedConnection);
}

void QVToolChain::onTaskFinished(quint64 runId, int exitStatus, bool stopped)
{
    if (!m_running || runId != m_runId || runId == 0)
        return;
    m_runId = 0;
    const QString name = m_steps.at(m_next).name;
    const int kind = m_steps.at(m_next).kind;
    emit stepFinished(runId, m_steps.at(m_next).tool, exitStatus, stopped);
    if (stopped || m_stopRequested) {
        m_failedStep = name;
        m_failedStepKind = kind;
        m_exitStatus = exitStatus;
        end(false, tr("stopped during \"%1\"").arg(name));
        return;
    }
    if (exitStatus != 0) {
        m_failedStep = name;
        m_failedStepKind = kind;
        m_exitStatus = exitStatus;
        end(false, tr("\"%1\" failed (exit %2)").arg(name).arg(exitStatus));
        return;
    }
    ++m_next;
    runStep();
}

void QVToolChain::end(bool ok, const QString &failure)
{
    if (!m_running)
        return;
    wipeInputs();
    if (m_cleanup)
        m_cleanup(ok);
    m_ok = ok;
    m_stopped = m_stopRequested;
    m_failure = ok ? QString() : failure;
    if (!ok && m_failedStep.isEmpty())
        m_failedStep = tr("writing the result");
    if (!ok)
        QVTaskUtils::printToolLog(m_title + QStringLiteral(": ") + m_failure + QLatin1Char('\n'));
    m_running = false;
    // Queued behind the log sink's pending appends, so whoever hears of the end finds
    // the chain's last lines in the log already.
    QMetaObject::invokeMethod(this, [this, ok] { emit finished(ok); }, Qt::QueuedConnection);
}

void QVToolChain::wipeInputs()
{
    for (Step &step : m_steps)
        step.input.reset();
}
