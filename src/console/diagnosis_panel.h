#pragma once

#include "diagnosis/diagnosis_base.h"

#include <QFrame>
#include <QHash>

#include <memory>

class QLabel;
class QVBoxLayout;
class QVLogDiagnoser;
class QVLogView;

// The console's explanation of a failed run: under the status line, one short item per
// diagnosis (cause, remedy, and a link that shows the matching line in the log). It
// keeps up with the log on a thread of its own, so streaming never waits for it. After a
// failed run it lists every diagnosis found in that run's output; after a successful one
// only entries marked as warnings. Hidden while there is nothing to say.
class QVDiagnosisPanel : public QFrame
{
    Q_OBJECT
public:
    // The knowledge base is diagnoses.json in the resource folder.
    explicit QVDiagnosisPanel(QVLogView *log, QWidget *parent = nullptr);
    ~QVDiagnosisPanel() override;

    // A run of tool (its registry name) starts: call before the run's first output can
    // reach the log. A run starting while none is going clears the list.
    void runStarted(quint64 runId, const QString &tool);
    void runFinished(quint64 runId, int exitStatus, bool stopped);

    QList<QVDiagnosisHit> hits() const { return m_hits; }
    // Scrolls the log to the line of the hit at index and selects it.
    void showHit(int index);

signals:
    // A run's output has been matched and the list shows what it found (maybe nothing).
    void runDiagnosed(quint64 runId);
    // The user chose the other aapt that a diagnosis offered (1 or 2).
    void aaptRequested(int version);

private:
    void addHits(const QList<QVDiagnosisHit> &hits);
    void clearHits();

    QVLogView *m_log;
    std::unique_ptr<QVLogDiagnoser> m_diagnoser;
    QHash<quint64, QString> m_runs; // runs going: their tools
    QList<QVDiagnosisHit> m_hits;
    QVBoxLayout *m_list;
};
