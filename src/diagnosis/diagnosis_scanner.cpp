/*
 * Turns pieces of a growing log into whole lines and passes them to the base's scan, filing each
 * hit under the windows that should see it. m_line holds the unfinished line of a log fed without
 * runs, and each run-fed window holds its own, so a run's pieces are joined even when other output
 * lands between them. m_fed and m_breaks advance with every piece, so offsets and line numbers
 * always refer to the whole log.
 */
#include "diagnosis/diagnosis_scanner.h"

#include "diagnosis/xml_error_locator.h"

#include <algorithm>

namespace {

// A hit keeps its line for display; a minified file's single line need not come along.
constexpr qsizetype kLineKept = 500;

} // namespace

QVDiagnosisScanner::QVDiagnosisScanner(std::shared_ptr<const QVDiagnosisBase> base) : m_base(std::move(base))
{
}

void QVDiagnosisScanner::feed(QStringView text)
{
    if (text.isEmpty())
        return;
    // Counted before feedLines, which reads m_fed and m_breaks as they stood at the start of this
    // piece; both advance only afterwards.
    const qsizetype breaks = text.count(u'\n');
    feedLines(m_line, text, breaks, nullptr);
    m_fed += text.size();
    m_breaks += breaks;
}

void QVDiagnosisScanner::feed(QStringView text, quint64 runId)
{
    if (text.isEmpty())
        return;
    const qsizetype breaks = text.count(u'\n');
    // Run 0, or a run whose window is not open, matches nothing, but its text still advances the
    // offsets so later hits keep their place in the log.
    if (runId != 0) {
        const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                     [runId](const Window &w) { return w.id == runId; });
        if (it != m_windows.end())
            feedLines(it->line, text, breaks, &*it);
    }
    m_fed += text.size();
    m_breaks += breaks;
}

void QVDiagnosisScanner::feedLines(Line &line, QStringView text, qsizetype breaks, Window *only)
{
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    if (lastBreak < 0) {
        if (line.length == 0) {
            line.start = m_fed;
            line.number = m_breaks;
        }
        extendLine(line, text, m_fed + text.size());
        return;
    }
    qsizetype from = 0;
    if (line.length > 0) {
        // Only the line that the earlier pieces began is copied; whole lines are scanned in place.
        const qsizetype firstBreak = text.indexOf(u'\n');
        extendLine(line, text.first(firstBreak), m_fed + firstBreak);
        endLine(line, m_fed + firstBreak, true, only);
        from = firstBreak + 1;
    }
    // from > 0 means the first break closed the pending line, so the first line scanned in place
    // is one further down: with m_breaks at 10, that line is 11.
    scanLines(text.sliced(from, lastBreak + 1 - from), m_fed + from, m_breaks + (from > 0 ? 1 : 0), only);
    line = Line{};
    line.start = m_fed + lastBreak + 1;
    line.number = m_breaks + breaks;
    extendLine(line, text.sliced(lastBreak + 1), m_fed + text.size());
}

void QVDiagnosisScanner::extendLine(Line &line, QStringView piece, qsizetype pieceEnd)
{
    line.end = pieceEnd;
    // Once a line has been cut (its length outgrew matched), later pieces only add to length and
    // end.
    const bool cut = line.length > line.matched.size();
    line.length += piece.size();
    if (cut)
        return;
    line.matched += piece.first(std::min(piece.size(), QVDiagnosisBase::kMatchedLineLength - line.matched.size()));
    // A line cut between the halves of a surrogate pair would not be valid UTF-16.
    if (line.matched.size() == QVDiagnosisBase::kMatchedLineLength && line.matched.back().isHighSurrogate())
        line.matched.chop(1);
}

void QVDiagnosisScanner::endLine(Line &line, qsizetype end, bool withBreak, Window *only)
{
    if (line.length > 0) {
        // The break is put back for a line that a break ended; passing end makes the hit's lineEnd
        // the log position of its last piece, which the joined text's own offsets cannot give.
        const QString text = withBreak ? line.matched + u'\n' : line.matched;
        scanLines(text, line.start, line.number, only, end);
    }
    line = Line{};
}

void QVDiagnosisScanner::finish()
{
    endLine(m_line, m_line.end, false, nullptr);
    for (Window &w : m_windows)
        endLine(w.line, w.line.end, false, &w);
}

void QVDiagnosisScanner::reset()
{
    m_line = Line{};
    m_fed = 0;
    m_breaks = 0;
    for (Window &w : m_windows) {
        w.first.clear();
        w.line = Line{};
    }
}

void QVDiagnosisScanner::openWindow(quint64 id)
{
    m_windows.push_back(Window{id, {}, {}});
}

QList<QVDiagnosisHit> QVDiagnosisScanner::closeWindow(quint64 id, const QString &tool, bool failed)
{
    const auto it = std::find_if(m_windows.begin(), m_windows.end(), [id](const Window &w) { return w.id == id; });
    if (it == m_windows.end())
        return {};
    endLine(it->line, it->line.end, false, &*it);
    QList<QVDiagnosisHit> hits;
    if (m_base) {
        for (auto h = it->first.cbegin(); h != it->first.cend(); ++h) {
            if (m_base->appliesTo(h.key(), tool) && (failed || h->diagnosis.warning))
                hits << *h;
        }
    }
    m_windows.erase(it);
    // QHash order is arbitrary; sorting by offset, then by id for hits on one line, gives a stable
    // log order.
    std::sort(hits.begin(), hits.end(), [](const QVDiagnosisHit &a, const QVDiagnosisHit &b) {
        return a.lineStart != b.lineStart ? a.lineStart < b.lineStart : a.diagnosis.id < b.diagnosis.id;
    });
    // The XML file is read only for hits that passed the filter, after the window is gone.
    for (QVDiagnosisHit &hit : hits) {
        if (hit.diagnosis.locate == u"xml")
            hit.detail = QVXmlErrorLocator::describe(hit.line);
    }
    return hits;
}

void QVDiagnosisScanner::scanLines(QStringView lines, qsizetype offset, qsizetype number, Window *only,
                                   qsizetype joinedEnd)
{
    // With no window open and no target window, a hit would have nowhere to go, so the text is not
    // matched at all.
    if (!m_base || (!only && m_windows.empty()))
        return;
    qsizetype counted = 0; // lines before here are in number
    m_base->scan(lines, [&](int entry, qsizetype lineStart, qsizetype lineEnd) {
        number += lines.sliced(counted, lineStart - counted).count(u'\n');
        counted = lineStart;
        auto add = [&](Window &w) {
            if (w.first.contains(entry))
                return;
            QVDiagnosisHit hit;
            hit.diagnosis = m_base->entries().at(entry);
            hit.lineStart = offset + lineStart;
            hit.lineEnd = joinedEnd >= 0 ? joinedEnd : offset + lineEnd;
            hit.lineNumber = number;
            hit.line = lines.sliced(lineStart, std::min(lineEnd - lineStart, kLineKept)).toString();
            w.first.insert(entry, hit);
        };
        if (only) {
            add(*only);
        } else {
            for (Window &w : m_windows)
                add(w);
        }
    });
}
