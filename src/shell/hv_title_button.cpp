/*
 * Draws each title button as a disc in its kind's colour, with the look taken from look(): held
 * down wins, otherwise the hover flag that the window passes in through setHoverShown decides. The
 * glyph is drawn only in the Rollover and Pressed looks. A Normal button in an inactive window
 * paints grey instead.
 */
#include "shell/hv_title_button.h"

#include <QPainter>

HVTitleButton::HVTitleButton(Kind kind, QWidget *parent) : QAbstractButton(parent), m_kind(kind)
{
    setFixedSize(side, side);
    // Title buttons act on the window, never on the keyboard focus of its content.
    setFocusPolicy(Qt::NoFocus);
    switch (kind) {
    case Kind::Close:
        setAccessibleName(tr("Close"));
        break;
    case Kind::Minimize:
        setAccessibleName(tr("Minimize"));
        break;
    case Kind::Zoom:
        setAccessibleName(tr("Zoom"));
        break;
    }
}

void HVTitleButton::setHoverShown(bool shown)
{
    // Repeated calls with an unchanged value schedule no repaint.
    if (m_hoverShown == shown)
        return;
    m_hoverShown = shown;
    update();
}

QColor HVTitleButton::baseColor() const
{
    switch (m_kind) {
    case Kind::Close:
        return {236, 95, 87};
    case Kind::Minimize:
        return {243, 186, 60};
    case Kind::Zoom:
        return {92, 192, 80};
    }
    // Reached only if m_kind holds a value outside the enum; the default QColor is invalid.
    return {};
}

void HVTitleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 16-pixel square less 2.5 on every side leaves an 11-wide disc centred in the button.
    const QRectF disc = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    const Look current = look();
    QColor fill = baseColor();
    // A window in the background shows grey discs until the pointer comes near them.
    if (current == Look::Normal && !isActiveWindow())
        fill = QColor(206, 206, 206);
    else if (current == Look::Pressed)
        fill = fill.darker(130);
    painter.setPen(QPen(fill.darker(125), 0.8));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    // A Normal disc stays bare, so the glyphs appear together on all three buttons once the hover
    // flag is set.
    if (current != Look::Normal)
        drawGlyph(painter, disc);
}

void HVTitleButton::drawGlyph(QPainter &painter, const QRectF &disc) const
{
    painter.setPen(QPen(baseColor().darker(320), 1.3, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = disc.center();
    // For the 11-wide disc, r is about 2.64: the close cross spans ±2.64 on each axis, and the
    // minus and plus span ±3.17 (r times 1.2).
    const qreal r = disc.width() * 0.24;
    switch (m_kind) {
    case Kind::Close:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case Kind::Minimize:
        painter.drawLine(c + QPointF(-r * 1.2, 0), c + QPointF(r * 1.2, 0));
        break;
    case Kind::Zoom:
        painter.drawLine(c + QPointF(-r * 1.2, 0), c + QPointF(r * 1.2, 0));
        painter.drawLine(c + QPointF(0, -r * 1.2), c + QPointF(0, r * 1.2));
        break;
    }
}
