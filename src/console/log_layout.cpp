/*
 * Holds the log's text and maps it onto rows of a fixed-cell grid. Appended text waits in a
 * backlog until layOutSlice moves it in time-limited steps, or catchUp all at once, into
 * QVLogText's chunks; layOutTo then scans the new characters for newlines, keeping a complex flag
 * per line and sparse line-start checkpoints. ensureRows recounts rows from the first line that
 * may have changed and records only lines taking more than one row, so row() and rowOf() can
 * binary-search between visual rows and offsets. setColumns and new text mark rows stale by
 * lowering m_rowsValid.
 */
#include "console/log_layout.h"

#include "console/cell_width.h"

#include <QElapsedTimer>

#include <sys/mman.h>

#include <cmath>
#include <cstdint>

namespace {

// Complex lines longer than this keep a checkpoint every kMarkEvery rows, so a row in the
// middle of a huge line is found without scanning the line from its start.
constexpr qsizetype kLongLine = 4096;
constexpr qsizetype kMarkEvery = 128;
// A tab reaches the next multiple of eight cells, clipped to the row's remaining cells.
constexpr int kTabStop = 8;
// A line-start checkpoint at least every kMarkLines lines and kMarkChars characters.
constexpr qsizetype kMarkLines = 64;
// A checkpoint is added once a line starts kMarkChars or more past the last one, so lineStart and
// lineOf scan less than kMarkChars past a checkpoint.
constexpr qsizetype kMarkChars = 2048;
// A slice lays out steps of kStepChars, at most kSliceChars and about kSliceNs, so the
// event loop that asks for slices turns well within a frame.
constexpr qsizetype kStepChars = 64 * 1024;
constexpr qsizetype kSliceChars = 1024 * 1024;
constexpr qint64 kSliceNs = 6'000'000;

// Characters from U+0020 to U+10FF take one cell each and need no per-character work.
inline bool isPlain(char16_t c)
{
    // Converting the difference back to char16_t wraps it, so one comparison rejects both ends:
    // '\n' (0x0A) becomes 0xFFEA, not below 0x10E0, while 'A' (0x41) becomes 0x21.
    return char16_t(c - 0x20) < char16_t(0x1100 - 0x20);
}

// Chunks are asked to be backed by 2 MB pages where the system has them: text is written
// into memory fresh from the system, and a fault per 4 KB page costs more than the copy
// itself. Pages never touched cost nothing.
void adviseHugePages(QString &chunk)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t huge = 2 * 1024 * 1024;
    const uintptr_t data = uintptr_t(chunk.data());
    // Rounding the start up and the end down to 2 MB limits the advice to whole aligned huge pages
    // inside the reserved buffer; a buffer spanning none gets no call.
    const uintptr_t start = (data + huge - 1) & ~(huge - 1);
    const uintptr_t end = (data + uintptr_t(chunk.capacity()) * sizeof(QChar)) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE); // a hint only
#else
    Q_UNUSED(chunk);
#endif
}

} // namespace

void QVLogText::append(QStringView text)
{
    QStringView rest(text);
    while (!rest.isEmpty()) {
        // A chunk is added only when the last one is exactly full, so every chunk but the last
        // holds kChunkChars characters and chunk starts ascend from 0.
        if (m_chunks.empty() || m_chunks.back().text.size() == kChunkChars) {
            QString chunk;
            chunk.reserve(kChunkChars);
            adviseHugePages(chunk);
            m_chunks.push_back({chunk, m_size});
        }
        QString &chunk = m_chunks.back().text;
        const qsizetype take = std::min(rest.size(), kChunkChars - chunk.size());
        chunk.append(rest.first(take));
        rest = rest.sliced(take);
        m_size += take;
    }
}

void QVLogText::clear()
{
    std::vector<Chunk>().swap(m_chunks);
    m_size = 0;
}

size_t QVLogText::chunkAt(qsizetype offset) const
{
    // The last chunk that starts at or before offset.
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), offset,
                                     [](qsizetype v, const Chunk &c) { return v < c.start; });
    // upper_bound finds the first chunk starting past offset and the one before it holds offset;
    // an offset at the end of a full last chunk maps to that chunk.
    return it == m_chunks.begin() ? 0 : size_t(it - m_chunks.begin() - 1);
}

char16_t QVLogText::at(qsizetype offset) const
{
    const Chunk &chunk = m_chunks[chunkAt(offset)];
    return chunk.text.at(offset - chunk.start).unicode();
}

QString QVLogText::mid(qsizetype position, qsizetype n) const
{
    position = std::clamp<qsizetype>(position, 0, m_size);
    n = std::clamp<qsizetype>(n, 0, m_size - position);
    QString out;
    out.reserve(n);
    // forEachPiece hands over [from, to) as views, each with its start offset; returning true asks
    // for the next one.
    forEachPiece(position, position + n, [&](QStringView piece, qsizetype) {
        out.append(piece);
        return true;
    });
    return out;
}

QString QVLogText::toString() const
{
    // The log is empty, not absent.
    return m_size == 0 ? QStringLiteral("") : mid(0, m_size);
}

qsizetype QVLogText::count(char16_t c, qsizetype from, qsizetype to) const
{
    qsizetype n = 0;
    forEachPiece(from, to, [&](QStringView piece, qsizetype) {
        n += piece.count(QChar(c));
        return true;
    });
    return n;
}

QVLogText::Reader::Reader(const QVLogText &text, qsizetype offset) : m_text(&text), m_offset(offset)
{
    if (text.m_chunks.empty())
        return;
    m_chunk = text.chunkAt(offset);
    const Chunk &chunk = text.m_chunks[m_chunk];
    const auto *data = reinterpret_cast<const char16_t *>(chunk.text.utf16());
    m_p = data + std::min(offset - chunk.start, chunk.text.size());
    m_end = data + chunk.text.size();
    if (m_p == m_end)
        nextChunk();
}

void QVLogText::Reader::nextChunk()
{
    if (m_chunk + 1 >= m_text->m_chunks.size())
        return; // the text's end: m_p stays at the last chunk's end
    const QString &text = m_text->m_chunks[++m_chunk].text;
    m_p = reinterpret_cast<const char16_t *>(text.utf16());
    m_end = m_p + text.size();
}

char16_t QVLogText::Reader::next() const
{
    if (m_p + 1 < m_end)
        return m_p[1];
    if (m_p == m_end || m_chunk + 1 >= m_text->m_chunks.size())
        return 0;
    return m_text->m_chunks[m_chunk + 1].text.at(0).unicode();
}

QVLogLayout::QVLogLayout()
{
    clear();
}

void QVLogLayout::clear()
{
    std::deque<QString>().swap(m_backlog);
    m_backlogTaken = 0;
    m_backlogSize = 0;
    m_text.clear();
    m_laidOut = 0;
    // The {0, 0} checkpoint is never removed, so the upper_bound(...) - 1 searches in lineStart
    // and lineOf always land on a checkpoint.
    std::vector<Mark>{{0, 0}}.swap(m_marks);
    m_lineCount = 1;
    std::vector<bool>{false}.swap(m_complex);
    std::vector<Wrapped>().swap(m_wrapped);
    m_extraRows = 0;
    m_rowsValid = 0;
    m_wraps.clear();
}

void QVLogLayout::append(const QString &text)
{
    if (text.isEmpty())
        return;
    // Only queued: line and row counts change once layOutSlice or catchUp moves the text into
    // m_text.
    m_backlog.push_back(text);
    m_backlogSize += text.size();
}

QString QVLogLayout::toString() const
{
    if (m_backlog.empty())
        return m_text.toString();
    QString out;
    out.reserve(size());
    m_text.forEachPiece(0, m_text.size(), [&](QStringView piece, qsizetype) {
        out.append(piece);
        return true;
    });
    for (size_t k = 0; k < m_backlog.size(); ++k)
        out.append(QStringView(m_backlog[k]).sliced(k == 0 ? m_backlogTaken : 0));
    return out;
}

qsizetype QVLogLayout::takeBacklog(qsizetype budget) const
{
    qsizetype taken = 0;
    while (taken < budget && !m_backlog.empty()) {
        const QString &head = m_backlog.front();
        // E.g. with "abc" and "defg" queued and a budget of 5, "abc" is moved and popped, then
        // "de", leaving m_backlogTaken at 2 and returning 5.
        const qsizetype take = std::min(budget - taken, head.size() - m_backlogTaken);
        m_text.append(QStringView(head).sliced(m_backlogTaken, take));
        m_backlogTaken += take;
        taken += take;
        if (m_backlogTaken == head.size()) {
            m_backlog.pop_front();
            m_backlogTaken = 0;
        }
    }
    m_backlogSize -= taken;
    return taken;
}

void QVLogLayout::layOutSlice()
{
    if (!isCatchingUp())
        return;
    QElapsedTimer clock;
    clock.start();
    // Each step moves up to kStepChars, lays them out and recounts rows, until kSliceChars are
    // done, nothing is left or kSliceNs has passed; the clock is read only after a step.
    for (qsizetype done = 0; done < kSliceChars && isCatchingUp();) {
        done += takeBacklog(kStepChars);
        layOutTo(m_text.size());
        // Rows too, so that the slice's time is all the time the text costs.
        ensureRows();
        if (clock.nsecsElapsed() >= kSliceNs)
            break;
    }
    notifyLaidOut();
}

void QVLogLayout::catchUp() const
{
    if (!isCatchingUp())
        return;
    takeBacklog(m_backlogSize);
    layOutTo(m_text.size());
    notifyLaidOut();
}

void QVLogLayout::notifyLaidOut() const
{
    if (m_laidOutHandler)
        m_laidOutHandler();
}

void QVLogLayout::layOutTo(qsizetype end) const
{
    const qsizetype growingLine = m_lineCount - 1;
    // The last line's flag carries over, so a line resumed by a later call keeps it.
    bool complex = m_complex.back();
    m_text.forEachPiece(m_laidOut, end, [&](QStringView piece, qsizetype base) {
        const auto *p = reinterpret_cast<const char16_t *>(piece.utf16());
        const qsizetype n = piece.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (isPlain(c))
                continue;
            // A tab, another control character or anything from U+1100 up makes the line complex,
            // to be wrapped by cell widths.
            if (c != u'\n') {
                complex = true;
                continue;
            }
            m_complex.back() = complex;
            m_complex.push_back(false);
            complex = false;
            const qsizetype start = base + i + 1;
            const Mark &mark = m_marks.back();
            // m_lineCount is still the new line's index. E.g. with the last checkpoint at offset
            // 0, a newline at 2047 starts a line at 2048 and records a checkpoint there.
            if (m_lineCount - mark.line >= kMarkLines || start - mark.offset >= kMarkChars)
                m_marks.push_back({start, m_lineCount});
            ++m_lineCount;
        }
        return true;
    });
    m_complex.back() = complex;
    m_laidOut = end;
    // Only the line that was last can have changed; everything after it is new.
    m_rowsValid = std::min(m_rowsValid, growingLine);
}

qsizetype QVLogLayout::lineStart(qsizetype line) const
{
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), line,
                                     [](qsizetype v, const Mark &m) { return v < m.line; }) - 1;
    qsizetype pos = it->offset;
    qsizetype skip = line - it->line;
    if (skip == 0)
        return pos;
    // Every line start between two checkpoints lies within kMarkChars of the first.
    m_text.forEachPiece(pos, m_laidOut, [&](QStringView piece, qsizetype base) {
        for (qsizetype from = 0; skip > 0; --skip) {
            const qsizetype i = piece.indexOf(u'\n', from);
            if (i < 0)
                return true;
            pos = base + i + 1;
            from = i + 1;
        }
        return false;
    });
    return pos;
}

qsizetype QVLogLayout::lineEnd(qsizetype line) const
{
    return line + 1 < m_lineCount ? lineStart(line + 1) - 1 : m_laidOut;
}

qsizetype QVLogLayout::lineOf(qsizetype offset) const
{
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), offset,
                                     [](qsizetype v, const Mark &m) { return v < m.offset; }) - 1;
    // Only newlines before the next possible line start of this block matter, so a huge
    // last line is never scanned.
    const qsizetype limit = std::min(offset, it->offset + kMarkChars);
    // Newlines in [checkpoint, limit) are counted, so an offset on a newline counts with the line
    // it ends.
    return it->line + m_text.count(u'\n', it->offset, limit);
}

void QVLogLayout::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // A new width makes every line's rows and every long line's row checkpoints stale.
    m_rowsValid = 0;
    m_wraps.clear();
}

qsizetype QVLogLayout::rowCount() const
{
    ensureRows();
    return m_lineCount + m_extraRows;
}

void QVLogLayout::ensureRows() const
{
    if (m_rowsValid == m_lineCount)
        return;
    // Lines from m_rowsValid on are recounted; the last kept entry's extraBefore + rows - 1 is the
    // number of extra rows above them.
    while (!m_wrapped.empty() && m_wrapped.back().line >= m_rowsValid)
        m_wrapped.pop_back();
    qsizetype extra = m_wrapped.empty() ? 0 : m_wrapped.back().extraBefore + m_wrapped.back().rows - 1;
    qsizetype line = m_rowsValid;
    qsizetype start = lineStart(line);
    auto lineEnds = [&](qsizetype end) {
        const qsizetype len = end - start;
        qsizetype rows = 1;
        if (m_complex[size_t(line)])
            rows = complexRows(line, start, end);
        else if (len > m_columns && !isRule(start, end))
            rows = (len + m_columns - 1) / m_columns;
        // Only multi-row lines are recorded, in line order, which the binary searches in row() and
        // rowOf() rely on.
        if (rows > 1) {
            m_wrapped.push_back({line, extra, rows});
            extra += rows - 1;
        }
        ++line;
        start = end + 1;
    };
    // The last line's start comes from its checkpoint, so a huge growing line is never
    // scanned for a break it does not have.
    const qsizetype lastStart = line + 1 < m_lineCount ? lineStart(m_lineCount - 1) : start;
    m_text.forEachPiece(start, lastStart, [&](QStringView piece, qsizetype base) {
        for (qsizetype i = 0; (i = piece.indexOf(u'\n', i)) >= 0; ++i)
            lineEnds(base + i);
        return true;
    });
    lineEnds(m_laidOut); // the last line, which no break ends
    m_extraRows = extra;
    m_rowsValid = m_lineCount;
}

bool QVLogLayout::isRule(qsizetype start, qsizetype end) const
{
    constexpr qsizetype kMinDashes = 8;
    constexpr qsizetype kMaxRule = 512;
    // A rule is 16 to 512 characters: all dashes, or at least eight dashes, capital letters, then
    // at least eight dashes, e.g. "--------ERROR--------".
    if (end - start > kMaxRule || end - start < 2 * kMinDashes)
        return false;
    const auto dash = [](QChar c) { return c == u'-'; };
    const qsizetype wordStart = m_text.runEnd(start, end, dash);
    if (wordStart == end)
        return true;
    const qsizetype wordEnd = m_text.runEnd(wordStart, end, [](QChar c) { return c >= u'A' && c <= u'Z'; });
    return wordStart - start >= kMinDashes && end - wordEnd >= kMinDashes && m_text.runEnd(wordEnd, end, dash) == end;
}

qsizetype QVLogLayout::complexRows(qsizetype line, qsizetype start, qsizetype end) const
{
    // Only lines over kLongLine keep their row starts in m_wraps; shorter ones are walked again
    // each time.
    if (end - start > kLongLine)
        return wrapOf(line, start, end).rows;
    qsizetype rows = 1;
    for (qsizetype pos = start; (pos = nextRowStart(pos, end)) < end;)
        ++rows;
    return rows;
}

QVLogLayout::Wrap &QVLogLayout::wrapOf(qsizetype line, qsizetype start, qsizetype end) const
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

qsizetype QVLogLayout::complexRowStart(qsizetype line, qsizetype start, qsizetype end, qsizetype rowInLine) const
{
    qsizetype pos = start;
    qsizetype k = 0;
    if (end - start > kLongLine) {
        const Wrap &wrap = wrapOf(line, start, end);
        // marks[k] is taken as the start of row k * kMarkEvery: e.g. row 300 starts from marks[2],
        // the start of row 256, and walks 44 rows.
        const qsizetype mark = std::min(rowInLine / kMarkEvery, qsizetype(wrap.marks.size()) - 1);
        pos = wrap.marks[size_t(mark)];
        k = mark * kMarkEvery;
    }
    for (; k < rowInLine && pos < end; ++k)
        pos = nextRowStart(pos, end);
    return pos;
}

QVLogLayout::Row QVLogLayout::rowOfLine(qsizetype line, qsizetype rowInLine, qsizetype rows) const
{
    const qsizetype start = lineStart(line);
    const qsizetype end = lineEnd(line);
    Row out;
    out.line = line;
    out.complex = m_complex[size_t(line)];
    out.lastOfLine = rowInLine == rows - 1;
    // Only a one-row line wider than the grid becomes a rule spanning the whole line; a dash line
    // that fits is shown as text.
    if (!out.complex && rows == 1 && end - start > m_columns && isRule(start, end)) {
        out.rule = true;
        out.start = start;
        out.end = end;
    } else if (!out.complex) {
        out.start = std::min(end, start + rowInLine * m_columns);
        out.end = std::min(end, out.start + m_columns);
    } else {
        out.start = complexRowStart(line, start, end, rowInLine);
        out.end = out.lastOfLine ? end : nextRowStart(out.start, end);
    }
    return out;
}

QVLogLayout::Row QVLogLayout::row(qsizetype visualRow) const
{
    ensureRows();
    visualRow = std::clamp<qsizetype>(visualRow, 0, rowCount() - 1);
    // The last wrapped line that starts at or before the row.
    const auto it = std::upper_bound(m_wrapped.begin(), m_wrapped.end(), visualRow,
                                     [](qsizetype v, const Wrapped &w) { return v < w.line + w.extraBefore; });
    // No wrapped line starts at or before the row, so row and line number coincide.
    if (it == m_wrapped.begin())
        return rowOfLine(visualRow, 0, 1);
    const Wrapped &w = *(it - 1);
    const qsizetype first = w.line + w.extraBefore;
    if (visualRow < first + w.rows)
        return rowOfLine(w.line, visualRow - first, w.rows);
    return rowOfLine(w.line + 1 + (visualRow - first - w.rows), 0, 1);
}

qsizetype QVLogLayout::rowOf(qsizetype offset) const
{
    ensureRows();
    offset = std::clamp<qsizetype>(offset, 0, m_laidOut);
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
        // Start from the last row checkpoint at or before offset, then step rows until the next
        // one would begin past it.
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
    // The cell is where the last character before offset ends, so tabs and wide characters count
    // in full.
    forEachChar(row, [&](qsizetype i, int, int col, int w, char16_t) {
        if (i < offset)
            cell = col + w;
    });
    return cell;
}

qsizetype QVLogLayout::offsetAt(const Row &row, qreal cell) const
{
    if (!row.complex) {
        // Rounds to the nearest boundary, e.g. cell 3.4 gives 3 and 3.6 gives 4.
        const qsizetype n = qsizetype(std::floor(std::max<qreal>(0, cell) + 0.5));
        return row.start + std::min(n, row.end - row.start);
    }
    qsizetype found = row.end;
    forEachChar(row, [&](qsizetype i, int, int col, int w, char16_t) {
        // The first character whose middle lies past the cell, else the row's end.
        if (found == row.end && cell < col + w / 2.0)
            found = i;
    });
    return found;
}

qsizetype QVLogLayout::charAt(const Row &row, qreal cell) const
{
    // Unlike offsetAt this truncates to the character under the cell: 3.9 gives character 3.
    if (cell < 0)
        return row.start;
    if (!row.complex)
        return row.start + std::min(qsizetype(cell), row.end - row.start);
    qsizetype found = row.end;
    forEachChar(row, [&](qsizetype i, int, int col, int w, char16_t) {
        if (found == row.end && cell < col + w)
            found = i;
    });
    return found;
}

int QVLogLayout::charWidth(char16_t c, char16_t next, int col, int *units) const
{
    *units = 1;
    if (isPlain(c))
        return 1;
    // E.g. at column 5 a tab takes 3 cells, at column 78 of 80 it takes 2, and at column 80 still
    // 1.
    if (c == u'\t')
        return std::max(1, std::min(kTabStop - col % kTabStop, m_columns - col));
    if (c == u'\r')
        return 0; // CRLF output shows as plain lines
    if (c < 0x20)
        return 1;
    // A surrogate pair is measured as one code point and consumed as two units; a lone surrogate
    // is measured alone.
    if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(next)) {
        *units = 2;
        return QVCellWidth::of(QChar::surrogateToUcs4(c, next));
    }
    return QVCellWidth::of(c);
}

qsizetype QVLogLayout::nextRowStart(qsizetype pos, qsizetype end) const
{
    int col = 0;
    for (QVLogText::Reader r(m_text, pos); r.offset() < end;) {
        const char16_t c = r.current();
        // A full row breaks before a plain character or tab; zero-width characters such as '\r'
        // still join it.
        if (col >= m_columns && (isPlain(c) || c == u'\t'))
            return r.offset();
        if (isPlain(c)) {
            ++col;
            r.advance();
            continue;
        }
        int units = 1;
        const int w = charWidth(c, r.offset() + 1 < end ? r.next() : 0, col, &units);
        // A character that does not fit starts a new row unless the row is empty, so one wider
        // than the row gets its own row and the walk always advances.
        if (w > 0 && col + w > m_columns && col > 0)
            return r.offset();
        col += w;
        for (int k = 0; k < units; ++k)
            r.advance();
    }
    return end;
}
