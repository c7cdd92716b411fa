/*
 * Draws a dashed, lightly tinted rounded frame over its parent widget. An event filter on the
 * parent resizes the frame to the parent at construction and on each resize, and the frame starts
 * hidden.
 */
#include "shell/drop_highlight.h"

#include <QEvent>
#include <QPainter>

QVDropHighlight::QVDropHighlight(QWidget *target) : QWidget(target)
{
    setObjectName(QStringLiteral("dropHighlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    target->installEventFilter(this);
    hide();
}

bool QVDropHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void QVDropHighlight::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor edge = palette().color(QPalette::Highlight);
    QColor tint = edge;
    tint.setAlpha(28);
    p.setPen(QPen(edge, 2, Qt::DashLine));
    p.setBrush(tint);
    // Inset by one pixel so that the outer half of the 2-pixel pen stays inside the widget and is
    // not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}
