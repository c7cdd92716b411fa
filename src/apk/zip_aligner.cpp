/*
 * Rewrites a zip archive so that each stored member's data starts on its required boundary, by
 * padding an alignment field in its local header's extra data. align first reads the central
 * directory again to keep the raw names, extra fields, attributes and comments that the archive
 * reader does not keep. It then checks that no two members overlap and that none reaches the
 * directory. Next it writes each member in directory order as a fresh local header followed by the
 * unchanged data, copied in chunks, and records where each one landed. Last come a new central
 * directory and end record pointing at those offsets. The path overload writes through QSaveFile,
 * so the target is replaced only by a complete copy.
 */
#include "apk/zip_aligner.h"

#include "apk/zip_archive.h"

#include <QSaveFile>

#include <algorithm>
#include <numeric>

#include <zlib.h>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint16 kZip64Field = 0x0001;
constexpr quint16 kAlignmentField = 0xd935;
constexpr quint16 kDataDescriptorFlag = 0x0008;
// Beyond this a value needs zip64, which we refuse rather than write half right.
constexpr quint64 kMax32 = 0xfffffffeull;
// Member data is copied in pieces of at most 1 MiB, so memory use does not grow with the size of a
// member.
constexpr qint64 kChunk = 1 << 20;

// Little-endian, as zip stores numbers; the caller must have checked that the bytes read lie
// within b.
quint16 u16(const QByteArray &b, qsizetype at)
{
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}
quint32 u32(const QByteArray &b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}
// Appends the low 16 bits of v, low byte first; put32 writes its low half, then its high half.
void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
void put32(QByteArray &b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// The extra fields worth keeping: zip64 fields would be stale once offsets move, an old
// alignment field is replaced, zero fields and a cut-short tail are some aligner's padding.
QByteArray keptExtra(const QByteArray &extra)
{
    QByteArray kept;
    qsizetype at = 0;
    // Each record is a 2-byte id, a 2-byte length and that many bytes, so a record of length 8
    // moves at on by 12.
    while (at + 4 <= extra.size()) {
        const quint16 id = u16(extra, at);
        const qsizetype length = u16(extra, at + 2);
        // A record claiming more bytes than remain ends the walk, which drops it and anything
        // after it.
        if (at + 4 + length > extra.size())
            break;
        if (id != kZip64Field && id != kAlignmentField && id != 0)
            kept.append(extra.mid(at, 4 + length));
        at += 4 + length;
    }
    return kept;
}

// Pairs a reader entry with the central-record bytes needed to rewrite it; newOffset is filled in
// when its local header is written and is later used in its new central record.
struct Member
{
    const QVZipArchive::Entry *entry = nullptr;
    QByteArray central; // the 46 fixed bytes of its central record
    QByteArray name;    // raw, as both headers spell it
    QByteArray extra;   // of the central record
    QByteArray comment;
    quint64 newOffset = 0;
};

// Counts bytes as they go out, so output positions are known without seeking; a short write
// returns false and leaves the count unchanged.
class Writer
{
public:
    Writer(QIODevice &out) : m_out(out) {}
    bool write(const QByteArray &bytes)
    {
        if (m_out.write(bytes) != bytes.size())
            return false;
        m_position += quint64(bytes.size());
        return true;
    }
    quint64 position() const { return m_position; }

private:
    QIODevice &m_out;
    quint64 m_position = 0;
};

QString writeError(QIODevice &out)
{
    return QStringLiteral("cannot write the aligned copy: %1").arg(out.errorString());
}

} // namespace

quint32 QVZipAligner::alignmentFor(const QString &name, quint32 pageSize)
{
    return name.endsWith(QLatin1StringView(".so")) ? pageSize : kStoredAlignment;
}

QString QVZipAligner::align(const QString &source, QIODevice &out, quint32 pageSize, Result *result)
{
    // Any other page size is refused before the archive is even opened.
    if (pageSize != 4096 && pageSize != 16384)
        return QStringLiteral("page size %1 is neither 4096 nor 16384").arg(pageSize);
    Result done;
    QVZipArchive zip;
    if (!zip.open(source))
        return QStringLiteral("%1: %2").arg(source, zip.error());
    const QList<QVZipArchive::Entry> &entries = zip.entries();
    // A count that fills the 16-bit field of the end record (65535) is refused along with larger
    // ones.
    if (entries.size() >= 0xffff)
        return QStringLiteral("%1 has %2 members, which needs zip64: not aligned").arg(source).arg(entries.size());

    // The central directory again, for what the reader does not keep: raw names, the
    // attributes, extra fields and comments to carry over. Its records are in the
    // reader's order, which has checked that they lie within the directory.
    const quint64 cdOffset = zip.centralDirectoryOffset();
    // Reads from the directory start to the end of the file, so the end record and its comment are
    // included.
    const QByteArray directory = zip.readRange(cdOffset, quint64(zip.fileSize()) - cdOffset);
    if (directory.isNull())
        return QStringLiteral("%1: cannot read its central directory").arg(source);
    QList<Member> members;
    members.reserve(entries.size());
    qsizetype at = 0;
    for (const QVZipArchive::Entry &e : entries) {
        // Each record is 46 fixed bytes followed by a name, extra and comment, whose lengths sit
        // at offsets 28, 30 and 32.
        if (at + 46 > directory.size() || u32(directory, at) != kCentralHeader)
            return QStringLiteral("%1: broken central directory").arg(source);
        Member m;
        m.entry = &e;
        m.central = directory.mid(at, 46);
        const qsizetype nameLength = u16(directory, at + 28), extraLength = u16(directory, at + 30),
                        commentLength = u16(directory, at + 32);
        if (at + 46 + nameLength + extraLength + commentLength > directory.size())
            return QStringLiteral("%1: broken central directory").arg(source);
        m.name = directory.mid(at + 46, nameLength);
        m.extra = directory.mid(at + 46 + nameLength, extraLength);
        m.comment = directory.mid(at + 46 + nameLength + extraLength, commentLength);
        at += 46 + nameLength + extraLength + commentLength;
        // Sizes and offsets are rewritten below into 32-bit fields, so each must fit one.
        if (e.size > kMax32 || e.compressedSize > kMax32 || e.localHeaderOffset > kMax32)
            return QStringLiteral("%1: member %2 needs zip64 (over 4 GB): not aligned").arg(source, e.name);
        // A stored member's bytes are copied as they are, so its single length has to serve as
        // both sizes.
        if (e.method == 0 && e.size != e.compressedSize)
            return QStringLiteral("%1: stored member %2 has two sizes").arg(source, e.name);
        members.append(m);
    }
    // The end record's comment: the end record is the last one with a comment that runs
    // exactly to the end of the file.
    QByteArray archiveComment;
    // Scans backwards from the last position where a 22-byte record fits, and never into the
    // member records already parsed. Example: an end record with a 5-byte comment is found at size
    // - 27. If none matches, the comment stays empty.
    for (qsizetype eocd = directory.size() - 22; eocd >= at; --eocd) {
        if (u32(directory, eocd) == kEndOfDirectory && eocd + 22 + u16(directory, eocd + 20) == directory.size()) {
            archiveComment = directory.mid(eocd + 22);
            break;
        }
    }
    // The signing block ends with this 16-byte magic just before the directory. It is only noted
    // here, because nothing between the last member's data and the directory is copied.
    if (cdOffset >= 16 && zip.readRange(cdOffset - 16, 16) == QByteArrayLiteral("APK Sig Block 42"))
        done.droppedSigningBlock = true;

    // Members whose data overlap another's would be written twice over: a crafted archive
    // could grow without bound that way, and no tool writes one.
    QList<int> byOffset(members.size());
    // Sorts indices rather than members, so members keep the directory order in which they are
    // written.
    std::iota(byOffset.begin(), byOffset.end(), 0);
    std::sort(byOffset.begin(), byOffset.end(), [&members](int a, int b) {
        return members[a].entry->localHeaderOffset < members[b].entry->localHeaderOffset;
    });
    quint64 previousEnd = 0;
    QString previousName;
    for (int i : byOffset) {
        const QVZipArchive::Entry &e = *members[i].entry;
        const qint64 data = zip.dataOffset(e);
        if (data < 0)
            return QStringLiteral("%1: broken local header of %2").arg(source, e.name);
        // A member's end is measured from its data start. So two members at the same offset fail
        // here, because the first one's header and data already lie past that offset.
        if (e.localHeaderOffset < previousEnd)
            return QStringLiteral("%1: members %2 and %3 overlap").arg(source, previousName, e.name);
        previousEnd = quint64(data) + e.compressedSize;
        previousName = e.name;
    }
    // By the sort, and with no overlaps, the last member checked is the one that ends last.
    if (previousEnd > cdOffset)
        return QStringLiteral("%1: member %2 runs into the central directory").arg(source, previousName);

    Writer writer(out);
    for (Member &m : members) {
        const QVZipArchive::Entry &e = *m.entry;
        // The source's fixed 30 bytes give the version, flags, time and date; the CRC and sizes
        // come from the central directory instead.
        const QByteArray local = zip.readRange(e.localHeaderOffset, 30);
        if (local.isNull() || u32(local, 0) != kLocalHeader)
            return QStringLiteral("%1: broken local header of %2").arg(source, e.name);
        const qsizetype nameLength = u16(local, 26), extraLength = u16(local, 28);
        const QByteArray localName = zip.readRange(e.localHeaderOffset + 30, quint64(nameLength));
        const QByteArray localExtra = zip.readRange(e.localHeaderOffset + 30 + quint64(nameLength), quint64(extraLength));
        // A local header that names another member or another method is how an archive
        // shows one tool one thing and another tool another.
        if (localName != m.name || u16(local, 8) != e.method)
            return QStringLiteral("%1: the local header of %2 does not match its directory entry").arg(source, e.name);
        const qint64 dataOffset = zip.dataOffset(e);

        // Only the local header's own extra fields go into the new local header; central records
        // filter their own separately.
        QByteArray extra = keptExtra(localExtra);
        m.newOffset = writer.position();
        if (e.method == 0) {
            const quint32 alignment = alignmentFor(e.name, pageSize);
            // Where the data would start with an alignment field and no padding yet: 30 header
            // bytes, plus the name, plus kept extra, plus 6 bytes of field id, length and
            // multiple. Example: at offset 0 with a 10-byte name and no kept extra this is 46, so
            // 4-byte alignment needs (4 - 46 % 4) % 4 = 2 bytes of padding and the data starts at
            // 48.
            const quint64 withoutPadding = m.newOffset + 30 + quint64(m.name.size()) + quint64(extra.size()) + 6;
            const quint32 padding = quint32((alignment - withoutPadding % alignment) % alignment);
            // The extra-field length is a 16-bit header field, so the kept extra plus 6 plus the
            // padding must stay within 65535.
            if (extra.size() + 6 + qsizetype(padding) > 0xffff)
                return QStringLiteral("%1: the extra fields of %2 leave no room for alignment").arg(source, e.name);
            put16(extra, kAlignmentField);
            // The field's data length covers the 2-byte multiple plus the zero padding.
            put16(extra, 2 + padding);
            put16(extra, alignment);
            extra.append(QByteArray(padding, '\0'));
            done.padding += padding;
            ++done.stored;
            if (alignment != kStoredAlignment)
                ++done.libraries;
        }
        // This start offset goes into the 32-bit offset field of the member's new central record.
        if (m.newOffset > kMax32)
            return QStringLiteral("%1: the aligned copy would need zip64 (over 4 GB): not aligned").arg(source);

        QByteArray header;
        header.reserve(30 + m.name.size() + extra.size());
        put32(header, kLocalHeader);
        put16(header, u16(local, 4));                        // version needed
        put16(header, u16(local, 6) & ~kDataDescriptorFlag); // sizes now stand in the header
        put16(header, e.method);
        put16(header, u16(local, 10)); // time
        put16(header, u16(local, 12)); // date
        // Since the CRC and sizes are written here, a member that had deferred them to a data
        // descriptor now carries them up front. Any descriptor bytes after its data are not
        // copied, because only compressedSize bytes are.
        put32(header, e.crc);
        put32(header, quint32(e.compressedSize));
        put32(header, quint32(e.size));
        put16(header, quint32(m.name.size()));
        put16(header, quint32(extra.size()));
        header.append(m.name).append(extra);
        if (!writer.write(header))
            return writeError(out);

        // Stored data is checked against its CRC while it is copied; deflated data is copied
        // without inflating, so its CRC is not checked.
        uLong crc = crc32(0, nullptr, 0);
        for (quint64 copied = 0; copied < e.compressedSize;) {
            const quint64 length = qMin<quint64>(kChunk, e.compressedSize - copied);
            const QByteArray piece = zip.readRange(quint64(dataOffset) + copied, length);
            if (piece.isNull())
                return QStringLiteral("%1: cannot read %2").arg(source, e.name);
            if (e.method == 0)
                crc = crc32(crc, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size()));
            if (!writer.write(piece))
                return writeError(out);
            copied += length;
        }
        // The check runs after the bytes have gone out; on a mismatch the caller throws the
        // partial output away.
        if (e.method == 0 && crc != e.crc)
            return QStringLiteral("%1: stored member %2 does not match its CRC").arg(source, e.name);
        ++done.entries;
    }

    // The new directory follows the last member's data directly, so nothing that lay between the
    // members and the directory in the source survives.
    const quint64 newDirectory = writer.position();
    for (const Member &m : members) {
        const QVZipArchive::Entry &e = *m.entry;
        // Central extra fields lose zip64, alignment and zero fields the same way, but get no
        // alignment field: alignment is recorded only in local headers.
        const QByteArray extra = keptExtra(m.extra);
        QByteArray record;
        record.reserve(46 + m.name.size() + extra.size() + m.comment.size());
        put32(record, kCentralHeader);
        put16(record, u16(m.central, 4)); // made by
        put16(record, u16(m.central, 6)); // needed
        put16(record, u16(m.central, 8) & ~kDataDescriptorFlag);
        put16(record, e.method);
        put16(record, u16(m.central, 12));
        put16(record, u16(m.central, 14));
        put32(record, e.crc);
        put32(record, quint32(e.compressedSize));
        put32(record, quint32(e.size));
        put16(record, quint32(m.name.size()));
        put16(record, quint32(extra.size()));
        put16(record, quint32(m.comment.size()));
        put16(record, 0);                 // disk
        put16(record, u16(m.central, 36)); // internal attributes
        put32(record, u32(m.central, 38)); // external attributes (Unix mode)
        // Points at where this member's local header was written, not at its old offset.
        put32(record, quint32(m.newOffset));
        record.append(m.name).append(extra).append(m.comment);
        if (!writer.write(record))
            return writeError(out);
    }
    const quint64 directorySize = writer.position() - newDirectory;
    // Checked once the whole directory is out, because the end record stores its offset and size
    // in 32 bits.
    if (writer.position() > kMax32)
        return QStringLiteral("%1: the aligned copy would need zip64 (over 4 GB): not aligned").arg(source);
    QByteArray end;
    put32(end, kEndOfDirectory);
    // Both disk numbers are zero, and the entries on this disk equal the total.
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(members.size()));
    put16(end, quint32(members.size()));
    put32(end, quint32(directorySize));
    put32(end, quint32(newDirectory));
    put16(end, quint32(archiveComment.size()));
    end.append(archiveComment);
    if (!writer.write(end))
        return writeError(out);
    if (result)
        *result = done;
    return QString();
}

QString QVZipAligner::align(const QString &source, const QString &target, quint32 pageSize, Result *result)
{
    // QSaveFile writes to a temporary file and replaces target only on commit; cancelWriting on
    // any failure leaves an existing target as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
    const QString why = align(source, file, pageSize, result);
    if (!why.isNull()) {
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
    return QString();
}
