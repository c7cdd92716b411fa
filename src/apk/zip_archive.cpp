#include "apk/zip_archive.h"

#include <QIODevice>

#include <zlib.h>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kZip64End = 0x06064b50;
// A directory larger than this is no APK anyone builds; refusing it bounds memory.
constexpr quint64 kMaxDirectory = 256ull * 1024 * 1024;

quint16 u16(const QByteArray &b, qsizetype at)
{
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}
quint32 u32(const QByteArray &b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}
quint64 u64(const QByteArray &b, qsizetype at)
{
    return quint64(u32(b, at)) | quint64(u32(b, at + 4)) << 32;
}

} // namespace

bool QVZipArchive::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool QVZipArchive::open(const QString &path)
{
    m_entries.clear();
    m_error.clear();
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(m_file.errorString());
    m_fileSize = m_file.size();
    return readDirectory();
}

QByteArray QVZipArchive::readRange(quint64 offset, quint64 length)
{
    if (offset > quint64(m_fileSize) || length > quint64(m_fileSize) - offset || length > kMaxDirectory)
        return QByteArray();
    if (!m_file.seek(qint64(offset)))
        return QByteArray();
    QByteArray bytes = m_file.read(qint64(length));
    return bytes.size() == qsizetype(length) ? bytes : QByteArray();
}

bool QVZipArchive::readDirectory()
{
    // The end record sits in the last 22 bytes plus a comment of at most 65535 bytes.
    const quint64 tailSize = quint64(qMin<qint64>(m_fileSize, 22 + 65535));
    const quint64 tailStart = quint64(m_fileSize) - tailSize;
    const QByteArray tail = readRange(tailStart, tailSize);
    if (tailSize < 22 || tail.isNull())
        return fail(QStringLiteral("not a zip archive (too short)"));
    qsizetype eocd = -1;
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (u32(tail, at) == kEndOfDirectory && at + 22 + u16(tail, at + 20) == tail.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0)
        return fail(QStringLiteral("not a zip archive (no end of central directory)"));

    quint64 count = u16(tail, eocd + 10);
    quint64 cdSize = u32(tail, eocd + 12);
    quint64 cdOffset = u32(tail, eocd + 16);
    const quint64 eocdPos = tailStart + quint64(eocd);
    if (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff) {
        const QByteArray locator = eocdPos >= 20 ? readRange(eocdPos - 20, 20) : QByteArray();
        if (locator.isNull() || u32(locator, 0) != kZip64Locator)
            return fail(QStringLiteral("broken zip64 archive (no locator)"));
        const QByteArray end64 = readRange(u64(locator, 8), 56);
        if (end64.isNull() || u32(end64, 0) != kZip64End)
            return fail(QStringLiteral("broken zip64 archive (no end record)"));
        count = u64(end64, 32);
        cdSize = u64(end64, 40);
        cdOffset = u64(end64, 48);
    }
    if (cdSize > kMaxDirectory || cdOffset > eocdPos || cdSize > eocdPos - cdOffset || count > cdSize / 46 + 1)
        return fail(QStringLiteral("broken zip archive (central directory out of bounds)"));
    const QByteArray cd = readRange(cdOffset, cdSize);
    if (cd.isNull())
        return fail(QStringLiteral("cannot read the central directory"));
    m_cdOffset = cdOffset;

    qsizetype at = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (at + 46 > cd.size() || u32(cd, at) != kCentralHeader)
            return fail(QStringLiteral("broken zip archive (entry %1 of the central directory)").arg(i + 1));
        Entry e;
        e.method = u16(cd, at + 10);
        e.crc = u32(cd, at + 16);
        e.compressedSize = u32(cd, at + 20);
        e.size = u32(cd, at + 24);
        const qsizetype nameLength = u16(cd, at + 28);
        const qsizetype extraLength = u16(cd, at + 30);
        const qsizetype commentLength = u16(cd, at + 32);
        e.localHeaderOffset = u32(cd, at + 42);
        const qsizetype next = at + 46 + nameLength + extraLength + commentLength;
        if (next > cd.size())
            return fail(QStringLiteral("broken zip archive (entry %1 runs past the directory)").arg(i + 1));
        e.name = QString::fromUtf8(cd.constData() + at + 46, nameLength);
        // Zip64 sizes and offsets replace the 32-bit fields that are all ones, in this order.
        qsizetype x = at + 46 + nameLength;
        const qsizetype extraEnd = x + extraLength;
        while (x + 4 <= extraEnd) {
            const quint16 id = u16(cd, x);
            const qsizetype length = u16(cd, x + 2);
            if (x + 4 + length > extraEnd)
                break;
            if (id == 0x0001) {
                qsizetype f = x + 4;
                for (quint64 *field : {&e.size, &e.compressedSize, &e.localHeaderOffset}) {
                    if (*field != 0xffffffff)
                        continue;
                    if (f + 8 > x + 4 + length)
                        return fail(QStringLiteral("broken zip64 field in entry %1").arg(i + 1));
                    *field = u64(cd, f);
                    f += 8;
                }
            }
            x += 4 + length;
        }
        m_entries.append(e);
        at = next;
    }
    return true;
}

const QVZipArchive::Entry *QVZipArchive::find(const QString &name) const
{
    for (const Entry &e : m_entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

qint64 QVZipArchive::dataOffset(const Entry &entry)
{
    const QByteArray header = readRange(entry.localHeaderOffset, 30);
    if (header.isNull() || u32(header, 0) != kLocalHeader)
        return -1;
    const quint64 offset = entry.localHeaderOffset + 30 + u16(header, 26) + u16(header, 28);
    if (offset > quint64(m_fileSize) || entry.compressedSize > quint64(m_fileSize) - offset)
        return -1;
    return qint64(offset);
}

template <typename Sink>
bool QVZipArchive::inflateMember(const Entry &entry, qint64 maxSize, Sink &&sink)
{
    if (entry.size > quint64(maxSize))
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(maxSize));
    if (entry.method != 0 && entry.method != 8)
        return fail(QStringLiteral("%1 uses compression method %2").arg(entry.name).arg(entry.method));
    const qint64 offset = dataOffset(entry);
    if (offset < 0 || !m_file.seek(offset))
        return fail(QStringLiteral("broken local header of %1").arg(entry.name));

    constexpr qint64 kChunk = 256 * 1024;
    quint64 remainingIn = entry.compressedSize;
    quint64 written = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto deliver = [&](const char *data, quint64 length) {
        // The recorded size may lie; the caller's bound holds whatever the data says.
        if (length > entry.size - written)
            return false;
        written += length;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(length));
        return sink(data, qint64(length));
    };

    if (entry.method == 0) {
        if (entry.compressedSize != entry.size)
            return fail(QStringLiteral("stored member %1 has two sizes").arg(entry.name));
        while (remainingIn > 0) {
            const QByteArray piece = m_file.read(qMin<qint64>(kChunk, qint64(remainingIn)));
            if (piece.isEmpty() || !deliver(piece.constData(), quint64(piece.size())))
                return fail(QStringLiteral("cannot read %1").arg(entry.name));
            remainingIn -= quint64(piece.size());
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return fail(QStringLiteral("cannot inflate %1").arg(entry.name));
        QByteArray out(kChunk, Qt::Uninitialized);
        QByteArray piece; // holds the input zlib reads from
        int rc = Z_OK;
        do {
            if (z.avail_in == 0 && remainingIn > 0) {
                piece = m_file.read(qMin<qint64>(kChunk, qint64(remainingIn)));
                if (piece.isEmpty())
                    break;
                remainingIn -= quint64(piece.size());
                z.next_in = reinterpret_cast<Bytef *>(piece.data());
                z.avail_in = uInt(piece.size());
            }
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR && z.avail_in == 0 && remainingIn == 0)
                break; // the data ends before the stream does
            if (rc != Z_OK && rc != Z_STREAM_END) {
                inflateEnd(&z);
                return fail(QStringLiteral("%1 does not inflate").arg(entry.name));
            }
            if (!deliver(out.constData(), quint64(out.size()) - z.avail_out)) {
                inflateEnd(&z);
                return fail(QStringLiteral("%1 inflates past its recorded size").arg(entry.name));
            }
        } while (rc != Z_STREAM_END);
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return fail(QStringLiteral("%1 is cut short").arg(entry.name));
    }
    if (written != entry.size || crc != entry.crc)
        return fail(QStringLiteral("%1 does not match its recorded size and CRC").arg(entry.name));
    return true;
}

QByteArray QVZipArchive::read(const Entry &entry, qint64 maxSize)
{
    QByteArray bytes;
    if (entry.size <= quint64(maxSize))
        bytes.reserve(qsizetype(entry.size));
    const bool ok = inflateMember(entry, maxSize, [&](const char *data, qint64 length) {
        bytes.append(data, length);
        return true;
    });
    return ok ? (bytes.isNull() ? QByteArray("") : bytes) : QByteArray();
}

bool QVZipArchive::extractTo(const Entry &entry, QIODevice &out, qint64 maxSize)
{
    return inflateMember(entry, maxSize, [&out](const char *data, qint64 length) {
        return out.write(data, length) == length;
    });
}
