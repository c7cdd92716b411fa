/*
 * Lays a dashed, tinted frame over a target widget while a drag of one acceptable local file is
 * over it, and hands the dropped path to a callback. The overlay is a hidden child that watches
 * the target through an event filter. On drag enter the Accepts callback decides; on drop it is
 * asked again, and Opens gets its answer.
 */
#include "ui/drop_highlight.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

QVDropHighlight::QVDropHighlight(QWidget *target, Accepts accepts, Opens opens)
    : QWidget(target), m_accepts(std::move(accepts)), m_opens(std::move(opens))
{
    setObjectName(QStringLiteral("dropHighlight"));
    // Mouse transparency and no focus keep the overlay from taking clicks or keys meant for the
    // target underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    target->installEventFilter(this);
    hide();
}

QString QVDropHighlight::localFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return QString();
    const QUrl url = mime->urls().constFirst();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString QVDropHighlight::accepted(const QMimeData *mime) const
{
    const QString file = localFile(mime);
    return file.isEmpty() ? QString() : m_accepts(file);
}

bool QVDropHighlight::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the target, which is also the parent, so only its events are handled
    // here.
    if (watched != parent())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(parentWidget()->rect());
        break;
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        // Refused: a drop target around this one may take it.
        if (accepted(enter->mimeData()).isNull()) {
            enter->ignore();
            return true;
        }
        enter->acceptProposedAction();
        // Raised so the frame paints above the target's other children.
        raise();
        show();
        return true;
    }
    case QEvent::DragLeave:
        hide();
        return true;
    case QEvent::Drop: {
        // Hidden before the check, so the frame goes away whether the drop is taken or refused.
        hide();
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = accepted(drop->mimeData());
        if (path.isNull()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        m_opens(path);
        return true;
    }
    default:
        break;
    }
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
    // Inset by one pixel so that the two-pixel pen is not cut off at the widget's edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}
