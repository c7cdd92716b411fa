#include "console/log_layout.h"

#include "console/cell_width.h"

#include <algorithm>
#include <cmath>

namespace {

// Complex lines longer than this keep a checkpoint every kMarkEvery rows, so a row in the
// middle of a huge line is found without scanning the line from its start.
constexpr qsizetype kLongLine = 4096;
constexpr qsizetype kMarkEvery = 128;
constexpr int kTabStop = 8;

// Characters from U+0020 to U+10FF take one cell each and need no per-character work.
inline bool isPlain(char16_t c)
{
    return char16_t(c - 0x20) < char16_t(0x1100 - 0x20);
}

} // namespace

QVLogLayout::QVLogLayout()
{
    clear();
}

void QVLogLayout::clear()
{
    // The log is empty, not absent.
    m_text = QStringLiteral("");
    std::vector<qsizetype>{0}.swap(m_lineStart);
    std::vector<bool>{false}.swap(m_complex);
    std::vector<qsizetype>().swap(m_rowEnd);
    m_rowsValid = 0;
    m_wraps.clear();
}

void QVLogLayout::append(const QString &text)
{
    if (text.isEmpty())
        return;
    const qsizetype base = m_text.size();
    const qsizetype growingLine = lineCount() - 1;
    m_text.append(text);

    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    bool complex = m_complex.back();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (isPlain(c))
            continue;
        if (c == u'\n') {
            m_complex.back() = complex;
            m_lineStart.push_back(base + i + 1);
            m_complex.push_back(false);
            complex = false;
        } else {
            complex = true;
        }
    }
    m_complex.back() = complex;
    // Only the line that was last can have changed; everything after it is new.
    m_rowsValid = std::min(m_rowsValid, growingLine);
}

qsizetype QVLogLayout::lineEnd(qsizetype line) const
{
    return line + 1 < lineCount() ? m_lineStart[size_t(line + 1)] - 1 : m_text.size();
}

void QVLogLayout::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_rowsValid = 0;
    m_wraps.clear();
}

qsizetype QVLogLayout::rowCount()
{
    ensureRows();
    return m_rowEnd.back();
}

void QVLogLayout::ensureRows()
{
    const qsizetype n = lineCount();
    if (m_rowsValid == n)
        return;
    m_rowEnd.resize(size_t(n));
    qsizetype total = m_rowsValid > 0 ? m_rowEnd[size_t(m_rowsValid - 1)] : 0;
    for (qsizetype line = m_rowsValid; line < n; ++line) {
        if (!m_complex[size_t(line)]) {
            const qsizetype len = lineEnd(line) - m_lineStart[size_t(line)];
            total += len > 0 ? (len + m_columns - 1) / m_columns : 1;
        } else {
            total += lineRows(line);
        }
        m_rowEnd[size_t(line)] = total;
    }
    m_rowsValid = n;
}

qsizetype QVLogLayout::lineRows(qsizetype line)
{
    const qsizetype start = m_lineStart[size_t(line)];
    const qsizetype end = lineEnd(line);
    if (!m_complex[size_t(line)])
        return end > start ? (end - start + m_columns - 1) / m_columns : 1;
    if (end - start > kLongLine)
        return wrapOf(line).rows;
    qsizetype rows = 1;
    for (qsizetype pos = start; (pos = nextRowStart(pos, end)) < end;)
        ++rows;
    return rows;
}

QVLogLayout::Wrap &QVLogLayout::wrapOf(qsizetype line)
{
    auto [it, inserted] = m_wraps.try_emplace(line);
    Wrap &wrap = it->second;
    if (inserted) {
        wrap.lastRowStart = m_lineStart[size_t(line)];
        wrap.marks.push_back(wrap.lastRowStart);
    }
    // Row starts depend only on what precedes them, so a line that grew continues from
    // its last known row.
    const qsizetype end = lineEnd(line);
    for (qsizetype next; (next = nextRowStart(wrap.lastRowStart, end)) < end;) {
        if (wrap.rows % kMarkEvery == 0)
            wrap.marks.push_back(next);
        ++wrap.rows;
        wrap.lastRowStart = next;
    }
    return wrap;
}

qsizetype QVLogLayout::complexRowStart(qsizetype line, qsizetype rowInLine)
{
    const qsizetype start = m_lineStart[size_t(line)];
    const qsizetype end = lineEnd(line);
    qsizetype pos = start;
    qsizetype k = 0;
    if (end - start > kLongLine) {
        const Wrap &wrap = wrapOf(line);
        const qsizetype mark = std::min(rowInLine / kMarkEvery, qsizetype(wrap.marks.size()) - 1);
        pos = wrap.marks[size_t(mark)];
        k = mark * kMarkEvery;
    }
    for (; k < rowInLine && pos < end; ++k)
        pos = nextRowStart(pos, end);
    return pos;
}

QVLogLayout::Row QVLogLayout::row(qsizetype visualRow)
{
    ensureRows();
    visualRow = std::clamp<qsizetype>(visualRow, 0, m_rowEnd.back() - 1);
    const auto it = std::upper_bound(m_rowEnd.begin(), m_rowEnd.end(), visualRow);
    const qsizetype line = it - m_rowEnd.begin();
    const qsizetype base = line > 0 ? m_rowEnd[size_t(line - 1)] : 0;
    const qsizetype rowInLine = visualRow - base;
    const qsizetype start = m_lineStart[size_t(line)];
    const qsizetype end = lineEnd(line);

    Row out;
    out.line = line;
    out.complex = m_complex[size_t(line)];
    out.lastOfLine = rowInLine == m_rowEnd[size_t(line)] - base - 1;
    if (!out.complex) {
        out.start = std::min(end, start + rowInLine * m_columns);
        out.end = std::min(end, out.start + m_columns);
    } else {
        out.start = complexRowStart(line, rowInLine);
        out.end = out.lastOfLine ? end : nextRowStart(out.start, end);
    }
    return out;
}

qsizetype QVLogLayout::rowOf(qsizetype offset)
{
    ensureRows();
    offset = std::clamp<qsizetype>(offset, 0, m_text.size());
    const auto it = std::upper_bound(m_lineStart.begin(), m_lineStart.end(), offset);
    const qsizetype line = (it - m_lineStart.begin()) - 1;
    const qsizetype base = line > 0 ? m_rowEnd[size_t(line - 1)] : 0;
    const qsizetype rows = m_rowEnd[size_t(line)] - base;
    const qsizetype start = m_lineStart[size_t(line)];
    if (!m_complex[size_t(line)])
        return base + std::min((offset - start) / m_columns, rows - 1);

    const qsizetype end = lineEnd(line);
    qsizetype pos = start;
    qsizetype k = 0;
    if (end - start > kLongLine) {
        const Wrap &wrap = wrapOf(line);
        const auto m = std::upper_bound(wrap.marks.begin(), wrap.marks.end(), offset) - 1;
        pos = *m;
        k = (m - wrap.marks.begin()) * kMarkEvery;
    }
    while (k < rows - 1) {
        const qsizetype next = nextRowStart(pos, end);
        if (next > offset)
            break;
        pos = next;
        ++k;
    }
    return base + k;
}

int QVLogLayout::cellOf(const Row &row, qsizetype offset) const
{
    offset = std::clamp(offset, row.start, row.end);
    if (!row.complex)
        return int(offset - row.start);
    int cell = 0;
    forEachChar(row, [&](qsizetype i, int, int col, int w) {
        if (i < offset)
            cell = col + w;
    });
    return cell;
}

qsizetype QVLogLayout::offsetAt(const Row &row, qreal cell) const
{
    if (!row.complex) {
        const qsizetype n = qsizetype(std::floor(std::max<qreal>(0, cell) + 0.5));
        return row.start + std::min(n, row.end - row.start);
    }
    int col = 0;
    for (qsizetype i = row.start; i < row.end;) {
        int units = 1;
        const int w = charWidth(i, row.end, col, &units);
        if (cell < col + w / 2.0)
            return i;
        col += w;
        i += units;
    }
    return row.end;
}

qsizetype QVLogLayout::charAt(const Row &row, qreal cell) const
{
    if (cell < 0)
        return row.start;
    if (!row.complex)
        return row.start + std::min(qsizetype(cell), row.end - row.start);
    int col = 0;
    for (qsizetype i = row.start; i < row.end;) {
        int units = 1;
        const int w = charWidth(i, row.end, col, &units);
        if (cell < col + w)
            return i;
        col += w;
        i += units;
    }
    return row.end;
}

int QVLogLayout::charWidth(qsizetype i, qsizetype end, int col, int *units) const
{
    const auto *p = reinterpret_cast<const char16_t *>(m_text.utf16());
    const char16_t c = p[i];
    *units = 1;
    if (isPlain(c))
        return 1;
    if (c == u'\t')
        return std::max(1, std::min(kTabStop - col % kTabStop, m_columns - col));
    if (c == u'\r')
        return 0; // CRLF output shows as plain lines
    if (c < 0x20)
        return 1;
    if (QChar::isHighSurrogate(c) && i + 1 < end && QChar::isLowSurrogate(p[i + 1])) {
        *units = 2;
        return QVCellWidth::of(QChar::surrogateToUcs4(c, p[i + 1]));
    }
    return QVCellWidth::of(c);
}

qsizetype QVLogLayout::nextRowStart(qsizetype pos, qsizetype end) const
{
    const auto *p = reinterpret_cast<const char16_t *>(m_text.utf16());
    int col = 0;
    for (qsizetype i = pos; i < end;) {
        if (col >= m_columns && (isPlain(p[i]) || p[i] == u'\t'))
            return i;
        if (isPlain(p[i])) {
            ++col;
            ++i;
            continue;
        }
        int units = 1;
        const int w = charWidth(i, end, col, &units);
        if (w > 0 && col + w > m_columns && col > 0)
            return i;
        col += w;
        i += units;
    }
    return end;
}
