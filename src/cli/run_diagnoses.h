#pragma once

#include "process/log_area.h"

#include <QString>

#include <memory>

class QVLogDiagnoser;

namespace Cli {

// The log of `run` on its way to standard output also passes the matcher, which works on
// a thread of its own; after the end marker, report() writes the diagnoses to stderr.
class RunDiagnoses : public QVLogArea
{
public:
    RunDiagnoses(QVLogArea *log, const QString &tool);
    ~RunDiagnoses() override;

    void appendText(const QString &text) override;
    void appendTexts(const QList<QString> &texts) override;
    QString text() const override;
    void clear() override;

    // One "apkdesk-cli: <cause> — <remedy>" line per diagnosis; nothing for a stopped run.
    void report(int exitStatus, bool stopped);

private:
    QVLogArea *m_log;
    QString m_tool;
    std::unique_ptr<QVLogDiagnoser> m_diagnoser;
};

} // namespace Cli
