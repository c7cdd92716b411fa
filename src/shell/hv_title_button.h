#pragma once

#include <QAbstractButton>

// One of the window's own close, minimize and zoom buttons. The window tells its buttons
// whether the pointer is in their hover strip, so that the three change together; held
// down is the button's own state.
class HVTitleButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { Close, Minimize, Zoom };
    enum class Look { Normal, Rollover, Pressed };
    Q_ENUM(Look)

    explicit HVTitleButton(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The look this button draws in right now.
    Look look() const { return lookFor(isDown(), m_hoverShown); }

    // Set by the window: the pointer is inside this window's hover strip.
    bool hoverShown() const { return m_hoverShown; }
    void setHoverShown(bool shown);

    // Held down wins over hover; the hover flag covers the whole strip of buttons.
    static Look lookFor(bool held, bool hover)
    {
        return held ? Look::Pressed : hover ? Look::Rollover : Look::Normal;
    }

    static constexpr int side = 16;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor baseColor() const;
    void drawGlyph(QPainter &painter, const QRectF &disc) const;

    Kind m_kind;
    bool m_hoverShown = false;
};
