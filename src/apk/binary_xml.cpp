/*
 * Reads a compiled XML document in one forward pass over its chunks into a flat element list. The
 * string pool must come before any node, and the resource map gives each attribute name index its
 * compiled id. Start-namespace nodes are queued and attached to the next element. A stack of open
 * element indices sets each element's parent, depth and children, and end nodes pop it. Every
 * failure goes through fail, so a refused document leaves no elements behind.
 */
#include "apk/binary_xml.h"

#include "apk/chunk.h"
#include "apk/string_pool.h"

using namespace QVChunk;

namespace {

// String index that means "no string"; poolString turns it into an empty string.
constexpr quint32 kNoIndex = 0xffffffffu;
constexpr qint64 kNodeHeader = 16; // chunk header, line number, comment
constexpr qint64 kAttributeSize = 20;

// Gives an empty, non-null string for no index or for any index the pool returns null for, so
// names and namespace URIs are never null.
QString poolString(const QVStringPool &pool, quint32 index)
{
    if (index == kNoIndex)
        return QStringLiteral("");
    const QString s = pool.at(index);
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

// All attributes are searched by id before any by name, so an id match wins even over an earlier
// named one. An id of 0 never matches, and the name fallback only considers attributes that have
// no id.
const QVBinaryXml::Attribute *QVBinaryXml::Element::attribute(quint32 resourceId, QStringView androidName) const
{
    for (const Attribute &a : attributes) {
        if (resourceId != 0 && a.resourceId == resourceId)
            return &a;
    }
    if (androidName.isEmpty())
        return nullptr;
    for (const Attribute &a : attributes) {
        if (a.resourceId == 0 && a.name == androidName && a.namespaceUri == kAndroidNamespace)
            return &a;
    }
    return nullptr;
}

const QVBinaryXml::Attribute *QVBinaryXml::Element::attribute(QStringView namespaceUri, QStringView name) const
{
    for (const Attribute &a : attributes) {
        if (a.name == name && a.namespaceUri == namespaceUri)
            return &a;
    }
    return nullptr;
}

// Clears the elements so root() is null after a failure, and returns false so callers can write
// "return fail(...)".
bool QVBinaryXml::fail(const QString &reason)
{
    m_elements.clear();
    m_error = reason;
    return false;
}

bool QVBinaryXml::parse(const QByteArray &data)
{
    m_elements.clear();
    m_error.clear();

    Header doc;
    // The document header's own size, not data.size(), bounds the chunk walk below, so bytes after
    // it are ignored.
    if (!doc.read(data, 0, data.size()) || doc.type != Xml)
        return fail(QStringLiteral("not a binary XML document"));

    QVStringPool pool;
    bool havePool = false;
    QList<quint32> resourceMap;
    QList<Namespace> pendingNamespaces;
    QList<int> open; // indices of the elements not yet closed
    bool rootClosed = false;
    // Attributes cost far more in memory than their 20 bytes on file; the document's size
    // bounds how many there can be, this bounds what they may cost.
    qint64 attributeBudget = qint64(data.size()) / kAttributeSize + 16;

    const qint64 end = doc.size;
    for (qint64 at = doc.headerSize; at < end;) {
        Header h;
        if (!h.read(data, at, end))
            return fail(QStringLiteral("chunk at offset %1 runs past the document").arg(at));
        const qint64 ext = at + h.headerSize; // where the node's extension starts

        switch (h.type) {
        case StringPool:
            if (havePool)
                return fail(QStringLiteral("a second string pool at offset %1").arg(at));
            if (!pool.parse(data, at))
                return fail(pool.error());
            havePool = true;
            break;
        case XmlResourceMap: {
            // Each 4-byte entry is the id for the pool string of the same index; used when
            // attributes are read.
            const qint64 n = (h.size - h.headerSize) / 4;
            resourceMap.reserve(n);
            for (qint64 i = 0; i < n; ++i)
                resourceMap.append(u32(data, ext + 4 * i));
            break;
        }
        case XmlStartNamespace:
        case XmlEndNamespace:
        case XmlStartElement:
        case XmlEndElement:
        case XmlCData: {
            if (!havePool)
                return fail(QStringLiteral("an XML node before the string pool"));
            // A node header holds the 8-byte chunk header, then the line number at +8 and a
            // comment index at +12.
            if (h.headerSize < kNodeHeader)
                return fail(QStringLiteral("XML node header at offset %1 is too short").arg(at));
            const quint32 line = u32(data, at + 8);
            if (h.type == XmlStartNamespace) {
                // The extension holds a prefix index and a URI index, 4 bytes each.
                if (!fits(data, ext, 8) || ext + 8 > at + h.size)
                    return fail(QStringLiteral("namespace node at offset %1 is truncated").arg(at));
                pendingNamespaces.append({poolString(pool, u32(data, ext)), poolString(pool, u32(data, ext + 4))});
            } else if (h.type == XmlStartElement) {
                // The element extension is 20 bytes: namespace, name, and then the attribute
                // start, size and count at +8, +10 and +12.
                if (ext + 20 > at + h.size)
                    return fail(QStringLiteral("element at offset %1 is truncated").arg(at));
                if (rootClosed)
                    return fail(QStringLiteral("a second root element at offset %1").arg(at));
                if (open.size() >= kMaxDepth)
                    return fail(QStringLiteral("elements nest deeper than %1").arg(kMaxDepth));
                Element e;
                e.namespaceUri = poolString(pool, u32(data, ext));
                e.name = poolString(pool, u32(data, ext + 4));
                const quint16 attrStart = u16(data, ext + 8);
                const quint16 attrSize = u16(data, ext + 10);
                const quint16 attrCount = u16(data, ext + 12);
                const qint64 first = ext + attrStart;
                // attrSize is a stride and may exceed 20. For example, start 20, size 20 and count
                // 3 run from ext+20 to ext+80, which must stay inside the chunk.
                if (attrCount > 0 && attrSize < kAttributeSize)
                    return fail(QStringLiteral("element at offset %1 has attributes of %2 bytes").arg(at).arg(attrSize));
                if (first + qint64(attrCount) * attrSize > at + h.size)
                    return fail(QStringLiteral("attributes of the element at offset %1 run past it").arg(at));
                // Shared across all elements. A 1000-byte document allows 1000/20+16 = 66
                // attributes in total.
                attributeBudget -= attrCount;
                if (attributeBudget < 0)
                    return fail(QStringLiteral("more attributes than the document can hold"));
                e.attributes.reserve(attrCount);
                for (quint16 i = 0; i < attrCount; ++i) {
                    const qint64 a = first + qint64(i) * attrSize;
                    Attribute attr;
                    attr.namespaceUri = poolString(pool, u32(data, a));
                    const quint32 nameIndex = u32(data, a + 4);
                    attr.name = poolString(pool, nameIndex);
                    // Names past the end of the resource map keep an id of 0, so only the name
                    // lookup can find them.
                    if (nameIndex < quint32(resourceMap.size()))
                        attr.resourceId = resourceMap.at(nameIndex);
                    const quint32 raw = u32(data, a + 8);
                    if (raw != kNoIndex)
                        attr.rawValue = poolString(pool, raw);
                    // The value's type byte sits at +15 and its data at +16 of the 20-byte
                    // attribute record.
                    attr.value.type = u8(data, a + 15);
                    attr.value.data = u32(data, a + 16);
                    if (attr.value.type == QVResValue::String)
                        attr.value.string = poolString(pool, attr.value.data);
                    e.attributes.append(std::move(attr));
                }
                // Namespaces declared since the previous element belong to this one.
                e.namespaces = std::move(pendingNamespaces);
                pendingNamespaces.clear();
                e.line = line;
                e.depth = int(open.size());
                // The index is taken before the append, so the parent's children list refers to
                // the slot this element is about to fill.
                const int index = int(m_elements.size());
                if (!open.isEmpty()) {
                    e.parent = open.constLast();
                    m_elements[e.parent].children.append(index);
                }
                m_elements.append(std::move(e));
                open.append(index);
            } else if (h.type == XmlEndElement) {
                if (open.isEmpty())
                    return fail(QStringLiteral("an element closes at offset %1 that never opened").arg(at));
                open.removeLast();
                // Once the stack empties, the root is closed and any later start element is
                // refused as a second root.
                rootClosed = open.isEmpty();
            } else if (h.type == XmlCData) {
                if (ext + 4 > at + h.size)
                    return fail(QStringLiteral("character data at offset %1 is truncated").arg(at));
                // Character data outside every element is dropped.
                if (!open.isEmpty()) {
                    // Many nodes may name one long string: the text stays within the file's size.
                    QString &text = m_elements[open.constLast()].text;
                    const QString more = poolString(pool, u32(data, ext));
                    // For a 10,000-byte document, one element's text may reach at most 10,000
                    // characters.
                    if (text.size() + more.size() > data.size())
                        return fail(QStringLiteral("character data larger than the document"));
                    text += more;
                }
            }
            break;
        }
        default:
            // Unknown chunks are skipped, as the platform does.
            break;
        }
        at += h.size;
    }

    // A document with only pools, maps or namespaces is refused as well.
    if (m_elements.isEmpty())
        return fail(QStringLiteral("the document has no element"));
    if (!open.isEmpty())
        return fail(QStringLiteral("the document ends inside an element"));
    return true;
}
