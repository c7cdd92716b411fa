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
// A line-start checkpoint at least every kMarkLines lines and kMarkChars characters.
constexpr qsizetype kMarkLines = 64;
constexpr qsizetype kMarkChars = 2048;
// Above the C library's largest threshold for serving a block from its own mapping.
constexpr qsizetype kMinReserve = 20 * 1024 * 1024;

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
    std::vector<Mark>{{0, 0}}.swap(m_marks);
    m_lineCount = 1;
    std::vector<bool>{false}.swap(m_complex);
    std::vector<Wrapped>().swap(m_wrapped);
    m_extraRows = 0;
    m_rowsValid = 0;
    m_wraps.clear();
}

void QVLogLayout::append(QStringView text)
{
    if (text.isEmpty())
        return;
    const qsizetype base = m_text.size();
    const qsizetype growingLine = m_lineCount - 1;
    if (m_text.capacity() - base < text.size()) {
        // Reserved address space costs nothing until written, and a block this large is
        // mapped on its own, so growing it later moves page mappings instead of copying
        // the log into fresh memory while the window waits.
        m_text.reserve(std::max({base + text.size(), 2 * m_text.capacity(), kMinReserve}));
    }
    m_text.append(text);

    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    bool complex = m_complex.back();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (isPlain(c))
            continue;
        if (c != u'\n') {
            complex = true;
            continue;
        }
        m_complex.back() = complex;
        m_complex.push_back(false);
        complex = false;
        const qsizetype start = base + i + 1;
        const Mark &mark = m_marks.back();
        if (m_lineCount - mark.line >= kMarkLines || start - mark.offset >= kMarkChars)
            m_marks.push_back({start, m_lineCount});
        ++m_lineCount;
    }
    m_complex.back() = complex;
    // Only the line that was last can have changed; everything after it is new.
    m_rowsValid = std::min(m_rowsValid, growingLine);
}

qsizetype QVLogLayout::lineStart(qsizetype line) const
{
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), line,
                                     [](qsizetype v, const Mark &m) { return v < m.line; }) - 1;
    const QStringView all(m_text);
    qsizetype pos = it->offset;
    // Every line start between two checkpoints lies within kMarkChars of the first.
    for (qsizetype k = it->line; k < line; ++k)
        pos = all.indexOf(u'\n', pos) + 1;
    return pos;
}

qsizetype QVLogLayout::lineEnd(qsizetype line) const
{
    return line + 1 < m_lineCount ? lineStart(line + 1) - 1 : m_text.size();
}

qsizetype QVLogLayout::lineOf(qsizetype offset) const
{
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                                     [](qsizetype v, const Mark &m) { return v < m.offset; }) - 1;
    // Only newlines before the next possible line start of this block matter, so a huge
    // last line is never scanned.
    const qsizetype limit = std::min(offset, it->offset + kMarkChars);
    const QStringView window = QStringView(m_text).first(limit);
    qsizetype line = it->line;
    for (qsizetype pos = it->offset; (pos = window.indexOf(u'\n', pos)) >= 0; ++pos)
        ++line;
    return line;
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
    return m_lineCount + m_extraRows;
}

void QVLogLayout::ensureRows()
{
    if (m_rowsValid == m_lineCount)
        return;
    while (!m_wrapped.empty() && m_wrapped.back().line >= m_rowsValid)
        m_wrapped.pop_back();
    qsizetype extra = m_wrapped.empty() ? 0 : m_wrapped.back().extraBefore + m_wrapped.back().rows - 1;
    const QStringView all(m_text);
    qsizetype pos = lineStart(m_rowsValid);
    for (qsizetype line = m_rowsValid; line < m_lineCount; ++line) {
        const qsizetype end = line + 1 < m_lineCount ? all.indexOf(u'\n', pos) : all.size();
        const qsizetype len = end - pos;
        qsizetype rows = 1;
        if (m_complex[size_t(line)])
            rows = complexRows(line, pos, end);
        else if (len > m_columns)
            rows = (len + m_columns - 1) / m_columns;
        if (rows > 1) {
            m_wrapped.push_back({line, extra, rows});
            extra += rows - 1;
        }
        pos = end + 1;
    }
    m_extraRows = extra;
    m_rowsValid = m_lineCount;
}

qsizetype QVLogLayout::complexRows(qsizetype line, qsizetype start, qsizetype end)
{
    if (end - start > kLongLine)
        return wrapOf(line, start, end).rows;
    qsizetype rows = 1;
    for (qsizetype pos = start; (pos = nextRowStart(pos, end)) < end;)
        ++rows;
    return rows;
}

QVLogLayout::Wrap &QVLogLayout::wrapOf(qsizetype line, qsizetype start, qsizetype end)
{
    auto [it, inserted] = m_wraps.try_emplace(line);
    Wrap &wrap = it->second;
    if (inserted) {
        wrap.lastRowStart = start;
        wrap.marks.push_back(start);
    }
    // Row starts depend only on what precedes them, so a line that grew continues from
    // its last known row.
    for (qsizetype next; (next = nextRowStart(wrap.lastRowStart, end)) < end;) {
        if (wrap.rows % kMarkEvery == 0)
            wrap.marks.push_back(next);
        ++wrap.rows;
        wrap.lastRowStart = next;
    }
    return wrap;
}

qsizetype QVLogLayout::complexRowStart(qsizetype line, qsizetype start, qsizetype end, qsizetype rowInLine)
{
    qsizetype pos = start;
    qsizetype k = 0;
    if (end - start > kLongLine) {
        const Wrap &wrap = wrapOf(line, start, end);
        const qsizetype mark = std::min(rowInLine / kMarkEvery, qsizetype(wrap.marks.size()) - 1);
        pos = wrap.marks[size_t(mark)];
        k = mark * kMarkEvery;
    }
    for (; k < rowInLine && pos < end; ++k)
        pos = nextRowStart(pos, end);
    return pos;
}

QVLogLayout::Row QVLogLayout::rowOfLine(qsizetype line, qsizetype rowInLine, qsizetype rows)
{
    const qsizetype start = lineStart(line);
    const qsizetype end = lineEnd(line);
    Row out;
    out.line = line;
    out.complex = m_complex[size_t(line)];
    out.lastOfLine = rowInLine == rows - 1;
    if (!out.complex) {
        out.start = std::min(end, start + rowInLine * m_columns);
        out.end = std::min(end, out.start + m_columns);
    } else {
        out.start = complexRowStart(line, start, end, rowInLine);
        out.end = out.lastOfLine ? end : nextRowStart(out.start, end);
    }
    return out;
}

QVLogLayout::Row QVLogLayout::row(qsizetype visualRow)
{
    ensureRows();
    visualRow = std::clamp<qsizetype>(visualRow, 0, rowCount() - 1);
    // The last wrapped line that starts at or before the row.
    const auto it = std::upper_bound(m_wrapped.begin(), m_wrapped.end(), visualRow,
                                     [](qsizetype v, const Wrapped &w) { return v < w.line + w.extraBefore; });
    if (it == m_wrapped.begin())
        return rowOfLine(visualRow, 0, 1);
    const Wrapped &w = *(it - 1);
    const qsizetype first = w.line + w.extraBefore;
    if (visualRow < first + w.rows)
        return rowOfLine(w.line, visualRow - first, w.rows);
    return rowOfLine(w.line + 1 + (visualRow - first - w.rows), 0, 1);
}

qsizetype QVLogLayout::rowOf(qsizetype offset)
{
    ensureRows();
    offset = std::clamp<qsizetype>(offset, 0, m_text.size());
    const qsizetype line = lineOf(offset);
    const auto it = std::lower_bound(m_wrapped.begin(), m_wrapped.end(), line,
                                     [](const Wrapped &w, qsizetype v) { return w.line < v; });
    if (it == m_wrapped.end() || it->line != line) {
        if (it == m_wrapped.begin())
            return line;
        const Wrapped &before = *(it - 1);
        return line + before.extraBefore + before.rows - 1;
    }
    const qsizetype base = line + it->extraBefore;
    const qsizetype rows = it->rows;
    const qsizetype start = lineStart(line);
    if (!m_complex[size_t(line)])
        return base + std::min((offset - start) / m_columns, rows - 1);

    const qsizetype end = lineEnd(line);
    qsizetype pos = start;
    qsizetype k = 0;
    if (end - start > kLongLine) {
        const Wrap &wrap = wrapOf(line, start, end);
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
