#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "process/run_environment.h"
#include "process/secret.h"
#include "process/task_utils.h"

#include <functional>
#include <memory>
#include <thread>

// Runs tool command lines one after the other through the streamed runner, each framed in
// the log like a console run (start marker, the command as shown, start marker, output,
// end marker: the markers and the way a command is shown are the caller's).
// The first step that fails, or a stop, ends the chain. Main thread only.
class QVToolChain : public QObject
{
    Q_OBJECT
public:
    struct Step
    {
        QString name;        // how the status line and the log call the step
        // What the step is, for code that reacts to it: a value of the chain's own enum,
        // -1 for none. Display names are never matched.
        int kind = -1;
        QString commandLine; // for /bin/sh -c; never holds a secret
        // The shell's standard input (passwords); /dev/null when null.
        std::shared_ptr<const QVSecret> input;
        QString tool;        // the tool's registry name, for matching its output with diagnoses
        // Work done in-process on a thread of its own in place of a command: returns why it
        // failed, or a null text. commandLine is then only what the log shows.
        std::function<QString()> work;
        QVRunEnvironment environment; // what the step's tool gets on top of ours
    };

    using Shown = std::function<QString(const QString &commandLine)>;
    QVToolChain(const QString &title, const QVTaskUtils::LogFrame &frame, Shown shown, QObject *parent = nullptr);
    ~QVToolChain() override;

    void addStep(const QString &name, const QString &commandLine);
    void addStep(const QString &name, const QString &commandLine, std::shared_ptr<const QVSecret> input);
    void addStep(const Step &step);
    // The tool the last step added runs, as the diagnoses name it.
    void setLastStepTool(const QString &tool);
    // Runs after the last step has succeeded; returns why it failed, or a null text.
    void setFinisher(std::function<QString()> finisher) { m_finisher = std::move(finisher); }
    // Runs once the chain has ended, whatever the outcome (temporary files go here).
    void setCleanup(std::function<void(bool ok)> cleanup) { m_cleanup = std::move(cleanup); }

    // Starts the first step. With a reason given, nothing runs: the log and the outcome
    // say why, and finished() follows from the event loop like any other end.
    void start(const QString &refusal = QString());
    void stop();

    bool isRunning() const { return m_running; }
    quint64 currentRun() const { return m_runId; }
    // The step running (or that ran last), empty before the first.
    QString currentStepName() const { return m_next < m_steps.size() ? m_steps.at(m_next).name : QString(); }
    int currentStepKind() const { return m_next < m_steps.size() ? m_steps.at(m_next).kind : -1; }

    // The outcome, once finished() has been emitted.
    bool succeeded() const { return m_ok; }
    bool stopped() const { return m_stopped; }
    QString failedStep() const { return m_failedStep; }
    // The kind of the step that failed or was stopped; -1 when none had one.
    int failedStepKind() const { return m_failedStepKind; }
    int exitStatus() const { return m_exitStatus; }
    // One line for a status line or stderr: what failed and why.
    QString failure() const { return m_failure; }

signals:
    void runStarted(quint64 runId);
    // Every step, its shell's run or in-process work: started before any of its output can
    // reach the log, finished once all of it is there. runId is 0 for in-process work.
    void stepStarted(quint64 runId, const QString &tool);
    void stepFinished(quint64 runId, const QString &tool, int exitStatus, bool stopped);
    void finished(bool ok);

private:
    void runStep();
    void onTaskFinished(quint64 runId, int exitStatus, bool stopped);
    void runWork(Step &step);
    void onWorkFinished(const QString &failure);
    void end(bool ok, const QString &failure);
    void wipeInputs();

    QString m_title;
    QVTaskUtils::LogFrame m_frame;
    Shown m_shown;
    QList<Step> m_steps;
    std::function<QString()> m_finisher;
    std::function<void(bool)> m_cleanup;
    qsizetype m_next = 0;
    quint64 m_runId = 0;
    std::thread m_worker; // in-process work
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_ok = false;
    bool m_stopped = false;
    QString m_failedStep;
    int m_failedStepKind = -1;
    int m_exitStatus = 0;
    QString m_failure;
};
