/*
 * Formats a date and time by a pattern of repeated letters. The pattern is scanned left to right,
 * and quoted text and non-letters are copied as they stand. Each run of one repeated ASCII letter
 * goes to field() with its length, which chooses the number width or the name form. Month and day
 * names and the am/pm text come from the locale passed in.
 */
#include "process/date_utils.h"

namespace {

// Pads with zeros to at least `width` digits and never cuts: 7 with width 2 gives "07", and 2024
// with width 2 stays "2024".
QString number(int value, qsizetype width)
{
    return QStringLiteral("%1").arg(value, int(width), 10, QLatin1Char('0'));
}

QString monthText(const QLocale &locale, int month, qsizetype count, bool standalone)
{
    // One or two letters give the number ("M" gives 3, "MM" gives 03), three a short name, four
    // the long name, and five or more the narrow one.
    if (count <= 2)
        return number(month, count);
    const QLocale::FormatType type = count == 3 ? QLocale::ShortFormat
        : count == 4                            ? QLocale::LongFormat
                                                : QLocale::NarrowFormat;
    return standalone ? locale.standaloneMonthName(month, type) : locale.monthName(month, type);
}

QString zoneOffset(int seconds, bool withColon)
{
    // Seconds below a whole minute are dropped: 19800 gives "+0530", or "+05:30" with the colon,
    // and -3600 gives "-0100".
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int minutes = qAbs(seconds) / 60;
    return sign + number(minutes / 60, 2) + (withColon ? QStringLiteral(":") : QStringLiteral(""))
        + number(minutes % 60, 2);
}

// One run of the same pattern letter.
QString field(QChar letter, qsizetype count, const QDateTime &dt, const QLocale &locale)
{
    const QDate date = dt.date();
    const QTime time = dt.time();
    const int hour = time.hour();
    switch (letter.unicode()) {
    case u'G':
        return date.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC");
    case u'y':
    case u'u':
        // "yy" is the year modulo 100; any other count is a minimum width.
        return count == 2 ? number(date.year() % 100, 2) : number(date.year(), count);
    case u'M':
        return monthText(locale, date.month(), count, false);
    case u'L':
        return monthText(locale, date.month(), count, true);
    case u'd':
        return number(date.day(), count);
    case u'D':
        return number(date.dayOfYear(), count);
    case u'E':
    case u'e':
    case u'c':
        // For e and c, one or two letters give a number with Sunday as 1. dayOfWeek() counts
        // Monday 1 to Sunday 7, so Sunday becomes 7 % 7 + 1 = 1 and Monday becomes 2.
        if (letter != u'E' && count <= 2)
            return number(date.dayOfWeek() % 7 + 1, count);
        return locale.dayName(date.dayOfWeek(), count <= 3 ? QLocale::ShortFormat
                                                 : count == 4 ? QLocale::LongFormat
                                                              : QLocale::NarrowFormat);
    case u'a':
        return hour < 12 ? locale.amText() : locale.pmText();
    case u'h':
        // Noon and midnight show as 12 here and as 0 under K; k shows midnight as 24, and H shows
        // it as 0.
        return number(hour % 12 == 0 ? 12 : hour % 12, count);
    case u'H':
        return number(hour, count);
    case u'K':
        return number(hour % 12, count);
    case u'k':
        return number(hour == 0 ? 24 : hour, count);
    case u'm':
        return number(time.minute(), count);
    case u's':
        return number(time.second(), count);
    case u'S': {
        // Fractional seconds, truncated to the count of digits.
        QString ms = number(time.msec(), 3);
        // At 450 ms, "S" gives "4", "SS" gives "45" and "SSSSS" gives "45000".
        return count <= 3 ? ms.left(count) : ms + QString(count - 3, u'0');
    }
    // One to three letters give "+0200"; four or more give "GMT+02:00".
    case u'Z':
        return count <= 3 ? zoneOffset(dt.offsetFromUtc(), false)
                           : QStringLiteral("GMT") + zoneOffset(dt.offsetFromUtc(), true);
    case u'z':
        return dt.timeZoneAbbreviation();
    default:
        // Letters without a meaning here stand for themselves.
        return QString(count, letter);
    }
}

bool isPatternLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

QString QVDateUtils::getCurrentTimeWithFormat(const QString &pattern)
{
    return getCurrentTimeWithFormat(pattern, QDateTime::currentDateTime());
}

QString QVDateUtils::getCurrentTimeWithFormat(const QString &pattern, const QDateTime &dateTime,
                                              const QLocale &locale)
{
    QString result;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            // '' is a quote; 'text' is literal text, in which '' is again a quote.
            if (i + 1 < n && pattern.at(i + 1) == u'\'') {
                result += u'\'';
                i += 2;
                continue;
            }
            ++i;
            // Without a closing quote, this loop copies the rest of the pattern as text: "'at"
            // gives "at".
            while (i < n) {
                if (pattern.at(i) == u'\'') {
                    if (i + 1 < n && pattern.at(i + 1) == u'\'') {
                        result += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                result += pattern.at(i++);
            }
            continue;
        }
        if (!isPatternLetter(c)) {
            result += c;
            ++i;
            continue;
        }
        // The length of the run is the count: "yyyy-MM" gives field('y', 4), then copies '-', then
        // gives field('M', 2).
        qsizetype j = i;
        while (j < n && pattern.at(j) == c)
            ++j;
        result += field(c, j - i, dateTime, locale);
        i = j;
    }
    return result;
}

QString QVDateUtils::getCurrentTimeForFileName()
{
    // At 14:05, the hh/mm part gives 02/05, because h is the 12-hour clock; yy keeps two year
    // digits.
    return getCurrentTimeWithFormat(QStringLiteral("yy/MM/dd-hh/mm"));
}
