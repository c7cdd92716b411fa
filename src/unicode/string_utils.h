#pragma once

#include <QString>
#include <QStringList>

// Text helpers shared by the tabs.
class QVStringUtils
{
public:
    // Groups 1..n of every match of pattern (case-insensitive) in text, as one flat list
    // in match order. An invalid pattern or a null text gives an empty list.
    static QStringList matchString(const QString &text, const QString &pattern);
    // True for a null or empty text.
    static bool isEmpty(const QString &text);
};
