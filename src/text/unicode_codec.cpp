// The escape codec of QVStringUtils.
#include "text/string_utils.h"

#include <QStringView>

#include <array>
#include <cstring>

namespace {

// Bytes 0x80-0xFF of the NeXTSTEP character set, after the public NeXTSTEP-to-Unicode
// mapping table; the two bytes it leaves unmapped read as U+0000.
constexpr std::array<char16_t, 128> kNextStepHigh = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, // \200
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, // \210
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9, // \220
    0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, // \230
    0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192, 0x00A7, // \240
    0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02, // \250
    0x00AE, 0x2013, 0x2020, 0x2021, 0x00B7, 0x00A6, 0x00B6, 0x2022, // \260
    0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, // \270
    0x00B9, 0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, // \300
    0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD, 0x02DB, 0x02C7, // \310
    0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2, // \320
    0x00E3, 0x00E4, 0x00E5, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, // \330
    0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1, // \340
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5, // \350
    0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB, 0x0131, 0x00FC, 0x00FD, // \360
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0x0000, 0x0000, // \370
};

// Two lower-case hex digits per byte value, so one unit is written as two table copies.
struct HexPair
{
    char16_t digits[2];
};

constexpr std::array<HexPair, 256> kHexPairs = [] {
    constexpr char16_t digits[] = u"0123456789abcdef";
    std::array<HexPair, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = {{digits[b >> 4], digits[b & 0xF]}};
    return table;
}();

// Hex digit values for ASCII, -1 for anything else.
constexpr std::array<signed char, 128> kHexValue = [] {
    std::array<signed char, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<signed char>(c - 'A' + 10);
    return table;
}();

inline int hexValue(char16_t c)
{
    return c < 128 ? kHexValue[c] : -1;
}

inline bool isOctal(char16_t c)
{
    return c >= u'0' && c <= u'7';
}

const char16_t *findBackslash(const char16_t *from, const char16_t *end)
{
    // Escaped text has a backslash every few units: test the next one before paying for a search.
    if (from == end || *from == u'\\')
        return from;
    const qsizetype i = QStringView(from, end).indexOf(u'\\');
    return i < 0 ? end : from + i;
}

} // namespace

QString QVStringUtils::convertUnicodeFrom(const QString &text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return QStringLiteral("");
    QString out(n * 6, Qt::Uninitialized);
    const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i, d += 6) {
        const char16_t unit = s[i];
        d[0] = u'\\';
        d[1] = u'u';
        std::memcpy(d + 2, kHexPairs[unit >> 8].digits, sizeof(HexPair));
        std::memcpy(d + 4, kHexPairs[unit & 0xFF].digits, sizeof(HexPair));
    }
    return out;
}

// Reads the text as the inside of one quoted string whose every "\u" has become "\U" and
// whose every double quote has been escaped, without building that prepared text: a double
// quote therefore stands for itself, and a backslash that opens an escape must be followed
// by something other than a double quote.
QString QVStringUtils::convertToUnicodeWith(const QString &text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return QStringLiteral("");
    // Every escape is at least two units and yields one, so the result never outgrows the input.
    QString out(n, Qt::Uninitialized);
    const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = s + n;
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *d = begin;

    for (;;) {
        const char16_t *backslash = findBackslash(s, end);
        const qsizetype run = backslash - s;
        if (run > 0) {
            std::memcpy(d, s, run * sizeof(char16_t));
            d += run;
        }
        if (backslash == end)
            break;
        s = backslash + 1;
        if (s == end || *s == u'"')
            return QString();
        const char16_t c = *s++;
        switch (c) {
        case u'u':
        case u'U': {
            unsigned value = 0;
            int k = 0;
            for (; k < 4 && s != end; ++k, ++s) {
                const int h = hexValue(*s);
                if (h < 0)
                    break;
                value = value * 16 + unsigned(h);
            }
            // Without a digit there is no unit to stand for: guessing U+0000 would corrupt.
            if (k == 0)
                return QString();
            *d++ = char16_t(value);
            break;
        }
        case u'0': case u'1': case u'2': case u'3':
        case u'4': case u'5': case u'6': case u'7': {
            unsigned value = c - u'0';
            for (int k = 0; k < 2 && s != end && isOctal(*s); ++k, ++s)
                value = value * 8 + (*s - u'0');
            value &= 0xFF;
            *d++ = value < 128 ? char16_t(value) : kNextStepHigh[value - 128];
            break;
        }
        case u'a': *d++ = u'\a'; break;
        case u'b': *d++ = u'\b'; break;
        case u'f': *d++ = u'\f'; break;
        case u'n': *d++ = u'\n'; break;
        case u'r': *d++ = u'\r'; break;
        case u't': *d++ = u'\t'; break;
        case u'v': *d++ = u'\v'; break;
        default:
            *d++ = c;
            break;
        }
    }
    out.truncate(d - begin);
    return out;
}

QVStringUtils::UnreadableEscape QVStringUtils::unreadableEscape(const QString &text)
{
    const qsizetype n = text.size();
    // The unit after an opening backslash is never a backslash that opens another escape,
    // and hex or octal digits are never backslashes, so skipping one unit is enough.
    for (qsizetype i = text.indexOf(u'\\'); i >= 0; i = text.indexOf(u'\\', i + 2)) {
        if (i + 1 == n)
            return {i, EscapeFault::EndsText};
        const QChar next = text.at(i + 1);
        if (next == u'"')
            return {i, EscapeFault::BeforeQuote};
        if ((next == u'u' || next == u'U') && (i + 2 == n || hexValue(text.at(i + 2).unicode()) < 0))
            return {i, EscapeFault::NoHexDigit};
    }
    return {};
}

QString QVStringUtils::escapeFaultText(EscapeFault fault, QChar letter)
{
    switch (fault) {
    case EscapeFault::EndsText:
        return QStringLiteral("ends the text");
    case EscapeFault::BeforeQuote:
        return QStringLiteral("is followed by a double quote");
    case EscapeFault::NoHexDigit:
        return QStringLiteral("is followed by \"%1\" and no hexadecimal digit").arg(letter);
    case EscapeFault::None:
        break;
    }
    return QString();
}
