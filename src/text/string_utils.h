#pragma once

#include <QString>
#include <QStringList>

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

    // What makes convertToUnicodeWith() fail: the opening backslash's index (in UTF-16
    // units, -1 when the text can be read) and what follows it.
    enum class EscapeFault { None, EndsText, BeforeQuote, NoHexDigit };
    struct UnreadableEscape
    {
        qsizetype at = -1;
        EscapeFault fault = EscapeFault::None;
    };
    static UnreadableEscape unreadableEscape(const QString &text);
    // The fault as the end of a sentence about the backslash ("ends the text"); `letter` is
    // the "u" or "U" that no digit follows.
    static QString escapeFaultText(EscapeFault fault, QChar letter = u'u');
    // Characters as a reader counts them: a surrogate pair is one.
    static qsizetype characterCount(QStringView text);

    // Groups 1..n of every match of pattern (case-insensitive) in text, as one flat list
    // in match order. An invalid pattern or a null text gives an empty list.
    static QStringList matchString(const QString &text, const QString &pattern);
    // True for a null or empty text.
    static bool isEmpty(const QString &text);

    // A value read from an APK as one line a terminal only shows: a line feed becomes
    // "\n", a backslash "\\", C0 and C1 controls, DEL and the bidirectional
    // embeddings, overrides and isolates "\uXXXX".
    static QString oneLine(const QString &value);
    // Characters a terminal acts on instead of showing: C0 and C1 controls, DEL, and the
    // bidirectional embeddings, overrides and isolates that reorder what follows.
    static bool actsOnTerminal(char16_t c);
    // The text with every character a terminal acts on written as \uXXXX, except line
    // feeds, tabs and a carriage return that ends a line: names from outside reach a
    // terminal as text, never as its commands.
    static QString terminalSafe(QStringView text);
};
