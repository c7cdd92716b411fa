#pragma once

#include <QString>
#include <QtGlobal>

// A typed value as binary XML attributes and the resource table store it. For a string,
// `string` holds the text (the index in `data` is into the pool it came from).
struct QVResValue
{
    enum Type : quint8 {
        Null = 0x00,
        Reference = 0x01,
        Attribute = 0x02,
        String = 0x03,
        Float = 0x04,
        Dimension = 0x05,
        Fraction = 0x06,
        DynamicReference = 0x07,
        DynamicAttribute = 0x08,
        IntDec = 0x10,
        IntHex = 0x11,
        Bool = 0x12,
        ColorArgb8 = 0x1c,
        ColorRgb8 = 0x1d,
        ColorArgb4 = 0x1e,
        ColorRgb4 = 0x1f,
    };
    // Units of a dimension, in the low four bits of its data.
    enum DimensionUnit : quint8 { Px = 0, Dip = 1, Sp = 2, Pt = 3, In = 4, Mm = 5 };

    quint8 type = Null;
    quint32 data = 0;
    QString string;

    bool isNull() const { return type == Null; }
    bool isReference() const { return type == Reference || type == DynamicReference; }
    bool isString() const { return type == String; }
    bool isInt() const { return type >= IntDec && type <= ColorRgb4; }
    bool isBool() const { return type == Bool; }
    bool isColor() const { return type >= ColorArgb8 && type <= ColorRgb4; }
    bool isDimension() const { return type == Dimension; }
    bool isFloat() const { return type == Float; }

    qint32 toInt() const { return qint32(data); }
    bool toBool() const { return data != 0; }
    float toFloat() const;
    // The number of a dimension or fraction (its unit aside).
    float complexValue() const;
    DimensionUnit dimensionUnit() const { return DimensionUnit(data & 0xf); }
    // 0xAARRGGBB of a color, whichever of the four forms it was stored in.
    quint32 toArgb() const;

    // The text aapt2's xmltree shows for the value ("@0x7f010000", "true", "#ff00ff00",
    // "16.0dip", the string itself).
    QString toString() const;
};
