/*
 * A read-only, scrolling log widget that keeps its text in a QVLogLayout and paints that model's
 * rows on a grid of fixed-width cells. Appended text goes into the model, which lays it out one
 * slice per zero-timer turn; each time more is laid out, the model's handler calls showLaidOut,
 * which resizes the scroll bar and either follows the end or shows a "new output" button. The
 * scroll bar's value is the first visible row, so painting, hit testing and scrolling all work in
 * rows. The selection is an anchor and a caret, both text offsets, and mouse, keys and double
 * clicks all set it through setSelection.
 */
#include "console/log_view.h"

#include "console/fixed_font.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <climits>
#include <memory>

namespace {

// Pixels between the viewport's left edge and the first cell, added when painting and subtracted
// when mapping a point back to a cell; rows have no top margin.
constexpr int kMargin = 3;
// Interval in milliseconds of the timer that scrolls while a drag is held above or below the view.
constexpr int kAutoScrollMs = 40;

// Characters that make up a word for double-click selection.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Whether a character joins the run of plain text drawn in one go.
bool isPlainChar(QChar c)
{
    // The range the layout wraps by arithmetic, one cell per character, so a run of these drawn in
    // one call stays on the grid.
    return c.unicode() >= 0x20 && c.unicode() < 0x1100;
}

} // namespace

QVLogView::QVLogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The layout counts cells, not pixels, so glyphs must share one advance; updateMetrics at the
    // end reads the cell size from this font.
    setFont(fixedWidthFont());
    setFocusPolicy(Qt::StrongFocus);
    // A scroll bar that came and went would change the wrap width and the row count with it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    m_copyAction = new QAction(tr("Copy"), this);
    m_copyAction->setObjectName(QStringLiteral("copyAction"));
    // The key is shown in the menu, but while the view has focus event() claims it first, so
    // keyPressEvent handles it.
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    // Enabled by setSelection only while the selection is not empty.
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &QVLogView::copy);

    m_selectAllAction = new QAction(tr("Select All"), this);
    m_selectAllAction->setObjectName(QStringLiteral("selectAllAction"));
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &QVLogView::selectAll);

    m_clearAction = new QAction(tr("Clear"), this);
    m_clearAction->setObjectName(QStringLiteral("clearAction"));
    connect(m_clearAction, &QAction::triggered, this, &QVLogView::clear);

    // A child of the view floating over the viewport's bottom-right corner; showLaidOut shows it
    // when text arrives while the user is scrolled away from the end.
    m_newOutput = new QToolButton(this);
    m_newOutput->setObjectName(QStringLiteral("newOutputMarker"));
    m_newOutput->setText(tr("↓ New output"));
    m_newOutput->setToolTip(tr("Output has arrived below; show the end of the log"));
    m_newOutput->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_newOutput->setCursor(Qt::ArrowCursor);
    m_newOutput->setFocusPolicy(Qt::NoFocus);
    m_newOutput->hide();
    connect(m_newOutput, &QToolButton::clicked, this, &QVLogView::scrollToEnd);

    // Whoever made the model lay out more (a slice, or a query that needed all of it),
    // the view follows.
    m_layout.setLaidOutHandler([this] { showLaidOut(); });
    // Computes the cell size and the column count, which the layout needs before any row can be
    // found.
    updateMetrics();
}

QVLogView::~QVLogView() = default;

void QVLogView::appendText(const QString &text)
{
    // Empty pieces are neither kept nor announced, but the slice below still runs.
    if (!text.isEmpty()) {
        m_layout.append(text); // shares the sink's buffer, no copy
        emit textAppended(text, 0);
    }
    layOutSlice();
}

void QVLogView::appendTexts(const QList<QString> &texts)
{
    // Every piece is queued before one slice is laid out, however many there are.
    for (const QString &text : texts) {
        if (!text.isEmpty()) {
            m_layout.append(text);
            emit textAppended(text, 0);
        }
    }
    layOutSlice();
}

void QVLogView::appendPieces(const QList<QVLogPiece> &pieces)
{
    // Like appendTexts, but each piece is announced with its own run id.
    for (const QVLogPiece &piece : pieces) {
        if (!piece.text.isEmpty()) {
            m_layout.append(piece.text);
            emit textAppended(piece.text, piece.runId);
        }
    }
    layOutSlice();
}

void QVLogView::layOutSlice()
{
    // With a slice already on its way, new text waits for it: one slice per turn of the
    // event loop, however many appends arrive in between, so the window keeps answering.
    if (m_sliceQueued)
        return;
    // If this lays out more text, the model's handler calls showLaidOut before it returns.
    m_layout.layOutSlice();
    if (m_layout.isCatchingUp()) {
        m_sliceQueued = true;
        // A zero timer rather than a posted event, so that other timers and paints get
        // their turn between slices.
        QTimer::singleShot(0, this, [this] {
            m_sliceQueued = false;
            layOutSlice();
        });
    }
}

void QVLogView::showLaidOut()
{
    // Read before the range grows: at value 100 of maximum 100, five new rows raise the maximum to
    // 105, and a check made afterwards would no longer see the view at the end.
    const bool follow = isFollowingEnd();
    updateScrollBar();
    if (follow) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else if (!m_newOutput->isVisible()) {
        placeNewOutputMarker();
        m_newOutput->show();
        m_newOutput->raise();
    }
    viewport()->update();
}

QString QVLogView::text() const
{
    return m_layout.toString();
}

void QVLogView::clear()
{
    // Cleared text leaves no selection, so a signal is due only if there was one.
    const bool hadSelection = hasSelection();
    m_layout.clear();
    m_anchor = m_caret = 0;
    m_paintedEnd = 0;
    m_copyAction->setEnabled(false);
    m_newOutput->hide();
    updateScrollBar();
    viewport()->update();
    if (hadSelection)
        emit selectionChanged();
    emit cleared();
}

QString QVLogView::selectedText() const
{
    // setSelection lays everything out before it clamps, so both ends lie within the laid-out
    // text.
    return m_layout.text().mid(selectionStart(), selectionEnd() - selectionStart());
}

void QVLogView::setSelection(qsizetype anchor, qsizetype position)
{
    // All waiting text is laid out first, so the clamp uses the full size and offsets exist in the
    // text the rows describe. An anchor of -5 in text of 10 characters becomes 0.
    m_layout.catchUp();
    const qsizetype size = m_layout.size();
    anchor = std::clamp<qsizetype>(anchor, 0, size);
    position = std::clamp<qsizetype>(position, 0, size);
    if (anchor == m_anchor && position == m_caret)
        return;
    // Moving an empty selection, a bare caret, emits nothing: going from 3,3 to 5,5 only repaints.
    const bool selectionMoved = hasSelection() || anchor != position;
    m_anchor = anchor;
    m_caret = position;
    m_copyAction->setEnabled(hasSelection());
    viewport()->update();
    if (selectionMoved)
        emit selectionChanged();
}

void QVLogView::selectAll()
{
    setSelection(0, m_layout.size());
}

void QVLogView::copy() const
{
    // An empty selection leaves the clipboard as it was.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QMenu *QVLogView::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(m_copyAction);
    menu->addAction(m_selectAllAction);
    menu->addSeparator();
    menu->addAction(m_clearAction);
    return menu;
}

bool QVLogView::isFollowingEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    // Also true when the whole log fits in the view, since the maximum is then 0.
    return bar->value() >= bar->maximum();
}

void QVLogView::scrollToEnd()
{
    // Laying everything out first makes the maximum count every row, so this really reaches the
    // end.
    m_layout.catchUp();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_newOutput->hide();
}

void QVLogView::placeNewOutputMarker()
{
    m_newOutput->adjustSize();
    const QRect area = viewport()->geometry();
    // Viewport geometry is in the view's coordinates, as is the button, which sits 8 pixels from
    // the right and 6 from the bottom.
    m_newOutput->move(area.right() - m_newOutput->width() - 8, area.bottom() - m_newOutput->height() - 6);
}

qsizetype QVLogView::firstVisibleRow() const
{
    // The scroll bar counts rows, one step per row.
    return verticalScrollBar()->value();
}

QRectF QVLogView::cellRect(qsizetype offset) const
{
    // A rectangle in viewport coordinates, with y relative to the first visible row, so it may lie
    // outside the view.
    m_layout.catchUp();
    const QVLogText &text = m_layout.text();
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    const qsizetype rowIndex = m_layout.rowOf(offset);
    const QVLogLayout::Row row = m_layout.row(rowIndex);
    const int cell = m_layout.cellOf(row, offset);
    int width = 1;
    if (offset < row.end) {
        // A surrogate pair is one character of two units; the width is the cell distance to the
        // next character, so a wide character at cell 4 followed by one at cell 6 gives 2.
        const qsizetype units = QChar::isHighSurrogate(text.at(offset)) && offset + 1 < row.end ? 2 : 1;
        width = m_layout.cellOf(row, offset + units) - cell;
    }
    return QRectF(kMargin + cell * m_cellWidth, qreal(rowIndex - firstVisibleRow()) * m_lineHeight,
                  width * m_cellWidth, m_lineHeight);
}

bool QVLogView::event(QEvent *event)
{
    // Keep the window's own shortcuts from taking the view's copy and select-all keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void QVLogView::updateMetrics()
{
    const QFontMetricsF fm(font());
    // Both are kept at least 1, since columns and point-to-row mapping divide by them.
    m_cellWidth = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    m_lineHeight = std::max(1, int(std::ceil(fm.height())));
    m_ascent = int(std::ceil(fm.ascent()));
    updateColumns();
}

void QVLogView::updateColumns()
{
    // Whole cells between the margins, at least one: a viewport 806 pixels wide with 8-pixel cells
    // gives 100 columns.
    const int columns = std::max(1, int((viewport()->width() - 2 * kMargin) / m_cellWidth));
    // Keep the same text at the top, or the end in view when it was: a shorter view (the
    // diagnosis panel opening below it) moves the end further down.
    QScrollBar *bar = verticalScrollBar();
    // Read before the range changes, as in showLaidOut.
    const bool atEnd = bar->value() == bar->maximum();
    if (columns == m_layout.columns()) {
        updateScrollBar();
        if (atEnd)
            bar->setValue(bar->maximum());
        return;
    }
    // Taken from the old wrapping; after rewrapping, rowOf finds the row that now holds this
    // offset.
    const qsizetype topOffset = m_layout.row(firstVisibleRow()).start;
    m_layout.setColumns(columns);
    updateScrollBar();
    // QScrollBar holds ints, so row numbers beyond INT_MAX are cut off.
    bar->setValue(atEnd ? bar->maximum() : int(std::min<qsizetype>(m_layout.rowOf(topOffset), INT_MAX)));
    viewport()->update();
}

int QVLogView::pageRows() const
{
    // Whole rows only, at least one.
    return std::max(1, viewport()->height() / m_lineHeight);
}

void QVLogView::updateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    // The last page fills the view: 250 rows with a page of 40 give a range of 0 to 210.
    const qsizetype maximum = std::max<qsizetype>(0, m_layout.rowCount() - pageRows());
    bar->setRange(0, int(std::min<qsizetype>(maximum, INT_MAX)));
    bar->setPageStep(pageRows());
    bar->setSingleStep(1);
}

void QVLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width may change the column count and so the wrapping; the marker moves to the new
    // corner.
    updateColumns();
    placeNewOutputMarker();
}

void QVLogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

void QVLogView::scrollContentsBy(int, int)
{
    // The deltas are ignored because every paint redraws all visible rows; reaching the end by any
    // scroll hides the marker.
    if (m_newOutput->isVisible() && isFollowingEnd())
        m_newOutput->hide();
    viewport()->update();
}

void QVLogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const qsizetype first = firstVisibleRow();
    // One row beyond the whole rows that fit covers a partly visible row at the bottom: 100 pixels
    // at 16 per row paint 7 rows.
    const qsizetype last = std::min(m_layout.rowCount(), first + viewport()->height() / m_lineHeight + 1);
    for (qsizetype r = first; r < last; ++r) {
        const QVLogLayout::Row row = m_layout.row(r);
        paintRow(painter, row, qreal(r - first) * m_lineHeight);
        m_paintedEnd = row.end;
    }
    // The caret is a one-pixel bar, drawn only when nothing is selected and its row is on screen.
    if (hasFocus() && !hasSelection()) {
        const qsizetype caretRow = m_layout.rowOf(m_caret);
        if (caretRow >= first && caretRow < last) {
            const int cell = m_layout.cellOf(m_layout.row(caretRow), m_caret);
            const qreal x = kMargin + cell * m_cellWidth;
            const qreal y = qreal(caretRow - first) * m_lineHeight;
            painter.fillRect(QRectF(x, y, 1, m_lineHeight), palette().color(QPalette::Text));
        }
    }
    // The caret may be far from what is shown: the frame says where the keys go.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }
}

QString QVLogView::fittedRule(const QString &rule) const
{
    const int columns = m_layout.columns();
    // Rules shorter than the view are drawn as they are.
    if (rule.size() <= columns)
        return rule;
    const QString word = QString(rule).remove(QLatin1Char('-'));
    // Without room for a dash on each side of the word, the rule is all dashes.
    if (word.size() + 2 > columns)
        return QString(columns, QLatin1Char('-'));
    // The word where it stands in the whole rule, in proportion.
    const qsizetype before = rule.indexOf(word);
    const qsizetype after = rule.size() - before - word.size();
    // A rule of 10 dashes, "RUN" and 27 dashes fitted to 23 columns gives left = 20 * 10 / 37 = 5,
    // so 5 dashes, RUN and 15 dashes.
    const int left = int((columns - word.size()) * before / (before + after));
    return QString(left, QLatin1Char('-')) + word + QString(columns - word.size() - left, QLatin1Char('-'));
}

void QVLogView::paintRow(QPainter &painter, const QVLogLayout::Row &row, qreal y)
{
    const QVLogText &text = m_layout.text();
    const qreal baseline = y + m_ascent;
    // Drawn twice when the row holds part of the selection: once in text colour, then clipped to
    // the selection in highlight colours.
    auto drawText = [&] {
        if (row.rule) {
            painter.drawText(QPointF(kMargin, baseline), fittedRule(text.mid(row.start, row.end - row.start)));
            return;
        }
        if (!row.complex) {
            // Every character of a simple row takes one cell, so the whole row goes in one call.
            painter.drawText(QPointF(kMargin, baseline), text.mid(row.start, row.end - row.start));
            return;
        }
        // Runs of plain text go in one call; wide characters and symbols each at their own
        // cell, so a fallback font's advances cannot push the grid out of line.
        QString run;
        int runCell = 0;
        auto flush = [&] {
            if (!run.isEmpty())
                painter.drawText(QPointF(kMargin + runCell * m_cellWidth, baseline), run);
            run.clear();
        };
        m_layout.forEachChar(row, [&](qsizetype i, int units, int cell, int, char16_t unit) {
            const QChar c(unit);
            if (units == 1 && isPlainChar(c)) {
                // runCell is the cell of the run's first character, where the run is drawn.
                if (run.isEmpty())
                    runCell = cell;
                run.append(c);
                return;
            }
            flush();
            // Tabs and carriage returns draw nothing; the cells they take come from the layout's
            // widths.
            if (c == u'\t' || c == u'\r')
                return;
            const QPointF at(kMargin + cell * m_cellWidth, baseline);
            // Other control characters are shown as their pictures from the Unicode Control
            // Pictures block.
            if (c.unicode() < 0x20)
                painter.drawText(at, QString(QChar(0x2400 + c.unicode()))); // control picture
            else
                painter.drawText(at, text.mid(i, units));
        });
        flush();
    };

    painter.setPen(palette().color(QPalette::Text));
    drawText();

    const qsizetype s = selectionStart();
    const qsizetype e = selectionEnd();
    if (s == e)
        return;
    if (row.rule) {
        // Drawn shorter than its text: selected in part is shown selected whole.
        if (s >= row.end || e <= row.start)
            return;
        // The highlight spans the view's full width, as wide as the fitted rule is drawn.
        const QRectF rect(kMargin, y, m_layout.columns() * m_cellWidth, m_lineHeight);
        painter.fillRect(rect, palette().color(QPalette::Highlight));
        painter.setPen(palette().color(QPalette::HighlightedText));
        drawText();
        return;
    }
    const qsizetype a = std::max(s, row.start);
    const qsizetype b = std::min(e, row.end);
    // When the selection runs past the end of a line that has a following line, one extra cell
    // shows the selected break: selecting only the newline at row.end gives a == b and a highlight
    // of one cell at the row's end.
    const bool lineBreakSelected = row.lastOfLine && row.line + 1 < m_layout.lineCount() && s <= row.end
                                   && e > row.end;
    if (a >= b && !lineBreakSelected)
        return;
    const int x0 = a < b ? m_layout.cellOf(row, a) : m_layout.cellOf(row, row.end);
    const int x1 = (a < b ? m_layout.cellOf(row, b) : x0) + (lineBreakSelected ? 1 : 0);
    const QRectF rect(kMargin + x0 * m_cellWidth, y, (x1 - x0) * m_cellWidth, m_lineHeight);
    // The clip keeps the second drawText inside the highlight, so unselected text keeps its normal
    // colour.
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    drawText();
    painter.restore();
}

qsizetype QVLogView::offsetAtPoint(const QPoint &pos) const
{
    const qsizetype row = firstVisibleRow() + qsizetype(std::floor(qreal(pos.y()) / m_lineHeight));
    // Above the first row maps to the start and below the last row to the end of the laid-out
    // text.
    if (row < 0)
        return 0;
    if (row >= m_layout.rowCount())
        return m_layout.laidOutSize();
    return m_layout.offsetAt(m_layout.row(row), (pos.x() - kMargin) / m_cellWidth);
}

void QVLogView::moveCaret(qsizetype position, bool keepAnchor)
{
    // Without keepAnchor the selection collapses to the caret.
    setSelection(keepAnchor ? m_anchor : position, position);
    ensureCaretVisible();
}

void QVLogView::moveCaretByRows(qsizetype delta, bool keepAnchor)
{
    const qsizetype current = m_layout.rowOf(m_caret);
    // The caret keeps its cell column rather than its offset, so it lands under the same column on
    // the target row.
    const int cell = m_layout.cellOf(m_layout.row(current), m_caret);
    const qsizetype target = std::clamp<qsizetype>(current + delta, 0, m_layout.rowCount() - 1);
    if (target == current) {
        // Past the first or last row: go to the very start or end, as editors do.
        moveCaret(delta < 0 ? m_layout.row(current).start : m_layout.row(current).end, keepAnchor);
        return;
    }
    moveCaret(m_layout.offsetAt(m_layout.row(target), cell), keepAnchor);
}

void QVLogView::ensureCaretVisible()
{
    const qsizetype row = m_layout.rowOf(m_caret);
    const qsizetype first = firstVisibleRow();
    // Scrolls no further than needed: with a page of 40 rows, the top at 100 and the caret on row
    // 150, the top moves to 111.
    if (row < first)
        scrollToRow(row);
    else if (row >= first + pageRows())
        scrollToRow(row - pageRows() + 1);
}

void QVLogView::showRange(qsizetype start, qsizetype end)
{
    setSelection(start, end);
    const qsizetype row = m_layout.rowOf(selectionStart());
    const qsizetype first = firstVisibleRow();
    // A start out of view is brought to up to three rows below the top: min(3, 40 / 3) is 3 for a
    // page of 40, min(3, 6 / 3) is 2 for a page of 6.
    if (row < first || row >= first + pageRows())
        scrollToRow(row - std::min<qsizetype>(3, pageRows() / 3));
}

void QVLogView::scrollToRow(qsizetype row)
{
    // Negative rows become 0, and QScrollBar clamps values above its maximum.
    verticalScrollBar()->setValue(int(std::clamp<qsizetype>(row, 0, INT_MAX)));
}

void QVLogView::keyPressEvent(QKeyEvent *event)
{
    // Laid out first, so the size and the rows cover every appended character.
    m_layout.catchUp();
    const QVLogText &text = m_layout.text();
    const qsizetype size = text.size();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        qsizetype next = std::min(size, m_caret + 1);
        // A caret at 4 before a pair at 4 and 5 moves to 6, never between the pair's two units.
        if (next < size && QChar::isLowSurrogate(text.at(next)))
            ++next;
        moveCaret(next, true);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        qsizetype previous = std::max<qsizetype>(0, m_caret - 1);
        // Stepping back from 6 lands on the low surrogate at 5, so the caret goes on to 4.
        if (previous > 0 && QChar::isLowSurrogate(text.at(previous)))
            --previous;
        moveCaret(previous, true);
    } else if (event->matches(QKeySequence::SelectNextLine)) {
        moveCaretByRows(1, true);
    } else if (event->matches(QKeySequence::SelectPreviousLine)) {
        moveCaretByRows(-1, true);
    } else if (event->matches(QKeySequence::SelectNextPage)) {
        moveCaretByRows(pageRows(), true);
    } else if (event->matches(QKeySequence::SelectPreviousPage)) {
        moveCaretByRows(-pageRows(), true);
    } else if (event->matches(QKeySequence::SelectStartOfLine)) {
        moveCaret(m_layout.row(m_layout.rowOf(m_caret)).start, true);
    } else if (event->matches(QKeySequence::SelectEndOfLine)) {
        moveCaret(m_layout.row(m_layout.rowOf(m_caret)).end, true);
    } else if (event->matches(QKeySequence::SelectStartOfDocument)) {
        moveCaret(0, true);
    } else if (event->matches(QKeySequence::SelectEndOfDocument)) {
        moveCaret(size, true);
    } else if (event->matches(QKeySequence::MoveToNextLine)) {
        // Plain movement keys only scroll; the caret and the selection stay where they are.
        scrollToRow(firstVisibleRow() + 1);
    } else if (event->matches(QKeySequence::MoveToPreviousLine)) {
        scrollToRow(firstVisibleRow() - 1);
    } else if (event->matches(QKeySequence::MoveToNextPage)) {
        scrollToRow(firstVisibleRow() + pageRows());
    } else if (event->matches(QKeySequence::MoveToPreviousPage)) {
        scrollToRow(firstVisibleRow() - pageRows());
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)
               || event->matches(QKeySequence::MoveToStartOfLine)) {
        scrollToRow(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)
               || event->matches(QKeySequence::MoveToEndOfLine)) {
        scrollToRow(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void QVLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype offset = offsetAtPoint(event->position().toPoint());
    // Shift-click extends the selection from its anchor; a plain click collapses it at the point.
    setSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : offset, offset);
    m_dragging = true;
    // Kept for the auto-scroll timer, which has no mouse event of its own.
    m_lastDragPos = event->position().toPoint();
}

void QVLogView::dragTo(const QPoint &pos)
{
    m_lastDragPos = pos;
    setSelection(m_anchor, offsetAtPoint(pos));
}

void QVLogView::mouseMoveEvent(QMouseEvent *event)
{
    // Only a left-button drag that began in mousePressEvent changes the selection.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    dragTo(pos);
    // Held above or below the view, the selection keeps growing as the view scrolls.
    if (pos.y() < 0 || pos.y() >= viewport()->height())
        m_autoScroll.start(kAutoScrollMs, this);
    else
        m_autoScroll.stop();
}

void QVLogView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_autoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    if (!m_dragging) {
        m_autoScroll.stop();
        return;
    }
    const int y = m_lastDragPos.y();
    const int height = viewport()->height();
    const int distance = y < 0 ? y : (y >= height ? y - height + 1 : 0);
    // One row plus one per line height beyond the edge: at 16 pixels per row, y = -40 scrolls 3
    // rows up and one pixel below the bottom scrolls 1 row down.
    const int step = distance / m_lineHeight + (distance < 0 ? -1 : distance > 0 ? 1 : 0);
    scrollToRow(firstVisibleRow() + step);
    // Reselecting after the scroll lets the selection reach the rows just brought into view.
    dragTo(m_lastDragPos);
}

void QVLogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (!m_dragging)
        return; // the release that ends a double click
    // Only the end of a drag publishes the selection, not each move.
    m_dragging = false;
    m_autoScroll.stop();
    publishSelection();
}

void QVLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Mapped to a row as in offsetAtPoint; a click beyond the rows selects nothing.
    const qsizetype row = firstVisibleRow() + qsizetype(std::floor(qreal(pos.y()) / m_lineHeight));
    if (row < 0 || row >= m_layout.rowCount())
        return;
    // charAt, not offsetAt: the character under the pointer, whichever half of its cell was hit.
    selectWordAt(m_layout.charAt(m_layout.row(row), (pos.x() - kMargin) / m_cellWidth));
    m_dragging = false;
    publishSelection();
}

void QVLogView::selectWordAt(qsizetype offset)
{
    const QVLogText &text = m_layout.text();
    // At the end of the text or on a line break the selection collapses to a caret.
    if (offset >= text.size() || text.at(offset) == u'\n') {
        setSelection(offset, offset);
        return;
    }
    if (!isWordChar(QChar(text.at(offset)))) {
        // A character outside words is selected alone, both units when it is a surrogate pair.
        const qsizetype units = QChar::isHighSurrogate(text.at(offset)) && offset + 1 < text.size() ? 2 : 1;
        setSelection(offset, offset + units);
        return;
    }
    // In "foo_bar baz", offset 5 spreads back to 0 and forward to 7, selecting "foo_bar".
    setSelection(text.runStart(0, offset, isWordChar), text.runEnd(offset, text.size(), isWordChar));
}

void QVLogView::publishSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only on platforms with a selection clipboard, such as X11, and only when something is
    // selected.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

QString QVLogView::lineAt(qsizetype offset) const
{
    m_layout.catchUp();
    const QVLogText &text = m_layout.text();
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    const auto inLine = [](QChar c) { return c != u'\n'; };
    // The result starts at most 65536 characters before the offset and holds at most 65536
    // characters, however long the line is.
    const qsizetype start = text.runStart(std::max<qsizetype>(0, offset - 65536), offset, inLine);
    const qsizetype end = text.runEnd(offset, std::min(text.size(), start + 65536), inLine);
    return text.mid(start, end - start);
}

void QVLogView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu lives only until exec returns; m_lineActions can add entries for the line under the
    // pointer.
    const std::unique_ptr<QMenu> menu(createContextMenu(this));
    if (m_lineActions)
        m_lineActions(menu.get(), lineAt(offsetAtPoint(event->pos())));
    menu->exec(event->globalPos());
}

void QVLogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repaints so the focus frame and the caret appear.
    viewport()->update();
}

void QVLogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Repaints so the focus frame and the caret disappear.
    viewport()->update();
}
