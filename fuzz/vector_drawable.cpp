// Any bytes as a drawable and its resource table: pieces split at a marker, the first the
// drawable, the second resources.arsc, the rest the files it names (picked by a hash of the
// name), through the whole conversion to SVG text. Path data alone as well.
#include "apk/vector_drawable.h"

#include <QHash>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)QVVectorDrawable::svgPathData(QString::fromLatin1(bytes.left(4096)));

    // A marker that binary XML and tables hardly hold by chance.
    static const QByteArray marker("\n--piece--\n");
    QList<QByteArray> pieces;
    for (qsizetype from = 0;;) {
        const qsizetype at = bytes.indexOf(marker, from);
        pieces.append(bytes.mid(from, at < 0 ? -1 : at - from));
        if (at < 0 || pieces.size() == 64)
            break;
        from = at + marker.size();
    }
    const QVVectorDrawable::ReadFile read = [&pieces](const QString &name, qint64 maxSize, QString *error) {
        qsizetype at = -1;
        if (name == u"res/drawable/d.xml")
            at = 0;
        else if (name == u"resources.arsc")
            at = 1;
        else if (pieces.size() > 2)
            at = 2 + qsizetype(qHash(name) % size_t(pieces.size() - 2));
        if (at < 0 || at >= pieces.size() || pieces.at(at).size() > maxSize) {
            *error = QStringLiteral("no such file");
            return QByteArray();
        }
        return pieces.at(at);
    };
    const QVVectorDrawable::Result r = QVVectorDrawable::fromFiles(read, QStringLiteral("res/drawable/d.xml"));
    for (const QVVectorDrawable::Layer &layer : r.layers)
        (void)layer.svg.size();
    return 0;
}
