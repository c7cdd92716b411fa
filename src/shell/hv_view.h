#pragma once

#include <QColor>
#include <QWidget>

// The light grey panel with rounded corners behind the tabs; in a transparent window its
// corners are the window's visible corners.
class HVView : public QWidget
{
    Q_OBJECT
public:
    explicit HVView(QWidget *parent = nullptr);

    static QColor fillColor();
    static constexpr qreal cornerRadius = 5.0;

    // Kept for the interface description; the panel's colour is fixed.
    QColor bgColor() const { return m_bgColor; }
    void setBgColor(const QColor &c) { m_bgColor = c; }
    QColor upBgColor() const { return m_upBgColor; }
    void setUpBgColor(const QColor &c) { m_upBgColor = c; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor m_bgColor;
    QColor m_upBgColor;
};
