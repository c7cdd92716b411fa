#include "shell/hv_custom_window.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

namespace {
std::function<bool(QWindow *)> s_systemMove;
} // namespace

void HVCustomWindow::setSystemMoveForTesting(std::function<bool(QWindow *)> systemMove)
{
    s_systemMove = std::move(systemMove);
}

Q_LOGGING_CATEGORY(lcWindow, "apkdesk.window")

namespace {

// Half-open, like the platform's own hit tests: the strip's right and bottom edges are
// already outside.
bool containsHalfOpen(const QRectF &r, const QPointF &p)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

HVCustomWindow::HVCustomWindow(QWidget *parent) : QWidget(parent)
{
    // Both must be set before the native window exists: the translucent visual is chosen
    // when it is created.
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

HVCustomWindow::~HVCustomWindow()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    if (s_current == this)
        s_hover = false;
}

void HVCustomWindow::awakeFromNib()
{
    HVCustomWindow *previous = s_current;
    s_current = this;
    // A window that was just set up has seen no pointer in its strip yet.
    s_hover = false;
    if (previous && previous != this)
        previous->setTitleButtonsNeedDisplay();

    delete m_closeButton;
    delete m_minButton;
    delete m_maxButton;
    m_closeButton = new HVTitleButton(HVTitleButton::Kind::Close, this);
    m_minButton = new HVTitleButton(HVTitleButton::Kind::Minimize, this);
    m_maxButton = new HVTitleButton(HVTitleButton::Kind::Zoom, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_minButton->setObjectName(QStringLiteral("minButton"));
    m_maxButton->setObjectName(QStringLiteral("maxButton"));
    placeTitleButtons();

    setTitleButtonsNeedDisplay();

    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_minButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_maxButton, &QAbstractButton::clicked, this, &HVCustomWindow::toggleZoom);
}

void HVCustomWindow::toggleZoom()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

QRect HVCustomWindow::titleStrip() const
{
    // As high as the buttons with their margin of 8 above and below.
    const int height = m_closeButton ? m_closeButton->geometry().bottom() + 1 + 8 : 30;
    return QRect(0, 0, width(), height);
}

void HVCustomWindow::placeTitleButtons()
{
    // Outside any layout, so they keep their spot at the top left whatever the size.
    const std::pair<HVTitleButton *, int> spots[] = {
        {m_closeButton, 8}, {m_minButton, 28}, {m_maxButton, 48}};
    for (const auto &[button, x] : spots) {
        button->move(x, 8);
        button->raise();
        button->show();
    }
}

QRectF HVCustomWindow::hoverStrip() const
{
    if (!m_closeButton)
        return {};
    const QRect close = m_closeButton->geometry();
    return QRectF(close.topLeft(), QSizeF(3.5 * close.width(), close.height()));
}

Qt::Edges HVCustomWindow::resizeEdgesAt(const QPointF &pos) const
{
    if (isMaximized() || isFullScreen() || minimumSize() == maximumSize())
        return {};
    const qreal x = pos.x(), y = pos.y(), w = width(), h = height();
    if (x < 0 || y < 0 || x >= w || y >= h)
        return {};
    Qt::Edges edges;
    if (x < resizeMargin)
        edges |= Qt::LeftEdge;
    else if (x >= w - resizeMargin)
        edges |= Qt::RightEdge;
    if (y < resizeMargin)
        edges |= Qt::TopEdge;
    else if (y >= h - resizeMargin)
        edges |= Qt::BottomEdge;
    // Corners are easier to catch a little way along either edge.
    if (edges == Qt::LeftEdge || edges == Qt::RightEdge) {
        if (y < cornerReach)
            edges |= Qt::TopEdge;
        else if (y >= h - cornerReach)
            edges |= Qt::BottomEdge;
    } else if (edges == Qt::TopEdge || edges == Qt::BottomEdge) {
        if (x < cornerReach)
            edges |= Qt::LeftEdge;
        else if (x >= w - cornerReach)
            edges |= Qt::RightEdge;
    }
    return edges;
}

void HVCustomWindow::mouseEntered()
{
    HVCustomWindow *previous = s_current;
    s_current = this;
    s_hover = true;
    setTitleButtonsNeedDisplay();
    if (previous && previous != this)
        previous->setTitleButtonsNeedDisplay();
}

void HVCustomWindow::mouseExited()
{
    // The flag belongs to whichever window the pointer entered last.
    if (s_current == this)
        s_hover = false;
    setTitleButtonsNeedDisplay();
}

void HVCustomWindow::setTitleButtonsNeedDisplay()
{
    const bool hovered = s_current == this && s_hover;
    for (HVTitleButton *button : {m_closeButton.data(), m_maxButton.data(), m_minButton.data()}) {
        if (button) {
            button->setHoverShown(hovered);
            button->update();
        }
    }
}

void HVCustomWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        setTitleButtonsNeedDisplay();
    // The panel's corners are square while maximized.
    if (event->type() == QEvent::WindowStateChange)
        update();
}

void HVCustomWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window sees every pointer event before any child does: that is where
    // the strip, the edges and a drag in progress are followed.
    QWindow *handle = windowHandle();
    if (handle && handle != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = handle;
        handle->installEventFilter(this);
    }
}

void HVCustomWindow::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no child took arrive here: the window's empty background.
    if (event->button() != Qt::LeftButton || isMaximized() || isFullScreen()) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The move is handed to the window manager only once the pointer moves with the button
    // held: a tap (press and release at one instant) would leave it moving the window, and
    // taking the keys, until the next click.
    m_drag = Drag::Pending;
    m_pressGlobal = event->globalPosition();
    m_startGeometry = geometry();
}

void HVCustomWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only double clicks that no child took arrive here, as with presses.
    if (event->button() == Qt::LeftButton && titleStrip().contains(event->position().toPoint())) {
        event->accept();
        m_drag = Drag::None;
        toggleZoom();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

bool HVCustomWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watchedWindow)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_drag == Drag::Pending) {
            if (!(mouse->buttons() & Qt::LeftButton)) {
                m_drag = Drag::None;
            } else if ((mouse->globalPosition() - m_pressGlobal).manhattanLength()
                       < QGuiApplication::styleHints()->startDragDistance()) {
                return true;
            } else if (s_systemMove ? s_systemMove(m_watchedWindow) : m_watchedWindow->startSystemMove()) {
                m_drag = Drag::None;
                return true;
            } else {
                qCDebug(lcWindow) << "no system move on this platform; moving by hand";
                m_drag = Drag::Move;
            }
        }
        if (m_drag != Drag::None) {
            dragByHand(mouse->globalPosition());
            return true;
        }
        trackPointer(mouse->position(), mouse->buttons());
        break;
    }
    case QEvent::Enter:
        trackPointer(static_cast<QEnterEvent *>(event)->position(), Qt::NoButton);
        break;
    case QEvent::Leave:
        if (s_current == this && s_hover)
            mouseExited();
        updateEdgeCursor({});
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const Qt::Edges edges = resizeEdgesAt(mouse->position());
        if (mouse->button() != Qt::LeftButton || !edges)
            break;
        if (!m_watchedWindow->startSystemResize(edges)) {
            qCDebug(lcWindow) << "no system resize on this platform; resizing by hand";
            m_drag = Drag::Resize;
            m_dragEdges = edges;
            m_pressGlobal = mouse->globalPosition();
            m_startGeometry = geometry();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Passed on, so that the widgets' own press-and-release pairing stays intact.
        m_drag = Drag::None;
        break;
    default:
        break;
    }
    return false;
}

void HVCustomWindow::trackPointer(const QPointF &pos, Qt::MouseButtons buttons)
{
    const bool inside = containsHalfOpen(hoverStrip(), pos);
    const bool hovered = s_current == this && s_hover;
    if (inside && !hovered)
        mouseEntered();
    else if (!inside && hovered)
        mouseExited();
    if (buttons == Qt::NoButton)
        updateEdgeCursor(resizeEdgesAt(pos));
}

void HVCustomWindow::updateEdgeCursor(Qt::Edges edges)
{
    if (edges) {
        setCursor(cursorFor(edges));
        m_edgeCursor = true;
    } else if (m_edgeCursor) {
        unsetCursor();
        m_edgeCursor = false;
    }
}

void HVCustomWindow::dragByHand(const QPointF &globalPos)
{
    const QPoint delta = (globalPos - m_pressGlobal).toPoint();
    if (m_drag == Drag::Move) {
        move(m_startGeometry.topLeft() + delta);
        return;
    }
    QRect g = m_startGeometry;
    const QSize minSize = minimumSize().expandedTo(QSize(1, 1));
    const QSize maxSize = maximumSize();
    if (m_dragEdges & Qt::LeftEdge)
        g.setLeft(std::clamp(g.left() + delta.x(), g.right() + 1 - maxSize.width(),
                             g.right() + 1 - minSize.width()));
    if (m_dragEdges & Qt::RightEdge)
        g.setRight(std::clamp(g.right() + delta.x(), g.left() - 1 + minSize.width(),
                              g.left() - 1 + maxSize.width()));
    if (m_dragEdges & Qt::TopEdge)
        g.setTop(std::clamp(g.top() + delta.y(), g.bottom() + 1 - maxSize.height(),
                            g.bottom() + 1 - minSize.height()));
    if (m_dragEdges & Qt::BottomEdge)
        g.setBottom(std::clamp(g.bottom() + delta.y(), g.top() - 1 + minSize.height(),
                               g.top() - 1 + maxSize.height()));
    setGeometry(g);
}
