#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QVZipArchive;

// An app's drawable XML resource (adaptive icon, vector, inset, layer list, colour, bitmap)
// written out as SVG text, for icons that have no raster of their own. Everything read from
// the archive is outside input: sizes, counts and nesting are bounded, drawables and
// colours are looked up only among the archive's own res/ members and resources.arsc, and
// nothing from the archive reaches the SVG text unchecked (path data is re-written token by
// token from the path grammar, every other value is a number or a colour we format).
class QVVectorDrawable
{
public:
    // One SVG document to draw over the ones before it, cut by the masks in `clips` (SVG
    // documents whose painted area is what stays): Qt's SVG reader has no clip paths.
    struct Layer
    {
        QByteArray svg;
        QList<QByteArray> clips;
    };
    struct Result
    {
        QList<Layer> layers; // in drawing order; all share the size below
        QSizeF size;         // in dp: 108 x 108 for an adaptive icon
        QString error;       // why it cannot be drawn; null when it can
        // Drawn, but with parts only approximated (a sweep gradient, a theme colour).
        QStringList notes;
        bool ok() const { return error.isNull(); }
    };

    // An adaptive icon's layers are 108 dp; the launcher shows the inner 72 dp.
    static constexpr double kAdaptiveSize = 108;
    // Bounds on what an icon may ask for: no real icon comes near them.
    static constexpr double kMinViewport = 0.001;
    static constexpr double kMaxViewport = 16384;
    static constexpr double kMaxIntrinsicDp = 4096;
    static constexpr int kMaxPathData = 256 * 1024;   // characters of one path
    static constexpr int kMaxElements = 20000;        // elements drawn, all files together
    static constexpr int kMaxGroupDepth = 64;
    static constexpr int kMaxLayers = 512;           // a clip path starts one, its end another
    static constexpr int kMaxDrawableDepth = 8;       // drawables inside drawables
    static constexpr int kMaxFiles = 64;              // members read for one icon
    static constexpr qint64 kMaxXmlBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxRasterBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxSvgBytes = 32 * 1024 * 1024; // characters, all layers and masks

    // The drawable `member` (a res/ path of the archive) as SVG.
    static Result fromApk(QVZipArchive &apk, const QString &member);
    static Result fromApk(const QString &apkPath, const QString &member);

    // Where the files come from: the bytes of `name` (resources.arsc, or a res/ path the
    // converter has checked), at most maxSize of them; null with the reason in `error`.
    using ReadFile = std::function<QByteArray(const QString &name, qint64 maxSize, QString *error)>;
    // The same over any source of files (the archive, or a fuzzer's pieces).
    static Result fromFiles(const ReadFile &read, const QString &member);

    // Android's path data re-written for SVG, or null when it does not follow the grammar
    // (commands M L H V C S Q T A Z in either case, numbers, commas and white space).
    static QString svgPathData(QStringView pathData);
};
