#include "process/utf8_stream_decoder.h"

namespace {

bool isContinuation(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// How many bytes a sequence starting with this byte claims; 1 for anything that cannot
// start a longer one.
qsizetype claimedLength(char byte)
{
    const uchar b = uchar(byte);
    if (b >= 0xF0 && b <= 0xF7)
        return 4;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xC0 && b <= 0xDF)
        return 2;
    return 1;
}

// The length of the sequence at the end of bytes that more bytes could still continue.
// Everything before it decodes the same whatever follows, because no sequence runs across
// the byte it starts with.
qsizetype incompleteTail(QByteArrayView bytes)
{
    for (qsizetype i = 1; i <= 3 && i <= bytes.size(); ++i) {
        const char b = bytes[bytes.size() - i];
        if (!isContinuation(b))
            return i < claimedLength(b) ? i : 0;
    }
    return 0;
}

} // namespace

QString QVUtf8StreamDecoder::decodeWhole(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QString();
    QString text = m_decoder.decode(bytes);
    m_invalid = m_invalid || m_decoder.hasError();
    m_decoder.resetState();
    return text;
}

QString QVUtf8StreamDecoder::decodeChunk(QByteArrayView bytes)
{
    QString text;
    if (!m_tail.isEmpty()) {
        // First the sequence held back from the previous piece: it takes the continuation
        // bytes it still lacks, and is decoded once it is complete or cannot become so.
        const qsizetype lacking = claimedLength(m_tail.front()) - m_tail.size();
        qsizetype taken = 0;
        while (taken < lacking && taken < bytes.size() && isContinuation(bytes[taken]))
            ++taken;
        m_tail.append(bytes.first(taken));
        bytes = bytes.sliced(taken);
        if (taken < lacking && bytes.isEmpty())
            return text;
        text = decodeWhole(m_tail);
        m_tail.clear();
    }
    const qsizetype keep = incompleteTail(bytes);
    text += decodeWhole(bytes.first(bytes.size() - keep));
    m_tail = bytes.last(keep).toByteArray();
    return text;
}

QString QVUtf8StreamDecoder::finish()
{
    QString text = decodeWhole(m_tail);
    m_tail.clear();
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}
