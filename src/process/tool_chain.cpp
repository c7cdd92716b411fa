#include "process/tool_chain.h"

#include "process/task_utils.h"

#include <QTimer>

QVToolChain::QVToolChain(const QString &title, const QVTaskUtils::LogFrame &frame, Shown shown, QObject *parent)
    : QObject(parent), m_title(title), m_frame(frame), m_shown(std::move(shown))
{
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, &QVToolChain::onTaskFinished);
}

QVToolChain::~QVToolChain()
{
    wipeInputs();
}

void QVToolChain::addStep(const QString &name, const QString &commandLine)
{
    m_steps.append({name, commandLine, QByteArray(), false, {}});
}

void QVToolChain::addStep(const QString &name, const QString &commandLine, const QByteArray &input)
{
    m_steps.append({name, commandLine, input, true, {}});
}

void QVToolChain::start(const QString &refusal)
{
    if (m_running)
        return;
    m_running = true;
    m_next = 0;
    if (!refusal.isNull()) {
        m_failedStep = QStringLiteral("preparation");
        QVTaskUtils::printToolLog(m_title + QStringLiteral(": ") + refusal + QLatin1Char('\n'));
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
    const QString shown = m_shown ? m_shown(step.commandLine) : step.commandLine;
    m_runId = QVTaskUtils::runFramed(step.commandLine, m_frame, shown, QString(), step.hasInput ? &step.input : nullptr,
                                     &step.environment);
    // The runner holds its own copy from here on.
    if (step.hasInput) {
        step.input.fill('\0');
        step.input.clear();
    }
    emit runStarted(m_runId);
}

void QVToolChain::onTaskFinished(quint64 runId, int exitStatus, bool stopped)
{
    if (!m_running || runId != m_runId || runId == 0)
        return;
    m_runId = 0;
    const QString name = m_steps.at(m_next).name;
    if (stopped || m_stopRequested) {
        m_failedStep = name;
        m_exitStatus = exitStatus;
        end(false, tr("stopped during \"%1\"").arg(name));
        return;
    }
    if (exitStatus != 0) {
        m_failedStep = name;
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
    for (Step &step : m_steps) {
        step.input.fill('\0');
        step.input.clear();
    }
}
