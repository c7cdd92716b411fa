#include "diagnosis/diagnosis_scanner.h"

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
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    if (lastBreak < 0) {
        extendTail(text);
        m_fed += text.size();
        return;
    }
    qsizetype from = 0;
    if (m_tailLength > 0) {
        // Only the line that the earlier pieces began is copied; whole lines are scanned in place.
        const qsizetype firstBreak = text.indexOf(u'\n');
        extendTail(text.first(firstBreak));
        const QString line = m_tail + u'\n';
        scanLines(line, m_fed - (m_tailLength - firstBreak));
        from = firstBreak + 1;
    }
    scanLines(text.sliced(from, lastBreak + 1 - from), m_fed + from);
    m_tail.clear();
    m_tailLength = 0;
    extendTail(text.sliced(lastBreak + 1));
    m_fed += text.size();
}

void QVDiagnosisScanner::extendTail(QStringView piece)
{
    const bool cut = m_tailLength > m_tail.size();
    m_tailLength += piece.size();
    if (cut)
        return;
    m_tail += piece.first(std::min(piece.size(), QVDiagnosisBase::kMatchedLineLength - m_tail.size()));
    // A line cut between the halves of a surrogate pair would not be valid UTF-16.
    if (m_tail.size() == QVDiagnosisBase::kMatchedLineLength && m_tail.back().isHighSurrogate())
        m_tail.chop(1);
}

void QVDiagnosisScanner::finish()
{
    if (m_tailLength == 0)
        return;
    const QString line = std::exchange(m_tail, QString());
    scanLines(line, m_fed - std::exchange(m_tailLength, 0));
}

void QVDiagnosisScanner::reset()
{
    m_tail.clear();
    m_tailLength = 0;
    m_fed = 0;
    m_lineNumber = 0;
    for (Window &w : m_windows)
        w.first.clear();
}

void QVDiagnosisScanner::openWindow(quint64 id)
{
    m_windows.push_back(Window{id, {}});
}

QList<QVDiagnosisHit> QVDiagnosisScanner::closeWindow(quint64 id, const QString &tool, bool failed)
{
    const auto it = std::find_if(m_windows.begin(), m_windows.end(), [id](const Window &w) { return w.id == id; });
    if (it == m_windows.end())
        return {};
    QList<QVDiagnosisHit> hits;
    if (m_base) {
        for (auto h = it->first.cbegin(); h != it->first.cend(); ++h) {
            if (m_base->appliesTo(h.key(), tool) && (failed || h->diagnosis.warning))
                hits << *h;
        }
    }
    m_windows.erase(it);
    std::sort(hits.begin(), hits.end(), [](const QVDiagnosisHit &a, const QVDiagnosisHit &b) {
        return a.lineStart != b.lineStart ? a.lineStart < b.lineStart : a.diagnosis.id < b.diagnosis.id;
    });
    return hits;
}

void QVDiagnosisScanner::scanLines(QStringView lines, qsizetype offset)
{
    qsizetype counted = 0; // lines before here are in m_lineNumber
    if (m_base && !m_windows.empty()) {
        m_base->scan(lines, [&](int entry, qsizetype lineStart, qsizetype lineEnd) {
            m_lineNumber += lines.sliced(counted, lineStart - counted).count(u'\n');
            counted = lineStart;
            for (Window &w : m_windows) {
                if (w.first.contains(entry))
                    continue;
                QVDiagnosisHit hit;
                hit.diagnosis = m_base->entries().at(entry);
                hit.lineStart = offset + lineStart;
                hit.lineEnd = offset + lineEnd;
                hit.lineNumber = m_lineNumber;
                hit.line = lines.sliced(lineStart, std::min(lineEnd - lineStart, kLineKept)).toString();
                w.first.insert(entry, hit);
            }
        });
    }
    m_lineNumber += lines.sliced(counted).count(u'\n');
}
