#pragma once

#include <QFont>

// The log lays text out in cells of one width, so its font must really give every
// character the same advance. Font flags cannot be trusted for that (fontconfig carries no
// spacing for some monospace files, and Qt then reports them as proportional), so the
// choice is made on measured advances.

// True when the probe characters (narrow, wide, digit, punctuation) share one advance.
bool hasEqualAdvances(const QFont &font);

// The system fixed font if it measures fixed-width, else the first well-known monospace
// family that does, else the system fixed font.
QFont fixedWidthFont();
