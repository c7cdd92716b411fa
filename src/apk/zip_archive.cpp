/*
 * Reads a zip archive's central directory into an entry list with a name index, and reads, streams
 * or inflates member data on demand. open resets all state and calls readDirectory. readDirectory
 * finds the end record and follows a zip64 locator when the 32-bit fields are saturated. It also
 * detects bytes placed before the archive, shifts every offset by them, and parses each record,
 * applying zip64 extra fields. Member data is found through its local header each time it is read,
 * because that header's name and extra lengths may differ from the directory's. inflateMember does
 * the bounded copy or inflation behind read, extractTo and the stream methods, and checks the size
 * and CRC. Errors are kept through fail.
 */
#include "apk/zip_archive.h"

#include <QBuffer>
#include <QFile>

#include <zlib.h>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kZip64End = 0x06064b50;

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

// Stores the reason and returns false, so callers can write return fail(...).
bool QVZipArchive::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool QVZipArchive::open(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // On a failed open the previous archive's entries and device are dropped, so no stale
        // state remains after the error.
        m_entries.clear();
        m_index.clear();
        m_device.reset();
        return fail(file->errorString());
    }
    const bool ok = open(std::move(file));
    // Set only after open(device), which clears m_path, so that reopen can find the file again.
    m_path = path;
    return ok;
}

std::unique_ptr<QVZipArchive> QVZipArchive::reopen() const
{
    // Opens a second handle on the same file so that another reader can seek on its own. A size
    // different from the first open is refused.
    if (m_path.isEmpty() || !m_device)
        return nullptr;
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file->size() != m_fileSize)
        return nullptr;
    // The directory already read is shared, not parsed again.
    auto copy = std::make_unique<QVZipArchive>();
    copy->m_device = std::move(file);
    copy->m_path = m_path;
    copy->m_entries = m_entries;
    copy->m_index = m_index;
    copy->m_nameCounts = m_nameCounts;
    copy->m_fileSize = m_fileSize;
    copy->m_layout = m_layout;
    return copy;
}

bool QVZipArchive::open(std::unique_ptr<QIODevice> device)
{
    m_path.clear();
    m_entries.clear();
    m_index.clear();
    m_nameCounts.clear();
    m_error.clear();
    m_layout = Layout();
    m_device = std::move(device);
    // Sequential devices are refused because every read seeks to an absolute offset.
    if (!m_device || !m_device->isOpen() || m_device->isSequential())
        return fail(QStringLiteral("not a readable file"));
    m_fileSize = m_device->size();
    return readDirectory();
}

QByteArray QVZipArchive::readRange(quint64 offset, quint64 length)
{
    // Bounds are checked by subtraction, so offset + length cannot overflow, and lengths above
    // kMaxDirectory are refused. A null array stands for every failure, a short read included.
    if (!m_device || offset > quint64(m_fileSize) || length > quint64(m_fileSize) - offset || length > kMaxDirectory)
        return QByteArray();
    if (!m_device->seek(qint64(offset)))
        return QByteArray();
    QByteArray bytes = m_device->read(qint64(length));
    return bytes.size() == qsizetype(length) ? bytes : QByteArray();
}

// The same bounds as readRange, without the size cap, into the caller's buffer.
bool QVZipArchive::readInto(quint64 offset, char *out, quint64 length)
{
    if (!m_device || offset > quint64(m_fileSize) || length > quint64(m_fileSize) - offset)
        return false;
    return m_device->seek(qint64(offset)) && m_device->read(out, qint64(length)) == qint64(length);
}

bool QVZipArchive::feedRange(quint64 offset, quint64 length, const std::function<bool(const char *, qint64)> &sink)
{
    if (!m_device || offset > quint64(m_fileSize) || length > quint64(m_fileSize) - offset)
        return false;
    if (!m_device->seek(qint64(offset)))
        return false;
    constexpr qint64 kPiece = 1024 * 1024;
    // At least one byte, so a zero-length request still allocates. Example: 3 MiB is read as three
    // full pieces, and 10 bytes as a single 10-byte piece.
    QByteArray piece(qMin<quint64>(kPiece, qMax<quint64>(length, 1)), Qt::Uninitialized);
    while (length > 0) {
        const qint64 want = qint64(qMin<quint64>(length, quint64(piece.size())));
        const qint64 got = m_device->read(piece.data(), want);
        // A short read, or a sink returning false, stops the feed with false.
        if (got != want || !sink(piece.constData(), got))
            return false;
        length -= quint64(got);
    }
    return true;
}

bool QVZipArchive::findEndRecord(quint64 &eocdPos, QByteArray &eocd)
{
    // The end record sits in the last 22 bytes plus a comment of at most 65535 bytes. One
    // whose comment ends the file wins; otherwise the last one that points at a
    // directory, with bytes after it, as unzip takes it.
    const quint64 tailSize = quint64(qMin<qint64>(m_fileSize, 22 + 65535 + 4096));
    const quint64 tailStart = quint64(m_fileSize) - tailSize;
    const QByteArray tail = readRange(tailStart, tailSize);
    if (tailSize < 22 || tail.isNull())
        return false;
    auto pointsAtDirectory = [&](qsizetype at) {
        const quint64 cdSize = u32(tail, at + 12);
        const quint64 pos = tailStart + quint64(at);
        // An empty archive (no entries, a zero-length directory) has nothing to point at and
        // passes.
        if (u16(tail, at + 10) == 0 && cdSize == 0)
            return true;
        // The directory is taken to end where the end record starts, so its first header must sit
        // cdSize bytes before it.
        if (cdSize > pos)
            return false;
        const QByteArray sig = readRange(pos - cdSize, 4);
        return !sig.isNull() && u32(sig, 0) == kCentralHeader;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype at = tail.size() - 22; at >= 0; --at) {
            if (u32(tail, at) != kEndOfDirectory)
                continue;
            const qsizetype end = at + 22 + u16(tail, at + 20);
            // Pass 0 accepts only a record whose comment ends exactly at the end of the file; pass
            // 1 also allows bytes after it, provided the record points at a central header.
            if (pass == 0 ? end != tail.size() : (end > tail.size() || !pointsAtDirectory(at)))
                continue;
            eocdPos = tailStart + quint64(at);
            eocd = tail.mid(at, end - at);
            m_layout.trailingBytes = quint64(tail.size() - end);
            return true;
        }
    }
    return false;
}

bool QVZipArchive::readDirectory()
{
    quint64 eocdPos = 0;
    QByteArray eocd;
    if (m_fileSize < 22)
        return fail(QStringLiteral("not a zip archive (too short)"));
    if (!findEndRecord(eocdPos, eocd))
        return fail(QStringLiteral("not a zip archive (no end of central directory)"));
    m_layout.endRecordOffset = eocdPos;
    m_layout.endRecordSize = quint64(eocd.size());

    quint64 count = u16(eocd, 10);
    quint64 cdSize = u32(eocd, 12);
    quint64 cdOffset = u32(eocd, 16);
    quint64 directoryEnd = eocdPos;
    // 0xffff entries may be just that many: only a zip64 locator makes them a marker.
    const QByteArray locator = eocdPos >= 20 ? readRange(eocdPos - 20, 20) : QByteArray();
    const bool hasLocator = !locator.isNull() && u32(locator, 0) == kZip64Locator;
    if (hasLocator && (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff)) {
        const quint64 end64Pos = u64(locator, 8);
        const QByteArray end64 = readRange(end64Pos, 56);
        // The zip64 end record must lie before its locator, which takes the 20 bytes in front of
        // the end record.
        if (end64.isNull() || u32(end64, 0) != kZip64End || end64Pos > eocdPos - 20)
            return fail(QStringLiteral("broken zip64 archive (no end record)"));
        count = u64(end64, 32);
        cdSize = u64(end64, 40);
        cdOffset = u64(end64, 48);
        directoryEnd = end64Pos;
        m_layout.zip64 = true;
    } else if (cdSize == 0xffffffff || cdOffset == 0xffffffff) {
        return fail(QStringLiteral("broken zip64 archive (no locator)"));
    }
    // Every record takes at least 46 bytes, so a 460-byte directory, for example, cannot claim
    // more than 11 entries.
    if (cdSize > kMaxDirectory || cdOffset > directoryEnd || cdSize > directoryEnd - cdOffset || count > cdSize / 46 + 1
        || count > kMaxEntries)
        return fail(QStringLiteral("broken zip archive (central directory out of bounds)"));
    // Data before the archive (a self-extractor's stub) shifts every offset by its length.
    if (!m_layout.zip64 && cdOffset + cdSize < directoryEnd) {
        // Example: end record at 1100, a 100-byte directory claimed at 0: the shift is 1000,
        // accepted only if a central header signature is found at 1000.
        const quint64 shift = directoryEnd - cdSize - cdOffset;
        const QByteArray sig = readRange(cdOffset + shift, 4);
        if (count > 0 && !sig.isNull() && u32(sig, 0) == kCentralHeader)
            m_layout.prefixBytes = shift;
    }
    const quint64 prefix = m_layout.prefixBytes;
    const QByteArray cd = readRange(cdOffset + prefix, cdSize);
    if (cd.isNull())
        return fail(QStringLiteral("cannot read the central directory"));
    m_layout.centralDirectoryOffset = cdOffset + prefix;
    m_layout.centralDirectorySize = cdSize;

    m_entries.reserve(qsizetype(count));
    m_index.reserve(qsizetype(count));
    qsizetype at = 0;
    // Reads count records, then, outside zip64, keeps going while central headers continue, up to
    // kMaxEntries. Example: 70000 entries recorded as 70000 & 0xffff = 4464 are still all read.
    for (quint64 i = 0;; ++i) {
        if (i >= count) {
            // A count past 65,535 without zip64 wrapped: more entries follow in the directory.
            if (m_layout.zip64 || at + 46 > cd.size() || u32(cd, at) != kCentralHeader || i >= kMaxEntries)
                break;
        }
        if (at + 46 > cd.size() || u32(cd, at) != kCentralHeader)
            return fail(QStringLiteral("broken zip archive (entry %1 of the central directory)").arg(i + 1));
        Entry e;
        e.flags = u16(cd, at + 8);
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
        e.rawName = cd.mid(at + 46, nameLength);
        e.name = QString::fromUtf8(e.rawName);
        // Zip64 sizes and offsets replace the 32-bit fields that are all ones, in this order.
        qsizetype x = at + 46 + nameLength;
        const qsizetype extraEnd = x + extraLength;
        while (x + 4 <= extraEnd) {
            const quint16 id = u16(cd, x);
            const qsizetype length = u16(cd, x + 2);
            if (x + 4 + length > extraEnd)
                break;
            // Only fields saturated in the record take an 8-byte value, in the order size,
            // compressed size, offset. With only the offset saturated, the field's first 8 bytes
            // are the offset.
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
        // Recorded offsets count from the archive's own start, so they are bounded by the file
        // size less the prefix before the prefix is added.
        if (e.localHeaderOffset > quint64(m_fileSize) - prefix)
            return fail(QStringLiteral("broken zip archive (entry %1 starts past the end)").arg(i + 1));
        e.localHeaderOffset += prefix;
        const qsizetype before = m_index.size();
        // For a name already present, insert puts back the first entry's index, so find returns
        // the first occurrence, and an index that did not grow marks a duplicate.
        m_index.insert(e.name, m_index.value(e.name, m_entries.size()));
        if (m_index.size() == before) {
            ++m_layout.duplicateNames;
            int &n = m_nameCounts[e.name];
            // A name's count starts at 2 on its first duplicate, which includes the original;
            // names seen once have no count.
            n = n == 0 ? 2 : n + 1;
        }
        m_entries.append(std::move(e));
        at = next;
    }
    // Outside zip64, the 16-bit count must match the number of entries read, modulo 65536.
    if (!m_layout.zip64 && (quint64(m_entries.size()) & 0xffff) != (count & 0xffff))
        return fail(QStringLiteral("broken zip archive (the entry count does not match the directory)"));
    return true;
}

const QVZipArchive::Entry *QVZipArchive::find(const QString &name) const
{
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_entries.at(*it);
}

// Data starts after the local header's own name and extra fields. The result is -1 when that
// header is missing or the data would run past the file.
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

QString QVZipArchive::localHeaderMismatch(const Entry &entry)
{
    const quint64 cdStart = m_layout.centralDirectoryOffset;
    const qsizetype cdNameLength = entry.rawName.size();
    // Only the fixed part and the name must fit before the directory here; the data is checked
    // below.
    if (entry.localHeaderOffset + 30 + quint64(cdNameLength) > cdStart)
        return QStringLiteral("local header extends beyond the start of the central directory");
    const QByteArray header = readRange(entry.localHeaderOffset, 30 + quint64(cdNameLength));
    if (header.isNull() || u32(header, 0) != kLocalHeader)
        return QStringLiteral("not a local file header");
    const quint16 flags = u16(header, 6);
    const bool descriptor = flags & 8;
    // Flag bit 3 (data descriptor) must agree; when it is set, the local CRC and sizes are not
    // compared.
    if (descriptor != bool(entry.flags & 8))
        return QStringLiteral("data descriptor presence differs between local header and central directory");
    if (!descriptor) {
        if (u32(header, 14) != entry.crc)
            return QStringLiteral("CRC-32 differs between local header and central directory");
        // A zip64 entry's local sizes live in its extra field: all ones here.
        const quint64 compressed = u32(header, 18), size = u32(header, 22);
        if (compressed != entry.compressedSize && !(compressed == 0xffffffff && m_layout.zip64))
            return QStringLiteral("compressed size differs between local header and central directory");
        if (size != entry.size && !(size == 0xffffffff && m_layout.zip64))
            return QStringLiteral("uncompressed size differs between local header and central directory");
    }
    const qsizetype nameLength = u16(header, 26);
    // Compared as raw bytes, not as decoded names.
    if (nameLength != cdNameLength || header.mid(30) != entry.rawName)
        return QStringLiteral("name differs between local header and central directory");
    // The data's length is the directory's: compressed for a packed member, the size for a stored one.
    const quint64 dataStart = entry.localHeaderOffset + 30 + quint64(nameLength) + u16(header, 28);
    const quint64 dataSize = entry.method != 0 ? entry.compressedSize : entry.size;
    if (dataStart > cdStart || dataSize > cdStart - dataStart)
        return QStringLiteral("data overlaps the central directory");
    return QString();
}

// Shared by read, extractTo and the stream methods: the sink gets each produced piece and returns
// false to stop. With crcMismatch given, a CRC difference is reported there instead of failing; a
// size difference fails either way.
template <typename Sink>
bool QVZipArchive::inflateMember(const Entry &entry, qint64 maxSize, Sink &&sink, bool *crcMismatch)
{
    if (entry.size > quint64(maxSize))
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(maxSize));
    // Flag bit 0 marks an encrypted member, which is refused rather than decrypted.
    if (entry.flags & 1)
        return fail(QStringLiteral("%1 is encrypted").arg(entry.name));
    const qint64 offset = dataOffset(entry);
    if (offset < 0 || !m_device->seek(offset))
        return fail(QStringLiteral("broken local header of %1").arg(entry.name));

    constexpr qint64 kChunk = 256 * 1024;
    quint64 remainingIn = entry.compressedSize;
    quint64 written = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto deliver = [&](const char *data, quint64 length) {
        // The recorded size may lie; the caller's bound holds whatever the data says.
        if (length > entry.size - written)
            return false;
        // Example: for an entry recording 1000 bytes, the chunk that would pass 1000 fails before
        // the sink sees it.
        written += length;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(length));
        return sink(data, qint64(length));
    };

    // The platform reads any method but STORED as DEFLATED, and takes the method from the
    // central directory, never from the local header.
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size)
            return fail(QStringLiteral("stored member %1 has two sizes").arg(entry.name));
        QByteArray piece(qMin<qint64>(kChunk, qint64(qMax<quint64>(remainingIn, 1))), Qt::Uninitialized);
        while (remainingIn > 0) {
            const qint64 got = m_device->read(piece.data(), qMin<qint64>(piece.size(), qint64(remainingIn)));
            if (got <= 0 || !deliver(piece.constData(), quint64(got)))
                return fail(QStringLiteral("cannot read %1").arg(entry.name));
            remainingIn -= quint64(got);
        }
    } else {
        z_stream z{};
        // Negative window bits select raw deflate data with no zlib header, as zip stores it.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return fail(QStringLiteral("cannot inflate %1").arg(entry.name));
        // Buffers sized to the member: most are small, and a large allocation per member
        // costs more than inflating it.
        QByteArray out(qBound<qint64>(4096, qint64(qMin<quint64>(entry.size, quint64(kChunk))), kChunk), Qt::Uninitialized);
        QByteArray piece(qMin<qint64>(kChunk, qint64(qMax<quint64>(remainingIn, 1))), Qt::Uninitialized);
        int rc = Z_OK;
        do {
            // New input is read only once zlib has used up the previous piece.
            if (z.avail_in == 0 && remainingIn > 0) {
                const qint64 got = m_device->read(piece.data(), qMin<qint64>(piece.size(), qint64(remainingIn)));
                if (got <= 0)
                    break;
                remainingIn -= quint64(got);
                z.next_in = reinterpret_cast<Bytef *>(piece.data());
                z.avail_in = uInt(got);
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
            // Each call's output is delivered before the buffer is reused in the next round.
            if (!deliver(out.constData(), quint64(out.size()) - z.avail_out)) {
                inflateEnd(&z);
                return fail(QStringLiteral("%1 inflates past its recorded size").arg(entry.name));
            }
        } while (rc != Z_STREAM_END);
        inflateEnd(&z);
        // Leaving the loop without Z_STREAM_END, because the input ran out, means the data is
        // truncated.
        if (rc != Z_STREAM_END)
            return fail(QStringLiteral("%1 is cut short").arg(entry.name));
    }
    if (crcMismatch)
        *crcMismatch = crc != entry.crc;
    if (written != entry.size || (crc != entry.crc && !crcMismatch))
        return fail(QStringLiteral("%1 does not match its recorded size and CRC").arg(entry.name));
    return true;
}

// Stored members and those of at most kRatioAllowance bytes pass. Otherwise the size beyond the
// allowance, divided by kMaxRatio, must not exceed the compressed size.
QString QVZipArchive::implausibleRatio(const Entry &entry)
{
    // Divided rather than multiplied: a zip64 size may be anything.
    if (entry.method == 0 || entry.size <= kRatioAllowance || (entry.size - kRatioAllowance) / kMaxRatio <= entry.compressedSize)
        return QString();
    return QStringLiteral("%1 would inflate to %2 bytes from %3: refused as a zip bomb")
        .arg(entry.name)
        .arg(entry.size)
        .arg(entry.compressedSize);
}

QByteArray QVZipArchive::read(const Entry &entry, qint64 maxSize)
{
    // The ratio check runs before any allocation, so a refused size is never reserved.
    if (const QString why = implausibleRatio(entry); !why.isNull()) {
        fail(why);
        return QByteArray();
    }
    QByteArray bytes;
    // Reserves only within maxSize; a larger recorded size fails in inflateMember before anything
    // is read.
    if (entry.size <= quint64(maxSize))
        bytes.reserve(qsizetype(entry.size));
    const bool ok = inflateMember(entry, maxSize, [&](const char *data, qint64 length) {
        bytes.append(data, length);
        return true;
    });
    // An empty member that reads fine comes back as an empty but non-null array, so null means
    // failure.
    return ok ? (bytes.isNull() ? QByteArray("") : bytes) : QByteArray();
}

bool QVZipArchive::extractTo(const Entry &entry, QIODevice &out, qint64 maxSize)
{
    // A short write to the device stops inflation and fails.
    return inflateMember(entry, maxSize, [&out](const char *data, qint64 length) {
        return out.write(data, length) == length;
    });
}

bool QVZipArchive::stream(const Entry &entry, qint64 maxSize, const std::function<bool(const char *, qint64)> &sink)
{
    return inflateMember(entry, maxSize, sink);
}

bool QVZipArchive::streamUncheckedCrc(const Entry &entry, qint64 maxSize,
                                      const std::function<bool(const char *, qint64)> &sink, bool *crcMismatch)
{
    *crcMismatch = false;
    // The flag is cleared first and set only after all the data was read, so an early failure
    // leaves it false.
    return inflateMember(entry, maxSize, sink, crcMismatch);
}
