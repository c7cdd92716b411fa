#include "shell/hv_view.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

HVView::HVView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

QColor HVView::fillColor()
{
    return QColor::fromRgbF(0.937f, 0.937f, 0.937f, 1.0f);
}

void HVView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole bounds every time, whatever area was asked for. Like the platform's rounded
    // rectangles, each radius is cut to half the side it runs along.
    const QRectF bounds = rect();
    // Square while the window fills the screen: rounded corners would show the desktop.
    const bool filling = window()->isMaximized() || window()->isFullScreen();
    const qreal radius = filling ? 0.0 : cornerRadius;
    const qreal xRadius = std::min(radius, bounds.width() / 2);
    const qreal yRadius = std::min(radius, bounds.height() / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, xRadius, yRadius);
    painter.fillPath(path, fillColor());
}

void HVView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}
