/*
 * Chooses the log's font by measurement: the system fixed font is kept when its probe characters
 * share one advance, otherwise a few monospace families are tried at its size.
 */
#include "console/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <cmath>

bool hasEqualAdvances(const QFont &font)
{
    const QFontMetricsF fm(font);
    const qreal first = fm.horizontalAdvance(QLatin1Char('M'));
    // No positive advance means nothing usable was measured, so the font is rejected.
    if (first <= 0)
        return false;
    for (const QChar c : QStringLiteral("iMW0.lm_ "))
        if (std::abs(fm.horizontalAdvance(c) - first) > 0.01)
            return false;
    return true;
}

QFont fixedWidthFont()
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (hasEqualAdvances(system))
        return system;
    for (const char *family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "monospace"}) {
        QFont candidate(QString::fromLatin1(family));
        // A font sized in pixels reports no point size, so 10 points is used then.
        candidate.setPointSizeF(system.pointSizeF() > 0 ? system.pointSizeF() : 10);
        candidate.setStyleHint(QFont::Monospace);
        candidate.setFixedPitch(true);
        if (hasEqualAdvances(candidate))
            return candidate;
    }
    return system;
}
