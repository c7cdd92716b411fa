#pragma once

#include "apk/zip_archive.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <functional>
#include <memory>

// Writes zip archives for tests that need one no tool would make: members deflated (or
// stored) as they are generated, so that hundreds of megabytes are never held, and an
// optional APK signing block before the central directory.
namespace ZipWriting {

inline void putLe(QByteArray &out, quint64 v, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Produces a member's bytes piece by piece, so that a member of hundreds of megabytes is
// never held whole; an empty piece ends it.
using Generator = std::function<QByteArray()>;

inline Generator repeat(const QByteArray &head, const QByteArray &unit, qint64 times)
{
    auto left = std::make_shared<qint64>(times);
    auto first = std::make_shared<bool>(true);
    return [=]() -> QByteArray {
        if (*first) {
            *first = false;
            return head;
        }
        const qint64 n = qMin<qint64>(*left, (1 << 20) / qMax<qsizetype>(unit.size(), 1));
        *left -= n;
        return n > 0 ? unit.repeated(qsizetype(n)) : QByteArray();
    };
}

inline Generator bytesOf(const QByteArray &bytes)
{
    return repeat(bytes, QByteArray(), 0);
}

// Writes a zip archive: members deflated (or stored) as they are generated, an optional
// APK signing block before the central directory.
class ZipWriter
{
public:
    explicit ZipWriter(const QString &path) : m_file(path) { m_ok = m_file.open(QIODevice::WriteOnly); }

    void add(const QString &name, const Generator &gen, bool deflate = true)
    {
        const QByteArray rawName = name.toUtf8();
        const qint64 header = m_file.pos();
        QByteArray local;
        putLe(local, 0x04034b50, 4);
        putLe(local, 20, 2);
        putLe(local, 0, 2);
        putLe(local, deflate ? 8 : 0, 2);
        putLe(local, 0, 4); // time, date
        putLe(local, 0, 12); // crc and sizes, written once known
        putLe(local, quint64(rawName.size()), 2);
        putLe(local, 0, 2);
        local += rawName;
        m_ok = m_ok && m_file.write(local) == local.size();
        const qint64 dataStart = m_file.pos();
        uLong crc = crc32(0, nullptr, 0);
        quint64 size = 0;
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        QByteArray out(1 << 20, Qt::Uninitialized);
        for (QByteArray piece = gen();; piece = gen()) {
            const bool end = piece.isEmpty();
            crc = crc32(crc, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size()));
            size += quint64(piece.size());
            if (!deflate) {
                m_ok = m_ok && m_file.write(piece) == piece.size();
            } else {
                z.next_in = reinterpret_cast<Bytef *>(piece.data());
                z.avail_in = uInt(piece.size());
                do {
                    z.next_out = reinterpret_cast<Bytef *>(out.data());
                    z.avail_out = uInt(out.size());
                    deflate_(z, end ? Z_FINISH : Z_NO_FLUSH);
                    const qint64 have = out.size() - z.avail_out;
                    m_ok = m_ok && m_file.write(out.constData(), have) == have;
                } while (z.avail_out == 0);
            }
            if (end)
                break;
        }
        deflateEnd(&z);
        const quint64 compressed = quint64(m_file.pos() - dataStart);
        QByteArray sizes;
        putLe(sizes, crc, 4);
        putLe(sizes, compressed, 4);
        putLe(sizes, size, 4);
        const qint64 back = m_file.pos();
        m_ok = m_ok && m_file.seek(header + 14) && m_file.write(sizes) == 12 && m_file.seek(back);

        putLe(m_directory, 0x02014b50, 4);
        putLe(m_directory, 20, 2);
        putLe(m_directory, 20, 2);
        putLe(m_directory, 0, 2);
        putLe(m_directory, deflate ? 8 : 0, 2);
        putLe(m_directory, 0, 4);
        m_directory += sizes;
        putLe(m_directory, quint64(rawName.size()), 2);
        putLe(m_directory, 0, 8); // extra, comment, disk, internal attributes
        putLe(m_directory, 0, 4); // external attributes
        putLe(m_directory, quint64(header), 4);
        m_directory += rawName;
        ++m_count;
    }
    // Every member of another archive but `except`, inflated and written again.
    void addAll(const QString &apk, const QString &except)
    {
        QVZipArchive zip;
        m_ok = m_ok && zip.open(apk);
        for (const QVZipArchive::Entry &e : zip.entries())
            if (e.name != except)
                add(e.name, bytesOf(zip.read(e, 64 << 20)));
    }
    // One pair (id, value) in an APK signing block.
    void signingBlock(quint32 id, const Generator &value, quint64 valueSize)
    {
        // The block's size counts all after its first field; a pair's, its id and value.
        QByteArray head;
        const quint64 pairs = 8 + 4 + valueSize;
        putLe(head, pairs + 24, 8);
        putLe(head, 4 + valueSize, 8);
        putLe(head, id, 4);
        m_ok = m_ok && m_file.write(head) == head.size();
        for (QByteArray piece = value(); !piece.isEmpty(); piece = value())
            m_ok = m_ok && m_file.write(piece) == piece.size();
        QByteArray tail;
        putLe(tail, pairs + 24, 8);
        tail += "APK Sig Block 42";
        m_ok = m_ok && m_file.write(tail) == tail.size();
    }
    bool finish()
    {
        const qint64 cd = m_file.pos();
        QByteArray end;
        putLe(end, 0x06054b50, 4);
        putLe(end, 0, 4);
        putLe(end, quint64(m_count), 2);
        putLe(end, quint64(m_count), 2);
        putLe(end, quint64(m_directory.size()), 4);
        putLe(end, quint64(cd), 4);
        putLe(end, 0, 2);
        m_ok = m_ok && m_file.write(m_directory) == m_directory.size() && m_file.write(end) == end.size();
        m_file.close();
        return m_ok;
    }

private:
    static void deflate_(z_stream &z, int flush) { ::deflate(&z, flush); }
    QFile m_file;
    QByteArray m_directory;
    int m_count = 0;
    bool m_ok = false;
};

} // namespace ZipWriting
