#include "shell/hv_view.h"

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
    // The whole bounds every time, whatever area was asked for; the radius shrinks for
    // views smaller than twice the radius.
    const QRectF bounds = rect();
    const qreal radius = std::min({cornerRadius, bounds.width() / 2, bounds.height() / 2});
    QPainterPath path;
    path.addRoundedRect(bounds, radius, radius);
    painter.fillPath(path, fillColor());
}

void HVView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}
