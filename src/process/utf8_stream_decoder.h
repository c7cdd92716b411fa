#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// UTF-8 decoding of a byte stream that arrives in pieces: a character split between two
// pieces is joined, invalid bytes become U+FFFD, and nothing is dropped.
class QVUtf8StreamDecoder : public QStringDecoder
{
public:
    QVUtf8StreamDecoder() : QStringDecoder(QStringDecoder::Utf8, Flag::ConvertInitialBom) {}

    QString decodeChunk(QByteArrayView bytes) { return decode(bytes); }
    // At the end of the stream: U+FFFD for a character left incomplete, else the empty text.
    QString finish();
    // True when the bytes seen so far were not all valid, complete UTF-8.
    bool sawInvalidBytes() const { return hasError() || state.remainingChars != 0; }
};
