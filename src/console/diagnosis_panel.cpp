/*
 * Turns each run's log output into a list of diagnosis labels: runStarted opens a window for the
 * run in the diagnoser, log text reaches it tagged with its run, and runFinished closes the window
 * and gets that run's hits back through a callback that has this panel as its context. Each label
 * links to its hit's lines in the log and, for some diagnoses, to a switch of aapt.
 */
#include "console/diagnosis_panel.h"

#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "diagnosis/log_diagnoser.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

QVDiagnosisPanel::QVDiagnosisPanel(QVLogView *log, QWidget *parent)
    : QFrame(parent),
      m_log(log),
      m_diagnoser(std::make_unique<QVLogDiagnoser>(QVWraskUtils::resourceFolder() + QLatin1Char('/')
                                                   + QVDiagnosisBase::fileName())),
      m_list(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("diagnosisPanel"));
    setFrameShape(QFrame::StyledPanel);
    m_list->setContentsMargins(8, 4, 8, 4);
    m_list->setSpacing(4);
    hide();
    // Each run's window sees only what that run wrote, however runs overlap in the log.
    connect(m_log, &QVLogView::textAppended, this,
            [this](const QString &text, quint64 runId) { m_diagnoser->feed(text, runId); });
    connect(m_log, &QVLogView::cleared, this, [this] {
        m_diagnoser->reset();
        clearHits(); // their links would lead nowhere
    });
}

QVDiagnosisPanel::~QVDiagnosisPanel() = default;

void QVDiagnosisPanel::runStarted(quint64 runId, const QString &tool)
{
    // Only a run that starts while none is going wipes the list; overlapping runs add to one list.
    if (m_runs.isEmpty())
        clearHits();
    m_runs.insert(runId, tool);
    m_diagnoser->openWindow(runId);
}

void QVDiagnosisPanel::runFinished(quint64 runId, int exitStatus, bool stopped)
{
    // An unknown or already finished run id is ignored.
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd())
        return;
    const QString tool = *it;
    m_runs.erase(it);
    // A stopped run did not fail on its own: nothing to explain, but its window must close.
    m_diagnoser->closeWindow(runId, tool, exitStatus != 0, this, [this, runId, stopped](const QList<QVDiagnosisHit> &hits) {
        // runDiagnosed is emitted for stopped runs too, so whoever waits on it always hears back.
        if (!stopped)
            addHits(hits);
        emit runDiagnosed(runId);
    });
}

void QVDiagnosisPanel::addHits(const QList<QVDiagnosisHit> &hits)
{
    for (const QVDiagnosisHit &hit : hits) {
        // Hits are deduplicated by diagnosis id against every listed hit, earlier runs' included,
        // so each diagnosis shows once.
        const bool shown = std::any_of(m_hits.cbegin(), m_hits.cend(), [&hit](const QVDiagnosisHit &h) {
            return h.diagnosis.id == hit.diagnosis.id;
        });
        if (shown)
            continue;
        // The link carries the hit's position in m_hits, which showHit reads back, so labels and
        // m_hits must stay in the same order.
        const int index = int(m_hits.size());
        m_hits << hit;
        const QVDiagnosis &d = hit.diagnosis;
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("diagnosis-") + d.id);
        label->setWordWrap(true);
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        const QString mark = d.warning ? tr("Warning: ") : QString();
        // The other aapt is one click away where it is known to handle this failure.
        const QString offer = d.aapt == 0 ? QString()
            : QStringLiteral(" <a href=\"aapt:%1\">%2</a>")
                  .arg(d.aapt)
                  .arg(tr("Build with %1 from now on").arg(d.aapt == 1 ? QStringLiteral("aapt") : QStringLiteral("aapt2")));
        // Where a broken file really breaks, found by reading it again.
        const QString detail = hit.detail.isEmpty() ? QString() : QStringLiteral(" <i>%1</i>").arg(hit.detail.toHtmlEscaped());
        // arg fills the lowest remaining placeholders: the first call sets %1 to %3, arg(index)
        // sets %4 and the last call sets %5 to %7, so the detail follows the remedy and the aapt
        // offer follows the link; line numbers are shown one-based.
        label->setText(QStringLiteral("<b>%1%2</b> %3%7 <a href=\"%4\">%5</a>%6")
                           .arg(mark.toHtmlEscaped(), d.cause.toHtmlEscaped(), d.remedy.toHtmlEscaped())
                           .arg(index)
                           .arg(tr("Show line %1").arg(hit.lineNumber + 1), offer, detail));
        label->setToolTip(QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(hit.line.toHtmlEscaped()));
        connect(label, &QLabel::linkActivated, this, [this](const QString &link) {
            // mid(5) drops the five characters of "aapt:", so "aapt:2" emits 2; any other link is
            // a hit index.
            if (link.startsWith(QLatin1StringView("aapt:")))
                emit aaptRequested(link.mid(5).toInt());
            else
                showHit(link.toInt());
        });
        m_list->addWidget(label);
    }
    setVisible(!m_hits.isEmpty());
}

void QVDiagnosisPanel::clearHits()
{
    m_hits.clear();
    // Labels are deleted with their layout items while m_hits is emptied, so no link outlives the
    // hit it indexes.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    hide();
}

void QVDiagnosisPanel::showHit(int index)
{
    if (index < 0 || index >= m_hits.size())
        return;
    const QVDiagnosisHit &hit = m_hits.at(index);
    m_log->showRange(hit.lineStart, hit.lineEnd);
}
