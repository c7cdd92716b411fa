#pragma once

#include <functional>

#include "shell/hv_title_button.h"

#include <QPointer>
#include <QWidget>

class QWindow;

// The main window without the system's title bar: a transparent top level whose rounded
// panel (an HVView filling it) gives the visible shape, with its own close, minimize and
// zoom buttons at the top left.
//
// Moving: a left press that no child widget takes (the panel's background, the margins,
// the empty part of the tab row, a tab page's bare background) starts the window
// system's own move; where the platform offers none, the window follows the pointer by
// hand. Resizing: a left press within resizeMargin of an edge starts the system's resize
// (by hand as a fallback); hovering there shows the matching cursor. A double click on
// the empty title strip zooms, like a system title bar.
//
// Title buttons: the process-wide hover flag says the pointer is inside the hover strip of
// the current window. Each window watches its own strip and becomes the current window
// when the pointer enters it, so with two windows the flag follows the one under the
// pointer and the other window's buttons draw as not hovered.
class HVCustomWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HVCustomWindow(QWidget *parent = nullptr);
    ~HVCustomWindow() override;

    // Runs once the window's content exists: makes this the current window and puts the
    // three title buttons above the content.
    void awakeFromNib();

    void mouseEntered();
    void mouseExited();
    // Tells the close, zoom and minimize buttons whether they show the hover look (the
    // current window's buttons follow the hover flag, any other window's do not) and
    // schedules their redraw.
    void setTitleButtonsNeedDisplay();

    HVTitleButton *closeButton() const { return m_closeButton; }
    void setCloseButton(HVTitleButton *button) { m_closeButton = button; }
    HVTitleButton *minButton() const { return m_minButton; }
    void setMinButton(HVTitleButton *button) { m_minButton = button; }
    HVTitleButton *maxButton() const { return m_maxButton; }
    void setMaxButton(HVTitleButton *button) { m_maxButton = button; }

    // From the close button's left edge, 3.5 close-button widths wide, as high as it;
    // in this window's coordinates. Empty before awakeFromNib().
    QRectF hoverStrip() const;
    Qt::Edges resizeEdgesAt(const QPointF &pos) const;
    // The strip along the top that holds the title buttons, the full width of the window.
    QRect titleStrip() const;
    // Maximize, or back to the normal size.
    void toggleZoom();

    static bool hoverFlag() { return s_hover; }
    static HVCustomWindow *currentWindow() { return s_current; }

    // Stands in for the window manager's move in tests: called where a drag of the
    // background hands the move over; returns whether it took it.
    static void setSystemMoveForTesting(std::function<bool(QWindow *)> systemMove);

    static constexpr int resizeMargin = 6;
    static constexpr int cornerReach = 12;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // Pending: pressed on the background, not moved far enough yet to be a drag.
    enum class Drag { None, Pending, Move, Resize };

    void placeTitleButtons();
    void trackPointer(const QPointF &pos, Qt::MouseButtons buttons);
    void updateEdgeCursor(Qt::Edges edges);
    void dragByHand(const QPointF &globalPos);

    QPointer<HVTitleButton> m_closeButton;
    QPointer<HVTitleButton> m_minButton;
    QPointer<HVTitleButton> m_maxButton;

    QPointer<QWindow> m_watchedWindow;
    bool m_edgeCursor = false;
    Drag m_drag = Drag::None;
    Qt::Edges m_dragEdges;
    QPointF m_pressGlobal;
    QRect m_startGeometry;

    static inline bool s_hover = false;
    static inline QPointer<HVCustomWindow> s_current;
};
