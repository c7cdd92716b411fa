/*
 * Reads only the fixed-size header of a dex member inside a zip archive, not the whole member.
 * readHead copies a stored member's first bytes or inflates just enough of a deflated one. parse
 * checks the magic, version digits and endian tag and fills the version, file size and table
 * counts. memberNumber maps a classes*.dex member name to its number.
 */
#include "apk/dex_header.h"

#include "apk/zip_archive.h"

#include <QRegularExpression>

#include <zlib.h>

namespace {

quint32 u32(const QByteArray &b, qsizetype at)
{
    // No bounds check: parse calls it only after its size test has passed.
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
         | quint32(uchar(b[at + 3])) << 24;
}

// Compressed bytes read before giving up on a header: deflate needs far fewer than this
// for 112 bytes of output, whatever the data.
constexpr quint64 kMaxHeadInput = 64 * 1024;

// The first `length` uncompressed bytes of a member, or null.
QByteArray readHead(QVZipArchive &archive, const QVZipArchive::Entry &entry, qsizetype length)
{
    const qint64 offset = archive.dataOffset(entry);
    // A negative data offset or a member shorter than the request gives null.
    if (offset < 0 || entry.size < quint64(length))
        return QByteArray();
    // Method 0 is stored and method 8 is deflate; a stored member is copied directly, and every
    // other method is refused.
    if (entry.method == 0)
        return entry.compressedSize < quint64(length) ? QByteArray() : archive.readRange(quint64(offset), quint64(length));
    if (entry.method != 8)
        return QByteArray();
    // Reads at most kMaxHeadInput bytes of compressed input, however large the member.
    const QByteArray in = archive.readRange(quint64(offset), qMin(entry.compressedSize, kMaxHeadInput));
    if (in.isNull())
        return QByteArray();
    QByteArray out(length, Qt::Uninitialized);
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header, which is how zip stores data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return QByteArray();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int rc = Z_OK;
    // Runs until the output buffer is full or inflate reports anything other than Z_OK, such as
    // the end of the stream, exhausted input or bad data.
    while (z.avail_out > 0 && rc == Z_OK)
        rc = inflate(&z, Z_SYNC_FLUSH);
    // Success only if every requested byte was produced; a stream that ends early gives null.
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    return full ? out : QByteArray();
}

} // namespace

bool QVDexHeader::parse(const QByteArray &bytes)
{
    // "dex\n" and a three-digit version ending in a NUL; the endian tag says little endian.
    if (bytes.size() < kSize || !bytes.startsWith("dex\n") || bytes.at(7) != '\0' || u32(bytes, 40) != 0x12345678)
        return false;
    for (int i = 4; i < 7; ++i)
        if (bytes.at(i) < '0' || bytes.at(i) > '9')
            return false;
    version = QString::fromLatin1(bytes.mid(4, 3));
    // Only counts are kept: the file size at 32 and the string, type, field, method and class_def
    // counts; the table offsets are not read.
    fileSize = u32(bytes, 32);
    strings = u32(bytes, 56);
    types = u32(bytes, 64);
    fields = u32(bytes, 80);
    methods = u32(bytes, 88);
    classes = u32(bytes, 96);
    return true;
}

bool QVDexHeader::read(QVZipArchive &archive, int entryIndex)
{
    if (entryIndex < 0 || entryIndex >= archive.entries().size())
        return false;
    // A null result from readHead fails parse's size test.
    return parse(readHead(archive, archive.entries().at(entryIndex), kSize));
}

int QVDexHeader::memberNumber(const QString &name)
{
    static const QRegularExpression dex(QStringLiteral("^classes([1-9][0-9]{0,5})?\\.dex$"));
    const QRegularExpressionMatch m = dex.match(name);
    if (!m.hasMatch())
        return 0;
    // "classes.dex" gives 1, "classes2.dex" gives 2, and "classes10.dex" gives 10. "classes0.dex",
    // "classes02.dex" and any other name give 0.
    return m.captured(1).isEmpty() ? 1 : m.captured(1).toInt();
}
