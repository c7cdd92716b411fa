/*
 * Draws the text cut in the middle with an ellipsis once it is wider than the contents rectangle,
 * and then offers the whole text as a tooltip; isElided is the one width test that both painting
 * and tooltip handling ask.
 */
#include "ui/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

QSize QVElidedLabel::minimumSizeHint() const
{
    // The minimum width is a single ellipsis, so layouts may shrink the label almost to nothing;
    // the height stays QLabel's own.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height());
}

bool QVElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void QVElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool QVElidedLabel::event(QEvent *event)
{
    // The label's own tooltip wins; else the whole text while it is cut short.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}
