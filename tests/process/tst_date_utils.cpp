#include "process/date_utils.h"

#include <QRegularExpression>
#include <QTest>

class TestDateUtils : public QObject
{
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void currentTimeHasTheShape();
};

void TestDateUtils::fileName_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("stamp");

    QTest::newRow("afternoon on the 12-hour clock")
        << QDateTime(QDate(2024, 3, 5), QTime(15, 7)) << "24/03/05-03/07";
    QTest::newRow("morning") << QDateTime(QDate(2024, 3, 5), QTime(3, 7)) << "24/03/05-03/07";
    QTest::newRow("midnight is 12") << QDateTime(QDate(2031, 12, 31), QTime(0, 30)) << "31/12/31-12/30";
    QTest::newRow("noon is 12") << QDateTime(QDate(2000, 1, 9), QTime(12, 0, 59)) << "00/01/09-12/00";
}

void TestDateUtils::fileName()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, stamp);
    QCOMPARE(QVDateUtils::timeForFileName(when), stamp);
}

void TestDateUtils::currentTimeHasTheShape()
{
    static const QRegularExpression shape(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d-(0[1-9]|1[0-2])/[0-5]\\d$"));
    const QString stamp = QVDateUtils::getCurrentTimeForFileName();
    QVERIFY2(shape.match(stamp).hasMatch(), qPrintable(stamp));
}

QTEST_GUILESS_MAIN(TestDateUtils)
#include "tst_date_utils.moc"
