#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The time of day as text, patterns read by the Unicode date-pattern rules (UTS #35),
// not by Qt's own format letters: "hh" is the 12-hour clock, 01-12, here.
class QVDateUtils
{
public:
    // The current local date and time in the user's locale.
    static QString getCurrentTimeWithFormat(const QString &pattern);
    static QString getCurrentTimeWithFormat(const QString &pattern, const QDateTime &dateTime,
                                            const QLocale &locale = QLocale::system());
    // "yy/MM/dd-hh/mm", the stamp of exported log names.
    static QString getCurrentTimeForFileName();
};
