/*
 * Rasterizes a parsed vector drawable into a premultiplied ARGB image through Qt SVG, and can
 * encode such an image as PNG. Each layer's SVG is painted onto a transparent canvas; a layer with
 * clip paths is painted on its own image first and cut by each clip before joining the canvas, so
 * clips never cut earlier layers. The render without a size uses kPixelsPerDp and falls back to
 * fitted when an edge would pass kMaxEdge. Every failure yields a null image and, when asked, the
 * reason.
 */
#include "inspector/icon_image.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// The SVG is stretched over the whole target; on false the target is left as it was.
bool paintSvg(const QByteArray &svg, QImage &target)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return false;
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), target.size()));
    return true;
}

} // namespace

QImage QVIconImage::render(const QVVectorDrawable::Result &drawing, QSize pixels, QString *error)
{
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return QImage();
    };
    if (!drawing.ok())
        return failed(drawing.error);
    // Checked before allocating, so 0 x 10 or 3000 x 100 fail with a reason instead of a huge or
    // null QImage.
    if (pixels.isEmpty() || pixels.width() > kMaxEdge || pixels.height() > kMaxEdge)
        return failed(QStringLiteral("an image of %1 x %2 pixels is out of bounds").arg(pixels.width()).arg(pixels.height()));
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return failed(QStringLiteral("no memory for an image of %1 x %2 pixels").arg(pixels.width()).arg(pixels.height()));
    canvas.fill(Qt::transparent);
    for (const QVVectorDrawable::Layer &layer : drawing.layers) {
        if (layer.clips.isEmpty()) {
            if (!paintSvg(layer.svg, canvas))
                return failed(QStringLiteral("Qt SVG cannot read the drawing"));
            continue;
        }
        QImage piece(pixels, QImage::Format_ARGB32_Premultiplied);
        piece.fill(Qt::transparent);
        if (!paintSvg(layer.svg, piece))
            return failed(QStringLiteral("Qt SVG cannot read the drawing"));
        for (const QByteArray &clip : layer.clips) {
            // What the mask leaves transparent is cut away.
            QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
            mask.fill(Qt::transparent);
            if (!paintSvg(clip, mask))
                return failed(QStringLiteral("Qt SVG cannot read a clip path"));
            QPainter cut(&piece);
            // DestinationIn keeps the piece only where the mask has alpha, so several clips
            // intersect.
            cut.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            cut.drawImage(0, 0, mask);
        }
        // Painted over the canvas, so later layers lie above earlier ones.
        QPainter painter(&canvas);
        painter.drawImage(0, 0, piece);
    }
    return canvas;
}

QImage QVIconImage::render(const QVVectorDrawable::Result &drawing, QString *error)
{
    // A 108 dp drawing gives 432 px; 600 dp would give 2400, so it is fitted to 2048 keeping
    // proportions.
    QSize pixels = (drawing.size * kPixelsPerDp).toSize();
    if (pixels.width() > kMaxEdge || pixels.height() > kMaxEdge)
        pixels = fitted(drawing, QSize(kMaxEdge, kMaxEdge));
    return render(drawing, pixels.expandedTo(QSize(1, 1)), error);
}

QSize QVIconImage::fitted(const QVVectorDrawable::Result &drawing, QSize room)
{
    if (drawing.size.isEmpty() || room.isEmpty())
        return QSize();
    // 200 x 100 in a 50 x 50 room gives 50 x 25; the 1 x 1 floor keeps a thin drawing from
    // rounding to nothing.
    return drawing.size.scaled(QSizeF(room), Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
}

QByteArray QVIconImage::png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QByteArray();
    return bytes;
}
