#pragma once

#include <QString>

// Text helpers shared by the tabs; class-level only, no state, callable from any thread.
class QVStringUtils
{
public:
    // Every UTF-16 unit as backslash, 'u' and four lower-case hex digits. Never null.
    static QString convertUnicodeFrom(const QString &text);

    // Reads backslash escapes (\u and \U with up to four hex digits, octal bytes of the
    // NeXTSTEP character set, the one-letter escapes) and returns the text they stand for;
    // a null QString when the text cannot be read.
    static QString convertToUnicodeWith(const QString &text);

    // Index of the backslash that makes convertToUnicodeWith() fail (it is followed by a
    // double quote, or ends the text), or -1 when the text can be read.
    static qsizetype unreadableEscapeAt(const QString &text);
};
