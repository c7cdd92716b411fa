#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// UTF-8 decoding of a byte stream that arrives in pieces, giving exactly the text that
// decoding the whole stream at once gives: a character split between two pieces is joined,
// each byte of an invalid or cut-short sequence becomes U+FFFD, and nothing is dropped.
//
// Qt's own stateful decoder cannot be used for this: after an invalid sequence at the end
// of one piece it loses the first byte of the next. So an incomplete sequence at a piece's
// end is held back here and decoded together with the following piece.
class QVUtf8StreamDecoder
{
public:
    QString decodeChunk(QByteArrayView bytes);
    // At the end of the stream: U+FFFD for each byte of a character left incomplete, else
    // the empty text.
    QString finish();
    // True when the bytes seen so far were not all valid, complete UTF-8.
    bool sawInvalidBytes() const { return m_invalid || !m_tail.isEmpty(); }

private:
    QString decodeWhole(QByteArrayView bytes);

    // An initial byte order mark is kept as U+FEFF, as any other would be.
    QStringDecoder m_decoder{QStringDecoder::Utf8,
                             QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QByteArray m_tail;
    bool m_invalid = false;
};
