#include "cli/run_diagnoses.h"

#include "catalogue/wrask_utils.h"
#include "cli/cli.h"
#include "diagnosis/log_diagnoser.h"

namespace Cli {

RunDiagnoses::RunDiagnoses(QVLogArea *log, const QString &tool)
    : m_log(log),
      m_tool(tool),
      m_diagnoser(std::make_unique<QVLogDiagnoser>(QVWraskUtils::resourceFolder() + QLatin1Char('/')
                                                   + QVDiagnosisBase::fileName()))
{
    m_diagnoser->openWindow(1);
}

RunDiagnoses::~RunDiagnoses() = default;

void RunDiagnoses::appendText(const QString &text)
{
    m_log->appendText(text);
    m_diagnoser->feed(text);
}

void RunDiagnoses::appendTexts(const QList<QString> &texts)
{
    m_log->appendTexts(texts);
    for (const QString &text : texts)
        m_diagnoser->feed(text);
}

QString RunDiagnoses::text() const
{
    return m_log->text();
}

void RunDiagnoses::clear()
{
    m_log->clear();
    m_diagnoser->reset();
}

void RunDiagnoses::report(int exitStatus, bool stopped)
{
    const QList<QVDiagnosisHit> hits = m_diagnoser->closeWindowAndWait(1, m_tool, exitStatus != 0);
    if (stopped)
        return;
    for (const QVDiagnosisHit &hit : hits)
        error(hit.diagnosis.cause + QStringLiteral(" \u2014 ") + hit.diagnosis.remedy, 0);
}

} // namespace Cli
