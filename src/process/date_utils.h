#pragma once

#include <QDateTime>
#include <QString>

// The current time as text; the console proposes exported logs' names with it.
class QVDateUtils
{
public:
    // Qt's date-format pattern applied to the current local time (C locale).
    static QString getCurrentTimeWithFormat(const QString &format);
    // "yy/MM/dd-hh/mm" with the hour on the 12-hour clock (01 to 12), no AM/PM marker.
    static QString getCurrentTimeForFileName();
    static QString timeForFileName(const QDateTime &when);
};
