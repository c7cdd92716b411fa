/*
 * Converts an Android drawable resource (a vector, an adaptive icon, an inset, a layer list, a
 * shape, a colour or a bitmap) into SVG text that Qt's SVG reader can draw. A Converter reads
 * resources.arsc and the named XML through a ReadFile callback, then walks the element tree
 * recursively from drawElement, resolving references through the table and appending SVG markup to
 * the current segment. Clip paths cut the output into segments, each carrying the masks in force.
 * Gradients collect in a shared <defs> block, and every element, file, nesting level and byte is
 * counted against fixed bounds. The first failure is kept as the error and stops the walk; run
 * then builds one layer per drawn segment.
 */
#include "apk/vector_drawable.h"

#include "apk/binary_xml.h"
#include "apk/resource_table.h"
#include "apk/zip_archive.h"

#include <QHash>
#include <QRectF>
#include <QtMath>
#include <QScopeGuard>
#include <QStringBuilder>

#include <cmath>
#include <optional>

namespace {

using Element = QVBinaryXml::Element;
using Attribute = QVBinaryXml::Attribute;

// Framework attribute ids, as framework-res.apk numbers them.
enum : quint32 {
    kSrc = 0x01010119,
    kTint = 0x01010121,
    kHeight = 0x01010155,
    kWidth = 0x01010159,
    kDrawable = 0x01010199,
    kStartColor = 0x0101019d,
    kEndColor = 0x0101019e,
    kType = 0x010101a1,
    kCenterX = 0x010101a2,
    kCenterY = 0x010101a3,
    kGradientRadius = 0x010101a4,
    kColor = 0x010101a5,
    kLeft = 0x010101ad,
    kTop = 0x010101ae,
    kRight = 0x010101af,
    kBottom = 0x010101b0,
    kPivotX = 0x010101b5,
    kPivotY = 0x010101b6,
    kInsetLeft = 0x010101b7,
    kInsetRight = 0x010101b8,
    kInsetTop = 0x010101b9,
    kInsetBottom = 0x010101ba,
    kTileMode = 0x01010201,
    kCenterColor = 0x0101020b,
    kShape = 0x0101019a,
    kAngle = 0x010101a0,
    kRadius = 0x010101a8,
    kTopLeftRadius = 0x010101a9,
    kTopRightRadius = 0x010101aa,
    kBottomLeftRadius = 0x010101ab,
    kBottomRightRadius = 0x010101ac,
    kAlpha = 0x0101031f,
    kScaleX = 0x01010324,
    kScaleY = 0x01010325,
    kRotation = 0x01010326,
    kViewportWidth = 0x01010402,
    kViewportHeight = 0x01010403,
    kFillColor = 0x01010404,
    kPathData = 0x01010405,
    kStrokeColor = 0x01010406,
    kStrokeWidth = 0x01010407,
    kStrokeLineCap = 0x0101040b,
    kStrokeLineJoin = 0x0101040c,
    kStrokeMiterLimit = 0x0101040d,
    kTranslateX = 0x0101045a,
    kTranslateY = 0x0101045b,
    kInset = 0x010104b5,
    kStrokeAlpha = 0x010104cb,
    kFillAlpha = 0x010104cc,
    kStartX = 0x01010510,
    kStartY = 0x01010511,
    kEndX = 0x01010512,
    kEndY = 0x01010513,
    kOffset = 0x01010514,
    kFillType = 0x0101051e,
};

// The resource table, read whole; no real one comes near this.
constexpr qint64 kMaxTableBytes = 256ll * 1024 * 1024;

// Numbers as SVG writes them; the caller has checked they are finite.
QString num(double v)
{
    // Nine significant digits in the shortest form: 0.5 becomes "0.5" and 1.0/3 becomes
    // "0.333333333".
    return QString::number(v, 'g', 9);
}

QString rgb(quint32 argb)
{
    // Keeps only the low 24 bits as six lower-case, zero-padded hex digits, so 0x80ff0000 gives
    // "#ff0000"; the alpha byte goes separately through alphaOf.
    return QStringLiteral("#%1").arg(argb & 0xffffffu, 6, 16, QLatin1Char('0'));
}

double alphaOf(quint32 argb)
{
    // The top byte over 255: 0x80000000 gives about 0.502, 0xff000000 gives 1.
    return double(argb >> 24) / 255.0;
}

// What paints a fill or a stroke.
struct Paint
{
    // Defaults to true, so a value-initialised Paint ({}) means "paint nothing"; every give-up
    // path in paint, colourFile and gradient returns that.
    bool none = true;
    QString value;       // "#rrggbb" or "url(#gN)"
    double opacity = 1;  // the colour's own alpha
};

// Worked cases: "res/../x" splits into "res", "..", "x" and is refused; "res/a//b" is refused by
// the "//" test; "res/" leaves an empty last part and is refused.
bool isSafeMember(const QString &member)
{
    // Only the app's own resource files: no way up, no absolute or odd paths.
    if (!member.startsWith(u"res/") || member.contains(u'\\') || member.contains(u"//"))
        return false;
    const QStringList parts = member.split(u'/');
    for (const QString &p : parts)
        if (p.isEmpty() || p == u"." || p == u"..")
            return false;
    return true;
}

// Judges only the leading signature bytes, never the extension. The null string for anything else
// lets image() fail with "is no image". For WEBP the container tag sits at bytes 8 to 11, after
// the RIFF size field.
QString imageType(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QString();
}

// Used once per conversion: all fields accumulate while run walks the drawable, and every helper
// reports through fail() so that, once m_error is set, callers unwind with false.
class Converter
{
public:
    explicit Converter(const QVVectorDrawable::ReadFile &read) : m_read(read)
    {
        // The configuration every reference is resolved against: resolve() passes it to
        // QVResourceTable::resolve, so it decides which variant of a resource is picked.
        m_device.density = 640; // the sharpest raster a layer may name
        m_device.sdkVersion = 10000;
        m_device.setLocale(u"en-US");
    }

    QVVectorDrawable::Result run(const QString &member)
    {
        QVVectorDrawable::Result result;
        QString unread;
        // The table is read through the callback directly, not readMember, so it is not counted
        // against kMaxFiles. A read error is ignored: without a parsed table, only literal values
        // and the fixed framework colours resolve.
        const QByteArray table = m_read(QStringLiteral("resources.arsc"), kMaxTableBytes, &unread);
        m_hasTable = !table.isEmpty() && m_table.parse(table);
        // Every drawable but a root <vector> is laid on a kAdaptiveSize square in dp; a root
        // vector replaces this with its own width and height below.
        QSizeF size(QVVectorDrawable::kAdaptiveSize, QVVectorDrawable::kAdaptiveSize);
        // An empty optional here always comes with m_error set, since readXml reports through
        // fail().
        std::optional<QVBinaryXml> xml = readXml(member);
        if (xml) {
            const Element *root = xml->root();
            if (root->name == u"vector") {
                // A plain vector icon keeps its own proportions.
                const double w = dimension(*root, kWidth, u"width", 0);
                const double h = dimension(*root, kHeight, u"height", 0);
                // Written as a negated conjunction so a missing width (the 0 fallback) or a
                // negative one fails, not only one that is too large.
                if (!(w > 0 && h > 0 && w <= QVVectorDrawable::kMaxIntrinsicDp && h <= QVVectorDrawable::kMaxIntrinsicDp))
                    fail(QStringLiteral("%1: the vector's size %2 x %3 dp is out of bounds")
                             .arg(member, num(w), num(h)));
                else
                    size = QSizeF(w, h);
            }
            // A failed size check leaves m_error set, so nothing is drawn and the error is
            // returned below.
            if (m_error.isNull())
                drawElement(*xml, 0, QRectF(QPointF(0, 0), size), 0);
        }
        if (!m_error.isNull()) {
            result.error = m_error;
            return result;
        }
        // One head serves every layer and every mask: it carries all gradient definitions, as any
        // segment may refer to any of them by id.
        const QString head = u"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                             " version=\"1.2\" baseProfile=\"tiny\" width=\""
            % num(size.width()) % u"\" height=\"" % num(size.height()) % u"\" viewBox=\"0 0 " % num(size.width())
            % u' ' % num(size.height()) % u"\">\n<defs>\n" % m_defs % u"</defs>\n";
        // Each layer repeats the definitions and its masks: the bound holds before anything
        // is copied.
        qint64 total = 0;
        // Sizes are in QString characters. Example: a 1000-character head and three drawn segments
        // with two masks each count the head nine times before the bodies and masks are added.
        for (const Segment &segment : std::as_const(m_segments)) {
            // Segments only opened and closed by clip boundaries hold group tags and nothing
            // drawn; they become no layer.
            if (!segment.drawn)
                continue;
            total += head.size() + segment.body.size();
            for (const QString &clip : segment.clips)
                total += head.size() + clip.size();
            if (total > QVVectorDrawable::kMaxSvgBytes) {
                result.error = tooLarge();
                return result;
            }
        }
        for (const Segment &segment : std::as_const(m_segments)) {
            if (!segment.drawn)
                continue;
            QVVectorDrawable::Layer layer;
            // The body needs only the closing </svg>: on success every vector and group has called
            // close(), so the last segment's groups balance, and newSegment closed the groups of
            // the earlier ones.
            layer.svg = QString(head % segment.body % u"</svg>\n").toUtf8();
            for (const QString &clip : segment.clips)
                layer.clips.append(QString(head % clip % u"</svg>\n").toUtf8());
            result.layers.append(layer);
        }
        result.size = size;
        result.notes = m_notes;
        return result;
    }

private:
    // Only the first reason is kept, so the messages produced while the recursion unwinds cannot
    // hide the cause. Returning false lets callers write "return fail(...)".
    bool fail(const QString &reason)
    {
        if (m_error.isNull())
            m_error = reason;
        return false;
    }

    // Notes are deduplicated: a hundred paths with theme colours give one note.
    void note(const QString &text)
    {
        if (!m_notes.contains(text))
            m_notes << text;
    }

    // The count runs across every file the drawable pulls in, not per file, so a drawable that
    // includes the same file many times still hits kMaxElements.
    bool countElement()
    {
        if (++m_elements > QVVectorDrawable::kMaxElements)
            return fail(QStringLiteral("the drawable has more than %1 elements").arg(QVVectorDrawable::kMaxElements));
        return true;
    }

    // The file's bytes, if it is one of the app's resource files and within the bounds.
    QByteArray readMember(const QString &name, qint64 maxSize)
    {
        // The name shown is cut to 200 characters, since it comes straight from the drawable's
        // data.
        if (!isSafeMember(name)) {
            fail(QStringLiteral("the drawable names %1, which is no resource file of the app").arg(name.left(200)));
            return QByteArray();
        }
        // Counts every attempt, XML and raster alike, before reading, so even refused reads use up
        // the allowance.
        if (++m_files > QVVectorDrawable::kMaxFiles) {
            fail(QStringLiteral("the drawable reads more than %1 files").arg(QVVectorDrawable::kMaxFiles));
            return QByteArray();
        }
        QString error;
        const QByteArray bytes = m_read(name, maxSize, &error);
        // A null array means failure; the callback's own reason is used when it gives one.
        if (bytes.isNull())
            fail(error.isEmpty() ? QStringLiteral("%1 cannot be read").arg(name) : error);
        return bytes;
    }

    std::optional<QVBinaryXml> readXml(const QString &name)
    {
        const QByteArray bytes = readMember(name, QVVectorDrawable::kMaxXmlBytes);
        if (bytes.isNull())
            return std::nullopt;
        // Set before parsing, so a parse error and any later path-data or viewport error name this
        // file; it stays set to the last file read even after control returns to a parent
        // drawable.
        m_file = name;
        QVBinaryXml xml;
        if (!xml.parse(bytes)) {
            fail(QStringLiteral("%1: %2").arg(name, xml.error()));
            return std::nullopt;
        }
        return xml;
    }

    // Non-references pass through unchanged. A reference is looked up first among the fixed
    // framework colours, then in the app's table; without a table it yields nothing, and each
    // caller decides whether that is a note or a failure.
    std::optional<QVResValue> resolve(const QVResValue &value)
    {
        if (!value.isReference())
            return value;
        // The framework's public plain colours (@android:color/white …): fixed by the
        // platform, and no app table holds them.
        static const QHash<quint32, quint32> framework{
            {0x01060000, 0xffaaaaaa}, {0x0106000b, 0xffffffff}, {0x0106000c, 0xff000000}, {0x0106000d, 0x00000000},
            {0x0106000e, 0xff000000}, {0x0106000f, 0xffffffff}, {0x01060012, 0xff33b5e5}, {0x01060013, 0xff0099cc},
            {0x01060014, 0xff99cc00}, {0x01060015, 0xff669900}, {0x01060016, 0xffff4444}, {0x01060017, 0xffcc0000},
            {0x01060018, 0xffffbb33}, {0x01060019, 0xffff8800}, {0x0106001a, 0xffaa66cc}, {0x0106001b, 0xff00ddff},
            {0x0106001c, 0xff607d8b},
        };
        // A hit is turned into a ColorArgb8 value, so callers handle it exactly like a literal
        // colour.
        if (const auto it = framework.constFind(value.data); it != framework.constEnd()) {
            QVResValue colour;
            colour.type = QVResValue::ColorArgb8;
            colour.data = it.value();
            return colour;
        }
        if (!m_hasTable)
            return std::nullopt;
        return m_table.resolve(value, m_device);
    }

    // Each lookup passes both the framework id and the plain attribute name to Element::attribute.
    const Attribute *attr(const Element &e, quint32 id, QStringView name) const
    {
        return e.attribute(id, name);
    }

    // A number of any stored form; `fallback` when absent or unreadable. Fractions come
    // back as fractions (0.25 for 25%).
    std::optional<double> number(const Element &e, quint32 id, QStringView name)
    {
        // The type checks run in order: float, dimension or fraction (complexValue), decimal or
        // hex integer, then text parsed as a number, so "1.5" gives 1.5 and "abc" gives nothing.
        // Any other type gives nothing.
        const Attribute *a = attr(e, id, name);
        if (!a)
            return std::nullopt;
        std::optional<QVResValue> v = resolve(a->value);
        if (!v)
            return std::nullopt;
        double out = 0;
        if (v->isFloat())
            out = v->toFloat();
        else if (v->isDimension() || v->type == QVResValue::Fraction)
            out = v->complexValue();
        else if (v->type == QVResValue::IntDec || v->type == QVResValue::IntHex)
            out = v->toInt();
        else if (v->isString()) {
            bool ok = false;
            out = v->string.toDouble(&ok);
            if (!ok)
                return std::nullopt;
        } else
            return std::nullopt;
        // A non-finite number stops the whole conversion rather than falling back, so an infinite
        // scale cannot reach the SVG.
        if (!std::isfinite(out)) {
            fail(QStringLiteral("android:%1 is not a finite number").arg(name));
            return std::nullopt;
        }
        return out;
    }

    double value(const Element &e, quint32 id, QStringView name, double fallback)
    {
        // On a non-finite number this still returns the fallback, but with m_error set; callers
        // that read several values check m_error afterwards.
        return number(e, id, name).value_or(fallback);
    }

    // An enum or a whole number; a float beyond int's range must not reach the conversion.
    int integer(const Element &e, quint32 id, QStringView name, int fallback)
    {
        // Example: a stored 3e12 clamps to 1e9 before the cast, so the conversion to int stays
        // defined.
        return int(qBound(-1e9, value(e, id, name, fallback), 1e9));
    }

    // A dimension in dp (px taken at the baseline density, as the canvas is in dp).
    double dimension(const Element &e, quint32 id, QStringView name, double fallback)
    {
        // Resolves the attribute twice: once here to learn its unit, once inside number() for its
        // value. One dp is 1/160 inch, so 1in is 160, 10mm about 63 and 72pt 160. dp, sp and px
        // fall to the default and keep their number as it stands.
        const Attribute *a = attr(e, id, name);
        if (!a)
            return fallback;
        std::optional<QVResValue> v = resolve(a->value);
        const std::optional<double> n = number(e, id, name);
        if (!v || !n)
            return fallback;
        // A plain number (a float, an integer or numeric text) is taken as dp as it is.
        if (!v->isDimension())
            return *n;
        switch (v->dimensionUnit()) {
        case QVResValue::In:
            return *n * 160;
        case QVResValue::Mm:
            return *n * 160 / 25.4;
        case QVResValue::Pt:
            return *n * 160 / 72;
        default:
            return *n;
        }
    }

    // An inset or offset: a dimension, or a fraction of `extent`.
    double extentValue(const Element &e, quint32 id, QStringView name, double extent, double fallback)
    {
        // Example: inset="25%" over a 200-wide box reads as the fraction 0.25 through value() and
        // gives 50; anything else is read as a dimension in dp.
        const Attribute *a = attr(e, id, name);
        if (!a)
            return fallback;
        std::optional<QVResValue> v = resolve(a->value);
        if (v && v->type == QVResValue::Fraction)
            return value(e, id, name, 0) * extent;
        return dimension(e, id, name, fallback);
    }

    // ---- drawables ------------------------------------------------------------------------

    // A drawable named by an attribute (a file or a colour), or written inline as the
    // element's first child.
    bool drawChildDrawable(const QVBinaryXml &xml, int index, quint32 id, QStringView name, const QRectF &box, int level)
    {
        // An attribute wins over inline content, and of inline content only the first child is
        // drawn. Only the inline path raises the level here; drawValue raises it for files.
        const Element &e = xml.elements().at(index);
        if (const Attribute *a = attr(e, id, name))
            return drawValue(a->value, box, level);
        if (!e.children.isEmpty())
            return drawElement(xml, e.children.constFirst(), box, level + 1);
        return true; // an empty layer draws nothing
    }

    // A colour fills the whole box; text is taken as the path of a file in the APK, raster or XML,
    // one level deeper.
    bool drawValue(const QVResValue &raw, const QRectF &box, int level)
    {
        const std::optional<QVResValue> v = resolve(raw);
        if (!v)
            return fail(QStringLiteral("the drawable %1 is not in the resource table").arg(raw.toString()));
        if (v->isColor()) {
            rect(box, v->toArgb());
            return m_error.isNull();
        }
        if (!v->isString())
            return fail(QStringLiteral("the drawable %1 is neither a file nor a colour").arg(raw.toString()));
        return drawFile(v->string, box, level + 1);
    }

    // Checked here as well as in drawElement because the raster branch never reaches drawElement.
    // The extension test ignores case, so "icon.XML" is parsed as XML and every other name goes to
    // image().
    bool drawFile(const QString &name, const QRectF &box, int level)
    {
        if (level > QVVectorDrawable::kMaxDrawableDepth)
            return fail(QStringLiteral("drawables nest deeper than %1").arg(QVVectorDrawable::kMaxDrawableDepth));
        const QString lower = name.toLower();
        if (!lower.endsWith(u".xml"))
            return image(name, box);
        std::optional<QVBinaryXml> xml = readXml(name);
        return xml && drawElement(*xml, 0, box, level);
    }

    bool drawElement(const QVBinaryXml &xml, int index, const QRectF &box, int level)
    {
        // The depth check comes before counting, so a too-deep element does not count as an
        // element.
        if (level > QVVectorDrawable::kMaxDrawableDepth)
            return fail(QStringLiteral("drawables nest deeper than %1").arg(QVVectorDrawable::kMaxDrawableDepth));
        if (!countElement())
            return false;
        const Element &e = xml.elements().at(index);
        if (e.name == u"adaptive-icon")
            return adaptive(xml, index, box, level);
        // A vector takes no level: its nesting is bounded by kMaxGroupDepth inside vectorChildren
        // instead.
        if (e.name == u"vector")
            return vector(xml, index, box);
        if (e.name == u"inset")
            return inset(xml, index, box, level);
        if (e.name == u"layer-list")
            return layers(xml, index, box, level);
        if (e.name == u"shape")
            return shape(xml, index, box);
        // Goes through paint() rather than rect(), so the colour may also come from a colour file
        // or state list; a left-out theme colour draws nothing and is no failure.
        if (e.name == u"color") {
            const Paint p = paint(e, kColor, u"color");
            if (!p.none)
                draw(u"<rect x=\"" % num(box.x()) % u"\" y=\"" % num(box.y()) % u"\" width=\"" % num(box.width())
                     % u"\" height=\"" % num(box.height()) % u"\" fill=\"" % p.value % u"\" fill-opacity=\""
                     % num(p.opacity) % u"\"/>\n");
            return m_error.isNull();
        }
        // android:src must resolve to a file path, which is then embedded as a raster whatever its
        // extension.
        if (e.name == u"bitmap") {
            const Attribute *src = attr(e, kSrc, u"src");
            if (!src)
                return fail(QStringLiteral("a <bitmap> without android:src"));
            const std::optional<QVResValue> v = resolve(src->value);
            if (!v || !v->isString())
                return fail(QStringLiteral("the bitmap %1 is not in the resource table").arg(src->value.toString()));
            return image(v->string, box);
        }
        return fail(QStringLiteral("a <%1> drawable cannot be drawn").arg(e.name.left(64)));
    }

    // Scans the children once per layer name, so the background is drawn before the foreground
    // whatever their order in the file. The break keeps only the first element of each name;
    // children with other names are never drawn.
    bool adaptive(const QVBinaryXml &xml, int index, const QRectF &box, int level)
    {
        // Background first, then the foreground over it; a monochrome layer is for themed
        // launchers only.
        for (const char16_t *layer : {u"background", u"foreground"}) {
            for (int child : xml.elements().at(index).children) {
                if (xml.elements().at(child).name != QStringView(layer))
                    continue;
                if (!countElement() || !drawChildDrawable(xml, child, kDrawable, u"drawable", box, level))
                    return false;
                break;
            }
        }
        return true;
    }

    // android:inset is read twice, once against the width and once against the height, so 10% on a
    // 200 x 100 box gives 20 on the left and right and 10 on the top and bottom. The per-side
    // attributes override it.
    bool inset(const QVBinaryXml &xml, int index, const QRectF &box, int level)
    {
        const Element &e = xml.elements().at(index);
        const double w = box.width(), h = box.height();
        const double all = extentValue(e, kInset, u"inset", w, 0);
        const double allV = extentValue(e, kInset, u"inset", h, 0);
        const double l = extentValue(e, kInsetLeft, u"insetLeft", w, all);
        const double r = extentValue(e, kInsetRight, u"insetRight", w, all);
        const double t = extentValue(e, kInsetTop, u"insetTop", h, allV);
        const double b = extentValue(e, kInsetBottom, u"insetBottom", h, allV);
        const QRectF inner = box.adjusted(l, t, -r, -b);
        // An inner box of zero or negative width or height draws nothing and is no failure.
        if (!inner.isValid())
            return true; // inset to nothing
        return drawChildDrawable(xml, index, kDrawable, u"drawable", inner, level);
    }

    // Items are drawn in document order, so later ones lie over earlier ones; children other than
    // <item> are skipped without being counted.
    bool layers(const QVBinaryXml &xml, int index, const QRectF &box, int level)
    {
        for (int child : xml.elements().at(index).children) {
            const Element &item = xml.elements().at(child);
            if (item.name != u"item")
                continue;
            if (!countElement())
                return false;
            // Item offsets are dimensions only; no fraction form is read here.
            const QRectF inner = box.adjusted(dimension(item, kLeft, u"left", 0), dimension(item, kTop, u"top", 0),
                                              -dimension(item, kRight, u"right", 0),
                                              -dimension(item, kBottom, u"bottom", 0));
            if (inner.isValid() && !drawChildDrawable(xml, child, kDrawable, u"drawable", inner, level))
                return false;
        }
        return m_error.isNull();
    }

    // A shape drawable: a rectangle (corners rounded or not) or an oval, filled with a colour
    // or a gradient, outlined by a stroke drawn inside the bounds.
    bool shape(const QVBinaryXml &xml, int index, const QRectF &box)
    {
        const Element &e = xml.elements().at(index);
        // Kind 0 draws a rectangle and 1 an oval; the other kinds fail, and so does a missing
        // shape attribute only if it is not 0 by fallback.
        const int kind = integer(e, kShape, u"shape", 0);
        if (kind != 0 && kind != 1)
            return fail(QStringLiteral("a <shape> line or ring cannot be drawn"));
        Paint fill, stroke;
        double strokeWidth = 0;
        double radii[4] = {0, 0, 0, 0}; // top left, top right, bottom right, bottom left
        for (int child : e.children) {
            const Element &c = xml.elements().at(child);
            if (!countElement())
                return false;
            if (c.name == u"solid") {
                fill = paint(c, kColor, u"color");
            } else if (c.name == u"gradient") {
                // The box is passed in, so the gradient's angle, centre and radius are laid over
                // this shape's bounds rather than read as coordinates.
                fill = gradient(xml, child, &box);
            } else if (c.name == u"stroke") {
                stroke = paint(c, kColor, u"color");
                // Clamped to half the shorter side: a 30-wide stroke on a 100 x 40 box becomes 20,
                // so the inset below can at most shrink the outline to nothing.
                strokeWidth = qBound(0.0, dimension(c, kWidth, u"width", 0), qMin(box.width(), box.height()) / 2);
            } else if (c.name == u"corners") {
                // Each corner falls back to android:radius; negative radii become 0.
                const double all = qMax(0.0, dimension(c, kRadius, u"radius", 0));
                radii[0] = qMax(0.0, dimension(c, kTopLeftRadius, u"topLeftRadius", all));
                radii[1] = qMax(0.0, dimension(c, kTopRightRadius, u"topRightRadius", all));
                radii[2] = qMax(0.0, dimension(c, kBottomRightRadius, u"bottomRightRadius", all));
                radii[3] = qMax(0.0, dimension(c, kBottomLeftRadius, u"bottomLeftRadius", all));
            }
        }
        // Catches non-finite values and failures from colour files or gradients met in the loop.
        if (!m_error.isNull())
            return false;
        // SVG centres a stroke on the outline, so the outline moves in by half the width: a
        // 10-wide stroke on a box from 0 to 100 traces from 5 to 95 and paints from 0 to 100.
        const double inset = stroke.none ? 0 : strokeWidth / 2;
        const QRectF r = box.adjusted(inset, inset, -inset, -inset);
        if (!r.isValid())
            return true;
        QString outline;
        if (kind == 1) {
            const double rx = r.width() / 2, ry = r.height() / 2;
            // Two half-ellipse arcs: from the middle of the left edge across the full width and
            // back. For r from 10 to 90 this is "M 10 cy a 40 ry 0 1 1 80 0 a 40 ry 0 1 1 -80 0
            // z".
            outline = u"M " % num(r.left()) % u' ' % num(r.center().y()) % u" a " % num(rx) % u' ' % num(ry)
                % u" 0 1 1 " % num(r.width()) % u" 0 a " % num(rx) % u' ' % num(ry) % u" 0 1 1 " % num(-r.width())
                % u" 0 z";
        } else {
            // Radii larger than the sides allow are shrunk, as the platform does.
            const double most = qMin(r.width(), r.height()) / 2;
            // Example: on a 100 x 40 outline a 50 radius becomes 20 at each corner, giving a pill;
            // zero radii make each arc degenerate and the corners square.
            double k[4];
            for (int i = 0; i < 4; ++i)
                k[i] = qMin(radii[i], most);
            // Clockwise from just right of the top-left corner: each straight edge ends where its
            // next corner's arc begins, with sweep flag 1 for every arc.
            outline = u"M " % num(r.left() + k[0]) % u' ' % num(r.top()) % u" L " % num(r.right() - k[1]) % u' '
                % num(r.top()) % u" A " % num(k[1]) % u' ' % num(k[1]) % u" 0 0 1 " % num(r.right()) % u' '
                % num(r.top() + k[1]) % u" L " % num(r.right()) % u' ' % num(r.bottom() - k[2]) % u" A " % num(k[2])
                % u' ' % num(k[2]) % u" 0 0 1 " % num(r.right() - k[2]) % u' ' % num(r.bottom()) % u" L "
                % num(r.left() + k[3]) % u' ' % num(r.bottom()) % u" A " % num(k[3]) % u' ' % num(k[3]) % u" 0 0 1 "
                % num(r.left()) % u' ' % num(r.bottom() - k[3]) % u" L " % num(r.left()) % u' ' % num(r.top() + k[0])
                % u" A " % num(k[0]) % u' ' % num(k[0]) % u" 0 0 1 " % num(r.left() + k[0]) % u' ' % num(r.top())
                % u" z";
        }
        QString out = u"<path d=\"" % outline % u'"';
        out += fill.none ? QStringLiteral(" fill=\"none\"")
                         : QString(u" fill=\"" % fill.value % u"\" fill-opacity=\"" % num(fill.opacity) % u'"');
        // A stroke without a positive width is left out, even with a colour.
        if (!stroke.none && strokeWidth > 0)
            out += u" stroke=\"" % stroke.value % u"\" stroke-opacity=\"" % num(stroke.opacity) % u"\" stroke-width=\""
                % num(strokeWidth) % u'"';
        draw(out % u"/>\n");
        return m_error.isNull();
    }

    void rect(const QRectF &box, quint32 argb)
    {
        draw(u"<rect x=\"" % num(box.x()) % u"\" y=\"" % num(box.y()) % u"\" width=\"" % num(box.width())
             % u"\" height=\"" % num(box.height()) % u"\" fill=\"" % rgb(argb) % u"\" fill-opacity=\""
             % num(alphaOf(argb)) % u"\"/>\n");
    }

    // Embeds the whole file as a base64 data URI stretched over the box; draw() counts its base64
    // length against the SVG bound, and reading is capped at kMaxRasterBytes.
    bool image(const QString &name, const QRectF &box)
    {
        const QByteArray bytes = readMember(name, QVVectorDrawable::kMaxRasterBytes);
        if (bytes.isNull())
            return false;
        const QString type = imageType(bytes);
        if (type.isNull())
            return fail(QStringLiteral("%1 is no image").arg(name));
        draw(u"<image x=\"" % num(box.x()) % u"\" y=\"" % num(box.y()) % u"\" width=\"" % num(box.width())
             % u"\" height=\"" % num(box.height()) % u"\" preserveAspectRatio=\"none\" xlink:href=\"data:" % type
             % u";base64," % QString::fromLatin1(bytes.toBase64()) % u"\"/>\n");
        return m_error.isNull();
    }

    // Shifting right by 20 gives whole megabytes, rounded down.
    static QString tooLarge()
    {
        return QStringLiteral("the drawing is larger than the %1 MB an icon may have")
            .arg(QVVectorDrawable::kMaxSvgBytes >> 20);
    }

    // Counts what the drawing has grown by: one path's data may be referenced by thousands
    // of elements.
    bool grow(qsizetype added)
    {
        // m_bytes grows with every drawn element, mask and gradient definition; run later recounts
        // the totals with the head repeated per layer and mask.
        m_bytes += added;
        if (m_bytes > QVVectorDrawable::kMaxSvgBytes)
            return fail(tooLarge());
        return true;
    }

    // After a failure the element is dropped; otherwise it goes into the current segment and marks
    // it as drawn.
    void draw(const QString &element)
    {
        if (!grow(element.size()))
            return;
        m_segments.last().body += element;
        m_segments.last().drawn = true;
    }

    void open(const QString &transform, const QString &rest = QString())
    {
        // The transform and the rest (an opacity) are remembered so that newSegment can reopen the
        // same stack in the next segment.
        m_segments.last().body += u"<g " % transform % rest % u">\n";
        m_open.append({transform, rest});
    }

    void close()
    {
        m_segments.last().body += u"</g>\n";
        m_open.removeLast();
    }

    // Closes every open group in the current segment, starts a new one carrying a copy of the
    // clips now in force, and reopens the same groups, so what follows keeps its coordinates and
    // opacity. It must run after m_clips changes, since the copy is taken here.
    void newSegment()
    {
        for (qsizetype i = 0; i < m_open.size(); ++i)
            m_segments.last().body += u"</g>\n";
        m_segments.append({QString(), m_clips, false});
        for (const OpenGroup &g : std::as_const(m_open))
            m_segments.last().body += u"<g " % g.transform % g.rest % u">\n";
    }

    // Each clip starts a segment when pushed and another when its siblings end, hence half of
    // kMaxLayers in the message. The mask reopens only the groups' transforms, not their opacity,
    // and fills in black, so it marks just the area in drawing coordinates.
    bool pushClip(const QString &d)
    {
        if (m_segments.size() > QVVectorDrawable::kMaxLayers)
            return fail(QStringLiteral("the vector has more than %1 clip paths").arg(QVVectorDrawable::kMaxLayers / 2));
        QString mask;
        for (const OpenGroup &g : std::as_const(m_open))
            mask += u"<g " % g.transform % u">\n";
        mask += u"<path d=\"" % d % u"\" fill=\"#000000\"/>\n";
        for (qsizetype i = 0; i < m_open.size(); ++i)
            mask += u"</g>\n";
        if (!grow(mask.size()))
            return false;
        m_clips.append(mask);
        newSegment();
        return true;
    }

    void popClips(int count)
    {
        // The clips were appended in order and nested calls drop theirs before returning, so the
        // last `count` entries are exactly those opened by the caller's level.
        m_clips.resize(m_clips.size() - count);
        newSegment();
    }

    // ---- vectors ----------------------------------------------------------------------------

    bool vector(const QVBinaryXml &xml, int index, const QRectF &box)
    {
        // Out-of-range or missing viewports (the 0 fallback) fail; written negated so no value
        // slips through the comparisons.
        const Element &e = xml.elements().at(index);
        const double vw = value(e, kViewportWidth, u"viewportWidth", 0);
        const double vh = value(e, kViewportHeight, u"viewportHeight", 0);
        if (!(vw >= QVVectorDrawable::kMinViewport && vh >= QVVectorDrawable::kMinViewport
              && vw <= QVVectorDrawable::kMaxViewport && vh <= QVVectorDrawable::kMaxViewport))
            return fail(QStringLiteral("%1: the vector's viewport %2 x %3 is out of bounds").arg(m_file, num(vw), num(vh)));
        // Group opacity for the whole vector, clamped to [0, 1].
        const double alpha = qBound(0.0, value(e, kAlpha, u"alpha", 1), 1.0);
        // A tint (in its usual mode, source-in) paints everything the vector draws in its
        // colour, each part keeping its own alpha.
        const std::optional<Paint> outerTint = m_tint;
        // A nested vector starts untinted; the scope guard puts the outer tint back on every
        // return, failures included.
        m_tint.reset();
        if (attr(e, kTint, u"tint")) {
            const Paint tint = paint(e, kTint, u"tint");
            // Only a plain colour can tint; a gradient tint (a "url(#gN)" value) is noted and left
            // out.
            if (!tint.none && tint.value.startsWith(u'#'))
                m_tint = tint;
            else if (!tint.none)
                note(QStringLiteral("a gradient tint is left out"));
        }
        const auto restoreTint = qScopeGuard([this, outerTint] { m_tint = outerTint; });
        // Maps the viewport onto the box: a 24-wide viewport in a 108-wide box at 0 gives
        // translate(0 0) scale(4.5 ...).
        const QString transform = u"transform=\"translate(" % num(box.x()) % u' ' % num(box.y()) % u") scale("
            % num(box.width() / vw) % u' ' % num(box.height() / vh) % u")\"";
        // The opacity attribute is written only below 1, and is carried into reopened groups by
        // newSegment.
        open(transform, alpha < 1 ? QString(u" opacity=\"" % num(alpha) % u'"') : QString());
        // On failure the group is left open; the error then stops everything, so the unbalanced
        // body is never emitted.
        if (!vectorChildren(xml, index, 0))
            return false;
        close();
        return true;
    }

    bool vectorChildren(const QVBinaryXml &xml, int index, int depth)
    {
        // Clips are popped at the end of this level, before group() closes its own <g>, so a clip
        // never reaches past its parent's children.
        if (depth > QVVectorDrawable::kMaxGroupDepth)
            return fail(QStringLiteral("the vector's groups nest deeper than %1").arg(QVVectorDrawable::kMaxGroupDepth));
        // A clip path clips the siblings that follow it; the groups it opens close with
        // the parent's.
        int openClips = 0;
        for (int child : xml.elements().at(index).children) {
            const Element &e = xml.elements().at(child);
            if (!countElement())
                return false;
            if (e.name == u"path") {
                if (!path(e))
                    return false;
            } else if (e.name == u"group") {
                if (!group(xml, child, depth))
                    return false;
            } else if (e.name == u"clip-path") {
                const QString d = pathData(e);
                if (d.isNull())
                    return false;
                if (!pushClip(d))
                    return false;
                ++openClips;
            }
            // Anything else (an animation's target, say) draws nothing.
        }
        if (openClips)
            popClips(openClips);
        return true;
    }

    bool group(const QVBinaryXml &xml, int index, int depth)
    {
        const Element &e = xml.elements().at(index);
        // Any attribute that is non-finite sets the error, caught before the group is opened.
        const double px = value(e, kPivotX, u"pivotX", 0), py = value(e, kPivotY, u"pivotY", 0);
        const double sx = value(e, kScaleX, u"scaleX", 1), sy = value(e, kScaleY, u"scaleY", 1);
        const double rot = value(e, kRotation, u"rotation", 0);
        const double tx = value(e, kTranslateX, u"translateX", 0), ty = value(e, kTranslateY, u"translateY", 0);
        if (!m_error.isNull())
            return false;
        // The platform's order: about the pivot, scale, then rotate, then translate.
        open(u"transform=\"translate(" % num(tx + px) % u' ' % num(ty + py) % u") rotate(" % num(rot) % u") scale("
             % num(sx) % u' ' % num(sy) % u") translate(" % num(-px) % u' ' % num(-py) % u")\"");
        if (!vectorChildren(xml, index, depth + 1))
            return false;
        close();
        return true;
    }

    // Three outcomes: the empty non-null string when there is no pathData (draw nothing), the null
    // string after fail(), or the rewritten data.
    QString pathData(const Element &e)
    {
        const Attribute *a = attr(e, kPathData, u"pathData");
        if (!a)
            return QStringLiteral("");
        const std::optional<QVResValue> v = resolve(a->value);
        if (!v || !v->isString()) {
            fail(QStringLiteral("android:pathData is no text"));
            return QString();
        }
        if (v->string.size() > QVVectorDrawable::kMaxPathData) {
            fail(QStringLiteral("a path's data is longer than %1 characters").arg(QVVectorDrawable::kMaxPathData));
            return QString();
        }
        // Icons repeat path data (and a hostile one thousands of times): each is checked once.
        QString d = m_paths.value(v->string);
        if (d.isNull()) {
            d = QVVectorDrawable::svgPathData(v->string);
            if (m_paths.size() < 4096 && !d.isNull())
                m_paths.insert(v->string, d);
        }
        if (d.isNull())
            fail(QStringLiteral("%1: the path data of line %2 is not valid").arg(m_file).arg(e.line));
        return d;
    }

    bool path(const Element &e)
    {
        const QString d = pathData(e);
        if (d.isNull())
            return false;
        if (d.isEmpty())
            return true;
        Paint fill = paint(e, kFillColor, u"fillColor");
        Paint stroke = paint(e, kStrokeColor, u"strokeColor");
        // fillAlpha and strokeAlpha multiply the colour's own alpha below; both are clamped to [0,
        // 1].
        const double fillAlpha = qBound(0.0, value(e, kFillAlpha, u"fillAlpha", 1), 1.0);
        const double strokeAlpha = qBound(0.0, value(e, kStrokeAlpha, u"strokeAlpha", 1), 1.0);
        const double strokeWidth = value(e, kStrokeWidth, u"strokeWidth", 0);
        if (!m_error.isNull())
            return false;
        // A tint replaces the colour, gradients included, and multiplies opacities: a fill of
        // #ff0000 at 0.5 under an opaque #00ff00 tint becomes #00ff00 at 0.5, then times
        // fillAlpha.
        for (Paint *p : {&fill, &stroke}) {
            if (m_tint && !p->none) {
                p->value = m_tint->value;
                p->opacity *= m_tint->opacity;
            }
        }
        QString out = u"<path d=\"" % d % u'"';
        if (fill.none) {
            out += u" fill=\"none\"";
        } else {
            out += u" fill=\"" % fill.value % u"\" fill-opacity=\"" % num(fill.opacity * fillAlpha) % u'"';
            // fillType 1 selects even-odd; anything else leaves SVG's default non-zero rule.
            if (value(e, kFillType, u"fillType", 0) == 1)
                out += u" fill-rule=\"evenodd\"";
        }
        if (!stroke.none && strokeWidth > 0) {
            // Out-of-range cap or join values fall back to the first entry, butt or miter.
            static const char16_t *const caps[] = {u"butt", u"round", u"square"};
            static const char16_t *const joins[] = {u"miter", u"round", u"bevel"};
            const int cap = integer(e, kStrokeLineCap, u"strokeLineCap", 0);
            const int join = integer(e, kStrokeLineJoin, u"strokeLineJoin", 0);
            // The miter limit defaults to 4 and is clamped to [1, 1000].
            out += u" stroke=\"" % stroke.value % u"\" stroke-opacity=\"" % num(stroke.opacity * strokeAlpha)
                % u"\" stroke-width=\"" % num(strokeWidth) % u"\" stroke-linecap=\""
                % QStringView(caps[cap >= 0 && cap < 3 ? cap : 0]) % u"\" stroke-linejoin=\""
                % QStringView(joins[join >= 0 && join < 3 ? join : 0]) % u"\" stroke-miterlimit=\""
                % num(qBound(1.0, value(e, kStrokeMiterLimit, u"strokeMiterLimit", 4), 1000.0)) % u'"';
        }
        draw(out % u"/>\n");
        return m_error.isNull();
    }

    // ---- colours and gradients --------------------------------------------------------------

    Paint paint(const Element &e, quint32 id, QStringView name)
    {
        // Theme attributes cannot be resolved without a theme, so they are noted and not drawn. A
        // colour gives its hex and alpha; text ending in ".xml" names a colour file; any other
        // value paints nothing without a note.
        const Attribute *a = attr(e, id, name);
        if (!a)
            return {};
        if (a->value.type == QVResValue::Attribute || a->value.type == QVResValue::DynamicAttribute) {
            note(QStringLiteral("a theme colour is left out"));
            return {};
        }
        const std::optional<QVResValue> v = resolve(a->value);
        if (!v) {
            note(QStringLiteral("a colour missing from the resource table is left out"));
            return {};
        }
        if (v->isColor())
            return {false, rgb(v->toArgb()), alphaOf(v->toArgb())};
        if (v->isString() && v->string.endsWith(u".xml"))
            return colourFile(v->string);
        return {};
    }

    Paint colourFile(const QString &name)
    {
        // Has its own counter, but readXml also counts the file against kMaxFiles, so a colour
        // file uses up both allowances.
        if (++m_colourFiles > QVVectorDrawable::kMaxFiles) {
            fail(QStringLiteral("the drawable reads more than %1 colour files").arg(QVVectorDrawable::kMaxFiles));
            return {};
        }
        std::optional<QVBinaryXml> xml = readXml(name);
        if (!xml)
            return {};
        const Element &root = *xml->root();
        // A gradient file has no box: its coordinates are the vector's own.
        if (root.name == u"gradient")
            return gradient(*xml);
        if (root.name == u"selector") {
            // The item a plain state picks: the first without state conditions.
            for (int child : root.children) {
                const Element &item = xml->elements().at(child);
                bool stateless = true;
                for (const Attribute &a : item.attributes)
                    stateless = stateless && !a.name.startsWith(u"state_");
                if (!stateless)
                    continue;
                const Attribute *c = attr(item, kColor, u"color");
                const std::optional<QVResValue> v = c ? resolve(c->value) : std::nullopt;
                if (!v || !v->isColor())
                    break;
                // The item's alpha multiplies the colour's: a colour with alpha 0x80 and alpha 0.5
                // gives about 0.25.
                const double alpha = qBound(0.0, value(item, kAlpha, u"alpha", 1), 1.0);
                return {false, rgb(v->toArgb()), alphaOf(v->toArgb()) * alpha};
            }
            note(QStringLiteral("a colour state list without a plain colour is left out"));
            return {};
        }
        // Any other root element, such as a drawable given where a colour is expected, stops the
        // conversion.
        fail(QStringLiteral("%1: a <%2> is no colour").arg(name, root.name.left(64)));
        return {};
    }

    std::optional<quint32> colour(const Element &e, quint32 id, QStringView name)
    {
        const Attribute *a = attr(e, id, name);
        // Gives nothing for an absent attribute, an unresolved reference or a value that is no
        // colour.
        const std::optional<QVResValue> v = a ? resolve(a->value) : std::nullopt;
        if (!v || !v->isColor())
            return std::nullopt;
        return v->toArgb();
    }

    // A gradient in the vector's coordinates, or, for a shape, laid over `box` by its
    // angle and its centre as fractions of the box.
    Paint gradient(const QVBinaryXml &xml, int index = 0, const QRectF *box = nullptr)
    {
        // Stops come from <item> children; items without a colour are skipped, and offsets are
        // clamped to [0, 1]. More than 256 stops fails.
        const Element &g = xml.elements().at(index);
        QList<QPair<double, quint32>> stops;
        for (int child : g.children) {
            const Element &item = xml.elements().at(child);
            if (item.name != u"item")
                continue;
            const std::optional<quint32> c = colour(item, kColor, u"color");
            if (c)
                stops.append({qBound(0.0, value(item, kOffset, u"offset", 0), 1.0), *c});
            if (stops.size() > 256) {
                fail(QStringLiteral("a gradient has more than 256 stops"));
                return {};
            }
        }
        // Without items, the start and end colours are used, a missing one as 0 (transparent
        // black), with the centre colour at 0.5 when present.
        if (stops.isEmpty()) {
            const std::optional<quint32> start = colour(g, kStartColor, u"startColor");
            const std::optional<quint32> center = colour(g, kCenterColor, u"centerColor");
            const std::optional<quint32> end = colour(g, kEndColor, u"endColor");
            stops.append({0, start.value_or(0)});
            if (center)
                stops.append({0.5, *center});
            stops.append({1, end.value_or(0)});
        }
        const int type = integer(g, kType, u"type", 0);
        const int tile = integer(g, kTileMode, u"tileMode", 0);
        if (!m_error.isNull())
            return {};
        // Type 1 is radial and type 2 sweep; anything else is drawn linear.
        if (type == 2) {
            // SVG has no sweep gradient: the colours' mean stands in for it.
            double a = 0, r = 0, gr = 0, b = 0;
            for (const auto &s : stops) {
                a += s.second >> 24;
                r += (s.second >> 16) & 0xff;
                gr += (s.second >> 8) & 0xff;
                b += s.second & 0xff;
            }
            const double n = stops.size();
            // The channels are averaged and truncated: stops 0xffff0000 and 0xff0000ff give alpha
            // 255, red 127, green 0 and blue 127, that is #7f007f fully opaque.
            const quint32 mean = (quint32(a / n) << 24) | (quint32(r / n) << 16) | (quint32(gr / n) << 8) | quint32(b / n);
            note(QStringLiteral("a sweep gradient is drawn as its mean colour"));
            return {false, rgb(mean), alphaOf(mean)};
        }
        // Ids count up per conversion (g1, g2, …), so every definition in the shared <defs> block
        // is unique.
        const QString id = QStringLiteral("g%1").arg(++m_ids);
        // tileMode 1 repeats, 2 reflects, and anything else pads with the end colours.
        const char16_t *spread = tile == 1 ? u"repeat" : tile == 2 ? u"reflect" : u"pad";
        QString def;
        // Where it runs: from (x1, y1) to (x2, y2), or about (cx, cy) out to r.
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, cx = 0, cy = 0, r = 0;
        if (box) {
            const double w = box->width(), h = box->height();
            // Centre fractions default to 0.5, the middle of the box. The radius is a fraction of
            // the shorter side or a dimension, and defaults to half the shorter side.
            cx = box->x() + qBound(0.0, value(g, kCenterX, u"centerX", 0.5), 1.0) * w;
            cy = box->y() + qBound(0.0, value(g, kCenterY, u"centerY", 0.5), 1.0) * h;
            r = extentValue(g, kGradientRadius, u"gradientRadius", qMin(w, h), qMin(w, h) / 2);
            // The angle turns counter-clockwise from left to right, in steps of 45 degrees.
            const int angle = (integer(g, kAngle, u"angle", 0) % 360 + 360) % 360 / 45 * 45;
            const double rad = qDegreesToRadians(double(angle));
            // dy is negated because SVG's y runs down: angle 0 runs from the left edge's middle to
            // the right's, and angle 90 from the bottom edge's middle to the top's.
            const double dx = std::cos(rad) / 2, dy = -std::sin(rad) / 2;
            const double ox = box->center().x(), oy = box->center().y();
            x1 = ox - dx * w;
            y1 = oy - dy * h;
            x2 = ox + dx * w;
            y2 = oy + dy * h;
        } else {
            // Taken as they stand; with userSpaceOnUse SVG reads them in the coordinate system of
            // the referencing element, which is the viewport under its groups' transforms.
            cx = value(g, kCenterX, u"centerX", 0);
            cy = value(g, kCenterY, u"centerY", 0);
            r = value(g, kGradientRadius, u"gradientRadius", 0);
            x1 = value(g, kStartX, u"startX", 0);
            y1 = value(g, kStartY, u"startY", 0);
            x2 = value(g, kEndX, u"endX", 0);
            y2 = value(g, kEndY, u"endY", 0);
        }
        if (type == 1) {
            // The focus is put on the centre, and a negative radius is clamped to 0.
            def = u"<radialGradient id=\"" % id % u"\" gradientUnits=\"userSpaceOnUse\" cx=\"" % num(cx) % u"\" cy=\""
                % num(cy) % u"\" fx=\"" % num(cx) % u"\" fy=\"" % num(cy) % u"\" r=\"" % num(qMax(r, 0.0))
                % u"\" spreadMethod=\"" % QStringView(spread) % u"\">\n";
        } else {
            def = u"<linearGradient id=\"" % id % u"\" gradientUnits=\"userSpaceOnUse\" x1=\"" % num(x1)
                % u"\" y1=\"" % num(y1) % u"\" x2=\"" % num(x2) % u"\" y2=\"" % num(y2) % u"\" spreadMethod=\""
                % QStringView(spread) % u"\">\n";
        }
        if (!m_error.isNull())
            return {};
        for (const auto &s : stops)
            def += u"<stop offset=\"" % num(s.first) % u"\" stop-color=\"" % rgb(s.second) % u"\" stop-opacity=\""
                % num(alphaOf(s.second)) % u"\"/>\n";
        def += type == 1 ? QStringLiteral("</radialGradient>\n") : QStringLiteral("</linearGradient>\n");
        // The definition is counted against the SVG bound before being kept; the paint's opacity
        // is 1, as the stops carry their own alpha.
        if (!grow(def.size()))
            return {};
        m_defs += def;
        return {false, u"url(#" % id % u')', 1};
    }

    // Held by reference: the callback must outlive the Converter, which fromFiles ensures by using
    // it within one expression.
    const QVVectorDrawable::ReadFile &m_read;
    QVResourceTable m_table;
    bool m_hasTable = false;
    QVResourceTable::Config m_device;
    // Qt's SVG reader ignores clip paths: the drawing is cut into layers where a clip
    // starts or ends, each drawn with the clip shapes it lies in as masks.
    struct Segment
    {
        // The SVG elements of this layer, with group tags balanced around any segment boundary.
        QString body;
        QStringList clips; // SVG bodies of the masks, in the drawing's coordinates
        bool drawn = false;
    };
    struct OpenGroup
    {
        QString transform;
        QString rest;
    };
    // Starts with one empty segment, so draw(), open() and close() can always use last().
    QList<Segment> m_segments{Segment{}};
    // The groups open at this moment, outermost first; newSegment and pushClip replay them.
    QList<OpenGroup> m_open;
    // The masks in force now; each new segment takes a copy.
    QStringList m_clips;
    QString m_defs;
    QString m_error;
    QStringList m_notes;
    QString m_file; // the last one read, named in reasons
    std::optional<Paint> m_tint; // of the vector being drawn
    int m_elements = 0;
    qint64 m_bytes = 0; // of SVG text so far
    // Caps repeated work: identical path data is validated and rewritten once.
    QHash<QString, QString> m_paths; // path data as read, as written
    int m_files = 0;
    int m_colourFiles = 0;
    int m_ids = 0;
};

} // namespace

// Serves each read from the archive, capped at maxSize; a missing entry or a failed read returns a
// null array with a reason, which readMember passes on.
QVVectorDrawable::Result QVVectorDrawable::fromApk(QVZipArchive &apk, const QString &member)
{
    return fromFiles(
        [&apk](const QString &name, qint64 maxSize, QString *error) {
            const QVZipArchive::Entry *entry = apk.find(name);
            if (!entry) {
                *error = QStringLiteral("%1 is not in the archive").arg(name.left(200));
                return QByteArray();
            }
            const QByteArray bytes = apk.read(*entry, maxSize);
            if (bytes.isNull())
                *error = QStringLiteral("%1 cannot be read: %2").arg(name, apk.error());
            return bytes;
        },
        member);
}

QVVectorDrawable::Result QVVectorDrawable::fromFiles(const ReadFile &read, const QString &member)
{
    return Converter(read).run(member);
}

// If the archive cannot be opened, the result carries only the archive's error: no size, layers or
// notes.
QVVectorDrawable::Result QVVectorDrawable::fromApk(const QString &apkPath, const QString &member)
{
    QVZipArchive apk;
    if (!apk.open(apkPath)) {
        Result r;
        r.error = apk.error();
        return r;
    }
    return fromApk(apk, member);
}

// Validates Android path data and rewrites it with single spaces and numbers printed by num, so
// "M1,2L3 4z" becomes "M 1 2 L 3 4 z". Any malformed token, a first command other than m or M, or
// a command with the wrong number of arguments gives the null string.
QString QVVectorDrawable::svgPathData(QStringView d)
{
    // Arguments each command takes, repeated as often as the data goes on.
    auto arity = [](QChar c) -> int {
        switch (c.toLower().unicode()) {
        case 'z':
            return 0;
        case 'h':
        case 'v':
            return 1;
        case 'm':
        case 'l':
        case 't':
            return 2;
        case 's':
        case 'q':
            return 4;
        case 'c':
            return 6;
        case 'a':
            return 7;
        default:
            return -1;
        }
    };
    QString out;
    out.reserve(d.size() + 16);
    QChar command;
    int args = 0;
    // A command is complete when z has no arguments or another has a positive multiple of its
    // arity: "L1 2 3" has three and fails, "L1 2 3 4" passes as an implied repeat.
    auto commandDone = [&]() {
        if (command.isNull())
            return true;
        const int n = arity(command);
        return n == 0 ? args == 0 : (args > 0 && args % n == 0);
    };
    qsizetype i = 0;
    const qsizetype size = d.size();
    while (i < size) {
        const QChar c = d.at(i);
        if (c == u' ' || c == u',' || c == u'\t' || c == u'\n' || c == u'\r') {
            ++i;
            continue;
        }
        // Any letter outside the table, such as a stray e, falls to the number parser and fails
        // there for lack of digits.
        if (arity(c) >= 0) {
            // A new command must follow a complete one, and the very first must be a move.
            if (!commandDone() || (command.isNull() && c.toLower() != u'm'))
                return QString();
            command = c;
            args = 0;
            out += c;
            out += u' ';
            ++i;
            continue;
        }
        // A number: sign, digits with at most one point, an optional exponent.
        const qsizetype start = i;
        if (c == u'-' || c == u'+')
            ++i;
        qsizetype digits = 0;
        while (i < size && d.at(i).isDigit() && d.at(i).unicode() < 128) {
            ++i;
            ++digits;
        }
        if (i < size && d.at(i) == u'.') {
            ++i;
            while (i < size && d.at(i).isDigit() && d.at(i).unicode() < 128) {
                ++i;
                ++digits;
            }
        }
        // A lone sign or point has no digits and ends the parse.
        if (digits == 0)
            return QString();
        // An e or E must be followed by at least one digit, after an optional sign; otherwise the
        // data is invalid.
        if (i < size && (d.at(i) == u'e' || d.at(i) == u'E')) {
            qsizetype j = i + 1;
            if (j < size && (d.at(j) == u'-' || d.at(j) == u'+'))
                ++j;
            qsizetype expDigits = 0;
            while (j < size && d.at(j).isDigit() && d.at(j).unicode() < 128) {
                ++j;
                ++expDigits;
            }
            if (expDigits == 0)
                return QString();
            i = j;
        }
        bool ok = false;
        const double v = d.mid(start, i - start).toDouble(&ok);
        // A number before any command or after z is refused, as are values beyond a double's
        // range.
        if (!ok || !std::isfinite(v) || command.isNull() || arity(command) == 0)
            return QString();
        out += num(v);
        out += u' ';
        ++args;
    }
    if (!commandDone())
        return QString();
    // trimmed() removes the space left after the last token.
    return out.trimmed();
}
