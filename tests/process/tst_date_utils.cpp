/*
 * Checks QVDateUtils::getCurrentTimeWithFormat against fixed times in a US English locale, and
 * checks that getCurrentTimeForFileName matches the "yy/MM/dd-hh/mm" pattern for the current time.
 */
#include "process/date_utils.h"

#include <QRegularExpression>
#include <QTest>

// Date patterns read by the Unicode rules, not by Qt's format letters.
class TestDateUtils : public QObject
{
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void fileNameStampNow();
};

void TestDateUtils::format_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    // The 42 ms part is there only for the "fraction" row, where SSS gives "042".
    const QDateTime march5(QDate(2024, 3, 5), QTime(15, 7, 9, 42));
    const QString stamp = "yy/MM/dd-hh/mm";
    // hh is the 12-hour clock: 15:07 prints 03, and 00:30 in the next rows prints 12, so the stamp
    // never shows 00 or 13 to 23.
    QTest::newRow("stamp 15:07") << stamp << march5 << "24/03/05-03/07";
    QTest::newRow("stamp 03:07") << stamp << QDateTime(QDate(2024, 3, 5), QTime(3, 7)) << "24/03/05-03/07";
    QTest::newRow("stamp 00:30") << stamp << QDateTime(QDate(2031, 12, 31), QTime(0, 30)) << "31/12/31-12/30";
    QTest::newRow("stamp 12:00") << stamp << QDateTime(QDate(2009, 1, 9), QTime(12, 0)) << "09/01/09-12/00";
    QTest::newRow("24-hour HH") << "HH:mm:ss" << march5 << "15:07:09";
    // At 00:30 H counts 0–23, h counts 1–12, K counts 0–11 and k counts 1–24, giving "0 12 0 24";
    // at 15:07 they give "15 3 3 15".
    QTest::newRow("H h K k at 00:30") << "H h K k" << QDateTime(QDate(2024, 1, 1), QTime(0, 30)) << "0 12 0 24";
    QTest::newRow("H h K k at 15:07") << "H h K k" << march5 << "15 3 3 15";
    QTest::newRow("years") << "y yy yyyy" << QDateTime(QDate(2005, 6, 1), QTime(1, 0)) << "2005 05 2005";
    QTest::newRow("single digits") << "d/M h:m:s" << QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)) << "3/2 4:5:6";
    QTest::newRow("month names") << "MMM MMMM" << march5 << "Mar March";
    QTest::newRow("am pm") << "hh a" << march5 << "03 PM";
    // Text in single quotes is copied as is, and two quotes in a row make one literal quote,
    // inside or outside a quoted run.
    QTest::newRow("quoted literal") << "'at' HH'h' ''yy''" << march5 << "at 15h '24'";
    QTest::newRow("quote inside literal") << "'o''clock' h" << march5 << "o'clock 3";
    QTest::newRow("fraction") << "ss.SSS" << march5 << "09.042";
}

void TestDateUtils::format()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    // The locale is fixed so month names and the AM/PM marker do not depend on the machine.
    QCOMPARE(QVDateUtils::getCurrentTimeWithFormat(pattern, when, QLocale(QLocale::English, QLocale::UnitedStates)),
             expected);
}

void TestDateUtils::fileNameStampNow()
{
    // Taken around the call so that a minute turning over cannot fail the comparison.
    const QDateTime before = QDateTime::currentDateTime();
    const QString stamp = QVDateUtils::getCurrentTimeForFileName();
    const QDateTime after = QDateTime::currentDateTime();
    const QLocale c(QLocale::English);
    QVERIFY2(stamp == QVDateUtils::getCurrentTimeWithFormat("yy/MM/dd-hh/mm", before, c)
                 || stamp == QVDateUtils::getCurrentTimeWithFormat("yy/MM/dd-hh/mm", after, c),
             qPrintable(stamp));
    // The hour group only allows 01 to 12, matching the 12-hour hh in the stamp.
    QVERIFY(QRegularExpression("^\\d\\d/\\d\\d/\\d\\d-(0[1-9]|1[0-2])/[0-5]\\d$").match(stamp).hasMatch());
}

QTEST_GUILESS_MAIN(TestDateUtils)
#include "tst_date_utils.moc"
