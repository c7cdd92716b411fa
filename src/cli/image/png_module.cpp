// Loaded by apkdesk-cli only when it must write an image: QtGui and what it brings (fonts,
// OpenGL, X) would otherwise cost every short command more than reading an APK does.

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
