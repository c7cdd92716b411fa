/*
 * Turns the raw 32-bit data of a typed value into a float, a dimension or fraction number, an ARGB
 * color, or display text. toString picks the form by type and calls the other conversions.
 */
#include "apk/res_value.h"

#include <cstring>

float QVResValue::toFloat() const
{
    float f;
    // The data word holds the float's bit pattern; memcpy reinterprets it without breaking strict
    // aliasing.
    std::memcpy(&f, &data, sizeof f);
    return f;
}

float QVResValue::complexValue() const
{
    // 24-bit signed mantissa, with the radix (where the point sits) in bits 4-5.
    static const float kRadix[4] = {1.0f / (1 << 0), 1.0f / (1 << 7), 1.0f / (1 << 15), 1.0f / (1 << 23)};
    // Masking the low byte and then shifting the signed value keeps the mantissa's sign: data
    // 0xffffff00 gives -1. 16dip is stored as 0x1001: mantissa 16, radix index 0 (factor 1), unit
    // 1.
    const qint32 mantissa = qint32(data & 0xffffff00u) >> 8;
    return float(mantissa) * kRadix[(data >> 4) & 3];
}

quint32 QVResValue::toArgb() const
{
    switch (type) {
    case ColorArgb8:
        return data;
    case ColorRgb8:
        return 0xff000000u | (data & 0xffffffu);
    case ColorArgb4:
    case ColorRgb4: {
        // #ARGB: each nibble doubled.
        quint32 out = 0;
        // Worked example: ARGB4 data 0xf80c has nibbles f, 8, 0, c and becomes 0xff8800cc. For
        // ColorRgb4 the alpha byte is then forced to ff.
        for (int shift = 12; shift >= 0; shift -= 4) {
            const quint32 n = (data >> shift) & 0xf;
            out = (out << 8) | (n << 4) | n;
        }
        return type == ColorRgb4 ? (0xff000000u | (out & 0xffffffu)) : out;
    }
    default:
        return data;
    }
}

QString QVResValue::toString() const
{
    switch (type) {
    case Null:
        return QString();
    case Reference:
    case DynamicReference:
        return QStringLiteral("@0x%1").arg(data, 8, 16, QLatin1Char('0'));
    case Attribute:
    case DynamicAttribute:
        return QStringLiteral("?0x%1").arg(data, 8, 16, QLatin1Char('0'));
    case String:
        return string;
    case Float:
        return QString::number(toFloat());
    case Dimension: {
        static const char *const kUnits[] = {"px", "dip", "sp", "pt", "in", "mm"};
        const quint8 u = data & 0xf;
        // A unit index above 5 is shown as "?" instead of indexing past kUnits.
        return QString::number(complexValue()) + (u < 6 ? QLatin1String(kUnits[u]) : QLatin1String("?"));
    }
    case Fraction:
        // Shown as a percentage; when the low bits are nonzero the value is relative to the parent
        // and gets the "%p" suffix.
        return QString::number(complexValue() * 100) + ((data & 0xf) ? QLatin1String("%p") : QLatin1String("%"));
    case IntHex:
        return QStringLiteral("0x%1").arg(data, 0, 16);
    case Bool:
        return data ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // Of the remaining types, colors print as eight-digit #AARRGGBB and everything else,
        // IntDec included, as a signed decimal.
        if (isColor())
            return QStringLiteral("#%1").arg(toArgb(), 8, 16, QLatin1Char('0'));
        return QString::number(qint32(data));
    }
}
