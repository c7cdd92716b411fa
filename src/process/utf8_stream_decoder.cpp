#include "process/utf8_stream_decoder.h"

QString QVUtf8StreamDecoder::finish()
{
    if (state.remainingChars == 0)
        return QStringLiteral("");
    resetState();
    return QString(QChar::ReplacementCharacter);
}
