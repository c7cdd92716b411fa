#pragma once

#include "console/log_layout.h"
#include "process/log_area.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <functional>

class QAction;
class QMenu;
class QToolButton;

// The console's log: a read-only view over one growing text that keeps up with any tool.
// The model (QVLogLayout) holds the text and lays it out: long lines wrap at the view's
// width in fixed-width cells (wide East Asian characters take two, tabs stop every eight).
// The view asks it for a slice of layout per turn of the event loop, follows what it has
// laid out, and paints only the visible rows; every query sees the whole text at once. While the view is scrolled to
// the bottom, appends keep the end in view; scrolled up, it stays where the user reads and
// a small "new output" marker offers the way back. Appends never touch the selection. The context menu's Clear empties the view at
// once, exactly like the console's own clear action, and emits cleared() as every clear
// does; the console needs no part in it.
class QVLogView : public QAbstractScrollArea, public QVLogArea
{
    Q_OBJECT
public:
    explicit QVLogView(QWidget *parent = nullptr);
    ~QVLogView() override;

    void appendText(const QString &text) override;
    void appendTexts(const QList<QString> &texts) override;
    void appendPieces(const QList<QVLogPiece> &pieces) override;
    QString text() const override;
    void clear() override;

    bool hasSelection() const { return m_anchor != m_caret; }
    qsizetype selectionStart() const { return std::min(m_anchor, m_caret); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_caret); }
    QString selectedText() const;
    // anchor stays put while shift-click and shift-keys move position.
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    void copy() const;

    QAction *copyAction() const { return m_copyAction; }
    QAction *selectAllAction() const { return m_selectAllAction; }
    QAction *clearAction() const { return m_clearAction; }
    // The menu the view shows on a right click; the caller owns it.
    QMenu *createContextMenu(QWidget *parent = nullptr);
    // Called with the menu and the log line under the pointer before a right click's menu
    // shows, to add actions for that line.
    using LineActions = std::function<void(QMenu *menu, const QString &line)>;
    void setLineActions(LineActions actions) { m_lineActions = std::move(actions); }
    // The line (without its line break) that holds offset; at most its first 64 Ki characters.
    QString lineAt(qsizetype offset) const;

    // Whether appends keep the end in view: the view is scrolled to the bottom.
    bool isFollowingEnd() const;
    // Shown while output has arrived below the part the user reads; a click goes there.
    QToolButton *newOutputMarker() const { return m_newOutput; }
    void scrollToEnd();

    // Geometry, for tests and benchmarks: the wrap width in cells, the number of visual
    // rows, the first row shown, and the text offset past the last character painted.
    int columnCount() const { return m_layout.columns(); }
    // The model the view shows: its text read in place, with no copy of the whole log.
    const QVLogLayout &model() const { return m_layout; }
    qsizetype visualRowCount() const
    {
        m_layout.catchUp();
        return m_layout.rowCount();
    }
    qsizetype firstVisibleRow() const;
    qsizetype paintedEnd() const { return m_paintedEnd; }
    // True while appended text still waits to be laid out (a flood is taken a slice per
    // event-loop turn); every query above sees it already.
    bool isCatchingUp() const { return m_layout.isCatchingUp(); }
    // The cells the character at offset covers, in viewport coordinates (an offset at
    // the end of a row gets one empty cell).
    QRectF cellRect(qsizetype offset) const;
    // Selects the text from start to end and scrolls it into view, a few rows below the
    // top, as a link to a line of the log does.
    void showRange(qsizetype start, qsizetype end);

signals:
    void cleared();
    // Every non-empty piece as it is appended, shared rather than copied, for readers of
    // the log that keep up with it elsewhere; runId is the run that wrote it, 0 for what
    // no run wrote.
    void textAppended(const QString &text, quint64 runId);
    void selectionChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void updateMetrics();
    void updateColumns();
    void updateScrollBar();
    void placeNewOutputMarker();
    int pageRows() const;
    qsizetype offsetAtPoint(const QPoint &pos) const;
    void moveCaret(qsizetype position, bool keepAnchor);
    void moveCaretByRows(qsizetype delta, bool keepAnchor);
    void ensureCaretVisible();
    void selectWordAt(qsizetype offset);
    void scrollToRow(qsizetype row);
    void dragTo(const QPoint &pos);
    void publishSelection() const;
    void paintRow(QPainter &painter, const QVLogLayout::Row &row, qreal y);
    // A separator line cut to the view's width, its word kept.
    QString fittedRule(const QString &rule) const;

    void layOutSlice();
    void showLaidOut();

    QVLogLayout m_layout;
    LineActions m_lineActions;
    bool m_sliceQueued = false;
    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    qsizetype m_paintedEnd = 0;
    qreal m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    bool m_dragging = false;
    QPoint m_lastDragPos;
    QBasicTimer m_autoScroll;
    QAction *m_copyAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QAction *m_clearAction = nullptr;
    QToolButton *m_newOutput = nullptr;
};
