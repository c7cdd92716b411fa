#pragma once

#include <QString>
#include <QStringView>

#include <unordered_map>
#include <vector>

// The log view's text and its geometry on a grid of character cells. The text is one
// QString; the indexes stay small, because every new page of memory costs: a checkpoint
// every 64 lines (or 2048 characters), one bit per line for lines that need per-character
// widths, and an entry only for lines that wrap. Rows are counted lazily and only for what
// changed, so an append costs the new text. Lines made only of characters from U+0020 to
// U+10FF wrap by arithmetic; the others (tabs, wide characters, controls) by a scan that
// long lines keep checkpoints of.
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
    };

    QVLogLayout();

    void append(QStringView text);
    void clear();
    const QString &text() const { return m_text; }

    void setColumns(int columns);
    int columns() const { return m_columns; }

    qsizetype lineCount() const { return m_lineCount; }
    qsizetype lineStart(qsizetype line) const;
    qsizetype lineEnd(qsizetype line) const;
    qsizetype lineOf(qsizetype offset) const;

    qsizetype rowCount();
    Row row(qsizetype visualRow);
    qsizetype rowOf(qsizetype offset);

    // Cell column at which the character at offset starts, within its row.
    int cellOf(const Row &row, qsizetype offset) const;
    // Character boundary nearest to a cell position (fractional: the left half of a
    // character maps before it, the right half after it).
    qsizetype offsetAt(const Row &row, qreal cell) const;
    // Offset of the character under a cell position (row.end past the row's last one).
    qsizetype charAt(const Row &row, qreal cell) const;

    // Walks a row's characters: fn(offset, units (1 or 2), cell, width).
    template<typename Fn>
    void forEachChar(const Row &row, Fn &&fn) const
    {
        int col = 0;
        for (qsizetype i = row.start; i < row.end;) {
            int units = 1;
            const int w = charWidth(i, row.end, col, &units);
            fn(i, units, col, w);
            col += w;
            i += units;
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

    qsizetype complexRows(qsizetype line, qsizetype start, qsizetype end);
    qsizetype complexRowStart(qsizetype line, qsizetype start, qsizetype end, qsizetype rowInLine);
    Wrap &wrapOf(qsizetype line, qsizetype start, qsizetype end);
    qsizetype nextRowStart(qsizetype pos, qsizetype end) const;
    int charWidth(qsizetype i, qsizetype end, int col, int *units) const;
    void ensureRows();
    Row rowOfLine(qsizetype line, qsizetype rowInLine, qsizetype rows);

    QString m_text;
    std::vector<Mark> m_marks;
    qsizetype m_lineCount = 1;
    std::vector<bool> m_complex;
    int m_columns = 80;
    std::vector<Wrapped> m_wrapped;
    qsizetype m_extraRows = 0;
    qsizetype m_rowsValid = 0; // lines whose rows m_wrapped and m_extraRows account for
    std::unordered_map<qsizetype, Wrap> m_wraps;
};
