#pragma once

#include "apk/vector_drawable.h"

#include <QByteArray>
#include <QString>

namespace Cli {

// Image work done by a module loaded on first use (see image/png_module.cpp).
class ImageModule
{
public:
    // The image as PNG bytes; null with *problem set when the module is missing or the
    // bytes are no image a Qt plugin reads (problem empty then).
    static QByteArray toPng(const QByteArray &image, QString *problem);
    // An icon that exists only as a drawable, drawn as the tab draws it, as PNG bytes;
    // empty with the reason in *problem when it cannot be drawn.
    static QByteArray drawingToPng(const QVVectorDrawable::Result &drawing, QString *problem);
};

} // namespace Cli
