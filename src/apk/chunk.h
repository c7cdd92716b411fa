#pragma once

#include <QByteArray>
#include <QtGlobal>

// Little-endian reads and the chunk header every binary resource format starts with.
// Callers check ranges with fits() first; the readers return 0 past the end anyway.
namespace QVChunk {

enum Type : quint16 {
    StringPool = 0x0001,
    Table = 0x0002,
    Xml = 0x0003,
    XmlStartNamespace = 0x0100,
    XmlEndNamespace = 0x0101,
    XmlStartElement = 0x0102,
    XmlEndElement = 0x0103,
    XmlCData = 0x0104,
    XmlResourceMap = 0x0180,
    TablePackage = 0x0200,
    TableType = 0x0201,
    TableTypeSpec = 0x0202,
    TableLibrary = 0x0203,
};

inline bool fits(const QByteArray &b, qint64 at, qint64 length)
{
    return at >= 0 && length >= 0 && at <= b.size() && length <= b.size() - at;
}
inline quint8 u8(const QByteArray &b, qint64 at)
{
    return fits(b, at, 1) ? quint8(b[at]) : 0;
}
inline quint16 u16(const QByteArray &b, qint64 at)
{
    return fits(b, at, 2) ? quint16(quint8(b[at]) | quint8(b[at + 1]) << 8) : 0;
}
inline quint32 u32(const QByteArray &b, qint64 at)
{
    return fits(b, at, 4) ? quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16 : 0;
}

struct Header
{
    quint16 type = 0;
    quint16 headerSize = 0;
    quint32 size = 0;
    // A header that lies within [at, end) and whose chunk does too.
    bool read(const QByteArray &b, qint64 at, qint64 end)
    {
        if (!fits(b, at, 8) || at + 8 > end)
            return false;
        type = u16(b, at);
        headerSize = u16(b, at + 2);
        size = u32(b, at + 4);
        return headerSize >= 8 && size >= headerSize && qint64(size) <= end - at;
    }
};

} // namespace QVChunk
