// Loaded by apkdesk-cli only when it must write or draw an image: QtGui and what it brings (fonts,
// OpenGL, X) would otherwise cost every short command more than reading an APK does.

#include "inspector/icon_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// The image in `in` (any format a Qt image plugin reads) as PNG bytes in `png`; false when
// no plugin reads it or the PNG cannot be written.
extern "C" Q_DECL_EXPORT bool apkdesk_image_to_png(const QByteArray *in, QByteArray *png)
{
    const QImage image = QImage::fromData(*in);
    if (image.isNull())
        return false;
    QBuffer buffer(png);
    return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG");
}

// An icon that exists only as a drawable, drawn as the tab draws it; false with the reason
// in `why` when it cannot be drawn.
extern "C" Q_DECL_EXPORT bool apkdesk_drawing_to_png(const QVVectorDrawable::Result *drawing, QByteArray *png,
                                                     QString *why)
{
    *png = QVIconImage::png(QVIconImage::render(*drawing, why));
    return !png->isEmpty();
}
