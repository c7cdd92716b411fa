#pragma once

#include "apk/vector_drawable.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Draws an icon that exists only as a drawable (adaptive or vector) into an image, with Qt
// SVG on a QImage: no display and no GUI application are needed, so the command line uses
// it as the window does.
class QVIconImage
{
public:
    // Pixels per dp of an image written to a file: the sharpest launcher density (a
    // 108 dp adaptive icon becomes 432 px).
    static constexpr int kPixelsPerDp = 4;
    // Neither side of a drawn image goes beyond this.
    static constexpr int kMaxEdge = 2048;

    // The drawing in `pixels` (transparent where nothing is drawn), or a null image with
    // the reason in `error`.
    static QImage render(const QVVectorDrawable::Result &drawing, QSize pixels, QString *error = nullptr);
    // The drawing at kPixelsPerDp, kept within kMaxEdge.
    static QImage render(const QVVectorDrawable::Result &drawing, QString *error = nullptr);
    // The pixel size of the drawing scaled to fit `room`, keeping its proportions.
    static QSize fitted(const QVVectorDrawable::Result &drawing, QSize room);
    // PNG bytes of an image; empty when it cannot be encoded.
    static QByteArray png(const QImage &image);
};
