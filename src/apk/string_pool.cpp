/*
 * Copies one string-pool chunk out of a larger buffer and decodes its strings by index only when
 * asked for them. Each decoded string is cached by its byte offset, so indices that share an
 * offset decode once. parse must succeed before at returns anything. parse clears the cache,
 * checks the header and that the offset table fits, and sets the budget that each fresh decode
 * spends down.
 */
#include "apk/string_pool.h"

#include "apk/chunk.h"

using namespace QVChunk;

namespace {
constexpr quint32 kUtf8Flag = 0x100;
constexpr qsizetype kHeaderSize = 28;
} // namespace

bool QVStringPool::parse(const QByteArray &data, qsizetype offset)
{
    m_cache.clear();
    m_count = 0;
    Header h;
    if (!h.read(data, offset, data.size()) || h.type != StringPool || h.headerSize < kHeaderSize) {
        m_error = QStringLiteral("string pool header is broken");
        return false;
    }
    m_data = data.mid(offset, h.size);
    const quint32 count = u32(m_data, 8);
    m_utf8 = u32(m_data, 16) & kUtf8Flag;
    m_stringsStart = u32(m_data, 20);
    // Each string needs a 4-byte offset after the header. For example, a 1000-byte chunk with a
    // 28-byte header can hold at most (1000 - 28) / 4 = 243 entries.
    if (quint64(count) * 4 > quint64(h.size - h.headerSize)) {
        m_error = QStringLiteral("string pool claims %1 strings, more than it can hold").arg(count);
        return false;
    }
    if (count > 0 && (m_stringsStart < h.headerSize || m_stringsStart >= h.size)) {
        m_error = QStringLiteral("string pool data lies outside the pool");
        return false;
    }
    m_count = count;
    m_error.clear();
    // Enough for every string once, several times over, however they overlap.
    m_budget = 4 * qsizetype(h.size) + 4096;
    return true;
}

QString QVStringPool::at(quint32 index) const
{
    if (index >= m_count)
        return QString();
    // The offset table starts right after the header, whose size is read from byte 2 of the chunk.
    // Each entry is relative to m_stringsStart.
    const quint32 rel = u32(m_data, qint64(u16(m_data, 2)) + 4 * qint64(index));
    const qint64 at = qint64(m_stringsStart) + rel;
    const auto cached = m_cache.constFind(quint32(at));
    if (cached != m_cache.constEnd())
        return *cached;
    if (!fits(m_data, at, 2))
        return QString();

    QString out;
    if (m_utf8) {
        qint64 p = at;
        // Length in UTF-16 units (unused), then in bytes; each one or two bytes.
        auto length = [&]() -> qint64 {
            qint64 n = u8(m_data, p++);
            if (n & 0x80)
                n = ((n & 0x7f) << 8) | u8(m_data, p++);
            return n;
        };
        length();
        const qint64 bytes = length();
        if (!fits(m_data, p, bytes) || bytes > m_budget)
            return QString();
        out = QString::fromUtf8(m_data.constData() + p, bytes);
        m_budget -= bytes;
    } else {
        qint64 p = at;
        qint64 n = u16(m_data, p);
        p += 2;
        if (n & 0x8000) {
            // A set high bit makes the length span two units. For example, units 0x8001 0x0002
            // give (1 << 16) | 2 = 65538 characters.
            n = ((n & 0x7fff) << 16) | u16(m_data, p);
            p += 2;
        }
        if (!fits(m_data, p, 2 * n) || n > m_budget)
            return QString();
        out.resize(n);
        for (qint64 i = 0; i < n; ++i)
            out[i] = QChar(u16(m_data, p + 2 * i));
        m_budget -= n;
    }
    // An empty string decodes to a null QString, and null is how at reports failure, so it is
    // replaced with an empty, non-null one before caching.
    if (out.isNull())
        out = QStringLiteral("");
    m_cache.insert(quint32(at), out);
    return out;
}
