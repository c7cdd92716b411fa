#include "process/date_utils.h"

#include <QLocale>

QString QVDateUtils::getCurrentTimeWithFormat(const QString &format)
{
    return QLocale::c().toString(QDateTime::currentDateTime(), format);
}

QString QVDateUtils::getCurrentTimeForFileName()
{
    return timeForFileName(QDateTime::currentDateTime());
}

QString QVDateUtils::timeForFileName(const QDateTime &when)
{
    // Qt's "hh" is the 24-hour clock unless an AM/PM marker is present; the stamp has the
    // 12-hour clock without a marker, so the hour is made by hand.
    const int hour = when.time().hour() % 12;
    const QLocale c = QLocale::c();
    return c.toString(when.date(), QStringLiteral("yy/MM/dd")) + QLatin1Char('-')
        + QStringLiteral("%1").arg(hour == 0 ? 12 : hour, 2, 10, QLatin1Char('0'))
        + QLatin1Char('/') + c.toString(when.time(), QStringLiteral("mm"));
}
