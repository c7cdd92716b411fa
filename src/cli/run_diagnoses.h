#pragma once

#include "process/log_area.h"

#include <QString>

#include <memory>

class QVLogDiagnoser;

namespace Cli {

// The log of `run` (or of a chain's runs, one after the other) on its way to standard
// output also passes the matcher, which works on a thread of its own; after the end
// marker, report() writes the diagnoses to stderr. A chain's whole log is matched; one
// watched run's only what that run wrote.
class RunDiagnoses : public QVLogArea
{
public:
    RunDiagnoses(QVLogArea *log, const QString &tool);
    ~RunDiagnoses() override;

    void appendText(const QString &text) override;
    void appendTexts(const QList<QString> &texts) override;
    void appendPieces(const QList<QVLogPiece> &pieces) override;
    QString text() const override;
    void clear() override;

    // The one run to diagnose: before its first output reaches the log.
    void watch(quint64 runId);
    // One "apkdesk-cli: <cause> — <remedy>" line per diagnosis; nothing for a stopped run.
    void report(int exitStatus, bool stopped);

private:
    void feed(const QString &text, quint64 runId);

    QVLogArea *m_log;
    QString m_tool;
    quint64 m_runId = 0;
    std::unique_ptr<QVLogDiagnoser> m_diagnoser;
};

} // namespace Cli
