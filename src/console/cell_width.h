#pragma once

// How many cells of a fixed-width grid a character takes in the log view: East Asian
// wide and fullwidth characters and emoji take two, everything else one. Tabs and
// control characters are the layout's business, not this table's.
namespace QVCellWidth {

// True for the main wide ranges (CJK, Hangul, kana, fullwidth forms, emoji).
bool isWide(char32_t c);

inline int of(char32_t c)
{
    // Nothing below U+1100 is wide: the common case stays a single compare.
    return c < 0x1100 ? 1 : (isWide(c) ? 2 : 1);
}

} // namespace QVCellWidth
