#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

// The log's text as a list of chunks of a fixed size. What is held never moves, so a
// growing log is never copied again.
class QVLogText
{
public:
    static constexpr qsizetype kChunkChars = 4 * 1024 * 1024; // 8 MB

    qsizetype size() const { return m_size; }
    void append(QStringView text);
    void clear();

    char16_t at(qsizetype offset) const;
    QString mid(qsizetype position, qsizetype n) const;
    QString toString() const;
    qsizetype count(char16_t c, qsizetype from, qsizetype to) const;
    // The end of the run of characters from `from` (at most to `to`) that pred accepts, and
    // the start of the run that ends at `to` (at least `from`).
    template<typename Pred>
    qsizetype runEnd(qsizetype from, qsizetype to, Pred &&pred) const;
    template<typename Pred>
    qsizetype runStart(qsizetype from, qsizetype to, Pred &&pred) const;

    // Calls fn(piece, pieceStart) for the contiguous pieces that make up [from, to), in
    // order, until fn returns false.
    template<typename Fn>
    void forEachPiece(qsizetype from, qsizetype to, Fn &&fn) const;

    // Reads the text in order from an offset, across chunk boundaries.
    class Reader
    {
    public:
        Reader(const QVLogText &text, qsizetype offset);
        qsizetype offset() const { return m_offset; }
        char16_t current() const { return *m_p; } // only before the text's end
        char16_t next() const;                   // the one after current(), 0 at the end
        void advance()
        {
            ++m_offset;
            if (++m_p == m_end)
                nextChunk();
        }

    private:
        void nextChunk();
        const QVLogText *m_text;
        size_t m_chunk = 0;
        const char16_t *m_p = nullptr;
        const char16_t *m_end = nullptr;
        qsizetype m_offset = 0;
    };

private:
    struct Chunk
    {
        QString text; // with room for a whole chunk from the start
        qsizetype start = 0;
    };
    size_t chunkAt(qsizetype offset) const;

    std::vector<Chunk> m_chunks; // none empty
    qsizetype m_size = 0;
};

// The log view's model: its text and the text's geometry on a grid of character cells.
// Appended pieces wait, shared with their senders, until they are laid out, a slice at a
// time or all at once when a query needs it: laid out means taken into the text's chunks
// and indexed. The indexes stay small, because every new page of memory costs: a
// checkpoint every 64 lines (or 2048 characters), one bit per line for lines that need
// per-character widths, and an entry only for lines that wrap. Rows are counted lazily and
// only for what changed, so an append costs the new text. Lines made only of characters
// from U+0020 to U+10FF wrap by arithmetic; the others (tabs, wide characters, controls)
// by a scan that long lines keep checkpoints of.
//
// Lines, rows and text() describe the text laid out so far, which is what a view shows;
// catchUp() lays out the rest. What is laid out, and the indexes, follow from the appended
// text and the width alone, so the queries that fill them in are const.
class QVLogLayout
{
public:
    struct Row
    {
        qsizetype line = 0;
        qsizetype start = 0;     // offset of the row's first character
        qsizetype end = 0;       // offset past its last one, line break excluded
        bool complex = false;    // needs per-character widths
        bool lastOfLine = false; // the line's break (if any) follows this row
        bool rule = false;       // a separator line, shown in one row as wide as the view
    };

    QVLogLayout();

    // Keeps the piece (shared, not copied) until it is laid out.
    void append(const QString &text);
    void clear();
    // The text laid out so far.
    const QVLogText &text() const { return m_text; }
    // All of it, laid out or not.
    qsizetype size() const { return m_text.size() + m_backlogSize; }
    QString toString() const;

    // True while appended text waits to be laid out.
    bool isCatchingUp() const { return !m_backlog.empty(); }
    // Lays out a slice of what waits: a few milliseconds' worth, so that a caller on the
    // event loop keeps answering.
    void layOutSlice();
    // Lays out everything that waits.
    void catchUp() const;
    // Called whenever more text has been laid out, whoever asked for it.
    void setLaidOutHandler(std::function<void()> handler) { m_laidOutHandler = std::move(handler); }
    qsizetype laidOutSize() const { return m_laidOut; }

    void setColumns(int columns);
    int columns() const { return m_columns; }

    qsizetype lineCount() const { return m_lineCount; }
    qsizetype lineStart(qsizetype line) const;
    qsizetype lineEnd(qsizetype line) const;
    qsizetype lineOf(qsizetype offset) const;

    qsizetype rowCount() const;
    Row row(qsizetype visualRow) const;
    qsizetype rowOf(qsizetype offset) const;

    // Cell column at which the character at offset starts, within its row.
    int cellOf(const Row &row, qsizetype offset) const;
    // Character boundary nearest to a cell position (fractional: the left half of a
    // character maps before it, the right half after it).
    qsizetype offsetAt(const Row &row, qreal cell) const;
    // Offset of the character under a cell position (row.end past the row's last one).
    qsizetype charAt(const Row &row, qreal cell) const;

    // Walks a row's characters: fn(offset, units (1 or 2), cell, width, first unit).
    template<typename Fn>
    void forEachChar(const Row &row, Fn &&fn) const
    {
        int col = 0;
        for (QVLogText::Reader r(m_text, row.start); r.offset() < row.end;) {
            int units = 1;
            const char16_t c = r.current();
            const int w = charWidth(c, r.offset() + 1 < row.end ? r.next() : 0, col, &units);
            fn(r.offset(), units, col, w, c);
            col += w;
            for (int k = 0; k < units; ++k)
                r.advance();
        }
    }

private:
    struct Mark
    {
        qsizetype offset; // a line start
        qsizetype line;
    };
    struct Wrapped
    {
        qsizetype line;
        qsizetype extraBefore; // rows beyond one per line, over all earlier lines
        qsizetype rows;
    };
    struct Wrap
    {
        qsizetype rows = 1; // rows found so far; the last one starts at lastRowStart
        qsizetype lastRowStart = 0;
        std::vector<qsizetype> marks; // start of every kMarkEvery-th row
    };

    qsizetype takeBacklog(qsizetype budget) const;
    void layOutTo(qsizetype end) const;
    void notifyLaidOut() const;
    qsizetype complexRows(qsizetype line, qsizetype start, qsizetype end) const;
    qsizetype complexRowStart(qsizetype line, qsizetype start, qsizetype end, qsizetype rowInLine) const;
    Wrap &wrapOf(qsizetype line, qsizetype start, qsizetype end) const;
    qsizetype nextRowStart(qsizetype pos, qsizetype end) const;
    // A line of dashes, perhaps with one word in capitals amid them (the frame around a
    // run): never wrapped, since a wrapped rule leaves a stub of dashes on a row of its own.
    bool isRule(qsizetype start, qsizetype end) const;
    // Width in cells of the character c (followed by next, 0 at the end) at cell col.
    int charWidth(char16_t c, char16_t next, int col, int *units) const;
    void ensureRows() const;
    Row rowOfLine(qsizetype line, qsizetype rowInLine, qsizetype rows) const;

    int m_columns = 80;
    std::function<void()> m_laidOutHandler;
    // Laid out by whichever query needs it first: appended pieces still waiting (the
    // first one taken up to m_backlogTaken), the text taken from them, its indexes.
    mutable std::deque<QString> m_backlog;
    mutable qsizetype m_backlogTaken = 0;
    mutable qsizetype m_backlogSize = 0; // characters still waiting
    mutable QVLogText m_text;
    mutable qsizetype m_laidOut = 0; // text before this offset is indexed
    mutable std::vector<Mark> m_marks;
    mutable qsizetype m_lineCount = 1;
    mutable std::vector<bool> m_complex;
    mutable std::vector<Wrapped> m_wrapped;
    mutable qsizetype m_extraRows = 0;
    mutable qsizetype m_rowsValid = 0; // lines whose rows m_wrapped and m_extraRows account for
    mutable std::unordered_map<qsizetype, Wrap> m_wraps;
};

template<typename Fn>
void QVLogText::forEachPiece(qsizetype from, qsizetype to, Fn &&fn) const
{
    if (from >= to)
        return;
    for (size_t k = chunkAt(from); k < m_chunks.size() && m_chunks[k].start < to; ++k) {
        const Chunk &chunk = m_chunks[k];
        const qsizetype a = std::max(from, chunk.start) - chunk.start;
        const qsizetype b = std::min(to, chunk.start + chunk.text.size()) - chunk.start;
        if (!fn(QStringView(chunk.text).sliced(a, b - a), chunk.start + a))
            return;
    }
}

template<typename Pred>
qsizetype QVLogText::runEnd(qsizetype from, qsizetype to, Pred &&pred) const
{
    qsizetype end = to;
    forEachPiece(from, to, [&](QStringView piece, qsizetype base) {
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (!pred(piece[i])) {
                end = base + i;
                return false;
            }
        }
        return true;
    });
    return end;
}

template<typename Pred>
qsizetype QVLogText::runStart(qsizetype from, qsizetype to, Pred &&pred) const
{
    qsizetype start = to;
    while (start > from) {
        const size_t k = chunkAt(start - 1);
        const Chunk &chunk = m_chunks[k];
        const char16_t *p = reinterpret_cast<const char16_t *>(chunk.text.utf16());
        const qsizetype low = std::max(from, chunk.start);
        while (start > low && pred(QChar(p[start - 1 - chunk.start])))
            --start;
        if (start > low)
            break;
    }
    return start;
}
