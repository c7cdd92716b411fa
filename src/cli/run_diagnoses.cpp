/*
 * Every append goes to the wrapped log area first and is then fed to the diagnoser. The
 * constructor opens a whole-log window. watch() opens a window for one run and makes feeding carry
 * run ids. report() closes whichever window applies, waits for its hits and writes each one
 * through error(). clear() empties both the log and the diagnoser.
 */
#include "cli/run_diagnoses.h"

#include "catalogue/wrask_utils.h"
#include "cli/cli.h"
#include "diagnosis/log_diagnoser.h"

namespace Cli {

namespace {

// The window over a chain's whole log; run ids start at 1, so it names none of them.
constexpr quint64 kWholeLog = 0;

} // namespace

RunDiagnoses::RunDiagnoses(QVLogArea *log, const QString &tool)
    : m_log(log),
      m_tool(tool),
      m_diagnoser(std::make_unique<QVLogDiagnoser>(QVWraskUtils::resourceFolder() + QLatin1Char('/')
                                                   + QVDiagnosisBase::fileName()))
{
    // Opened at construction, so a chain's output is matched from its first line even if watch()
    // is never called.
    m_diagnoser->openWindow(kWholeLog);
}

void RunDiagnoses::watch(quint64 runId)
{
    m_runId = runId;
    m_diagnoser->openWindow(runId);
}

RunDiagnoses::~RunDiagnoses() = default;

void RunDiagnoses::appendText(const QString &text)
{
    m_log->appendText(text);
    feed(text, 0);
}

void RunDiagnoses::appendTexts(const QList<QString> &texts)
{
    m_log->appendTexts(texts);
    for (const QString &text : texts)
        feed(text, 0);
}

void RunDiagnoses::appendPieces(const QList<QVLogPiece> &pieces)
{
    m_log->appendPieces(pieces);
    for (const QVLogPiece &piece : pieces)
        feed(piece.text, piece.runId);
}

void RunDiagnoses::feed(const QString &text, quint64 runId)
{
    // Until watch() names a run, text goes in untagged. After that each text carries its piece's
    // run id, or 0 for plain appends.
    if (m_runId)
        m_diagnoser->feed(text, runId);
    else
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
    // A nonzero exit status is passed as a failure. Without a watched run this closes the
    // whole-log window opened in the constructor.
    const QList<QVDiagnosisHit> hits =
        m_diagnoser->closeWindowAndWait(m_runId ? m_runId : kWholeLog, m_tool, exitStatus != 0);
    // The window is closed and waited for even when stopped. Only the printing is skipped.
    if (stopped)
        return;
    for (const QVDiagnosisHit &hit : hits)
        error(hit.diagnosis.cause + QStringLiteral(" \u2014 ") + hit.diagnosis.remedy
                  + (hit.detail.isEmpty() ? QString() : QStringLiteral(" (") + hit.detail + QLatin1Char(')')),
              0);
}

} // namespace Cli
