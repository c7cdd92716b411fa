/*
 * Tests the escape codec through its public functions, one data-driven slot per concern. Each
 * *_data slot adds rows of input and expectation, and the matching slot reads them with QFETCH.
 * The tests check that convertToUnicodeWith decodes escapes and gives a null string for unreadable
 * input. unreadableEscape must report the first offending backslash and its fault, and
 * convertUnicodeFrom must write each UTF-16 unit as a backslash, "u" and four lowercase hex
 * digits. Two seeded random tests check that encoding then decoding gives back any sequence of
 * units, and that text without a backslash decodes to itself.
 */
#include "text/string_utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

// The escape codec on its own: the documented examples, the edges, and round trips.
class TestUnicodeCodec : public QObject
{
    Q_OBJECT
private slots:
    void decodeExamples_data();
    void decodeExamples();
    void decodeEdges_data();
    void decodeEdges();
    void nextStepBytes_data();
    void nextStepBytes();
    void unreadable_data();
    void unreadable();
    void encodeExamples_data();
    void encodeExamples();
    void emptyIsEmptyNotNull();
    void roundTripRandomUnits();
    void textWithoutBackslashDecodesToItself();
};

using namespace Qt::StringLiterals;

namespace {

// Builds the string unit by unit, so a row can hold exact UTF-16 values, lone surrogates included,
// that no literal would pass through unchanged.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

} // namespace

// A null expected value marks input the decoder must reject as a whole; readable rows expect
// non-null text.
void TestUnicodeCodec::decodeExamples_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no escapes") << u"Hello"_s << u"Hello"_s;
    QTest::newRow("two CJK") << uR"(\u4e2d\u6587)"_s << units({0x4E2D, 0x6587});
    QTest::newRow("upper U") << uR"(\U4E2D)"_s << units({0x4E2D});
    QTest::newRow("surrogate pair") << uR"(\ud83d\ude00)"_s << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("four digits at most") << uR"(\u4e2dabc)"_s << (units({0x4E2D}) + u"abc"_s);
    QTest::newRow("two digits") << uR"(\u41z)"_s << u"Az"_s;
    QTest::newRow("double quotes") << uR"(say "hi" to "them")"_s << uR"(say "hi" to "them")"_s;
    QTest::newRow("backslash n") << uR"(a\nb)"_s << u"a\nb"_s;
    // The raw input has \t, which decodes to a tab; the expected literal is not raw, so it holds a
    // real tab.
    QTest::newRow("backslash t") << uR"(C:\temp)"_s << u"C:\temp"_s;
    QTest::newRow("doubled backslash") << uR"(C:\\temp)"_s << uR"(C:\temp)"_s;
    // Octal 101 is 64 + 1 = 65, "A".
    QTest::newRow("octal") << uR"(\101)"_s << u"A"_s;
    QTest::newRow("other letter") << uR"(\x)"_s << u"x"_s;
    QTest::newRow("doubled backslash, quote") << uR"(\\")"_s << uR"(\")"_s;
    // A doubled backslash is one backslash; the "u" after it is a plain letter.
    QTest::newRow("doubled backslash, u") << uR"(\\u0041)"_s << uR"(\u0041)"_s;
    QTest::newRow("doubled backslash, path") << uR"(C:\\user)"_s << uR"(C:\user)"_s;
    QTest::newRow("doubled backslash, U") << uR"(\\U0041)"_s << uR"(\U0041)"_s;
    QTest::newRow("no digit") << uR"(\uzz)"_s << QString();
    QTest::newRow("two lines") << u"first line\nsecond line"_s << u"first line\nsecond line"_s;
    QTest::newRow("ends in backslash") << uR"(abc\)"_s << QString();
    QTest::newRow("backslash, quote") << uR"(\")"_s << QString();
}

void TestUnicodeCodec::decodeExamples()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString result = QVStringUtils::convertToUnicodeWith(input);
    // QString equality treats null and empty as equal, so nullness is compared on its own first.
    QCOMPARE(result.isNull(), expected.isNull());
    QCOMPARE(result, expected);
}

void TestUnicodeCodec::decodeEdges_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mixed-case hex") << uR"(\uABcd\UabCD)"_s << units({0xABCD, 0xABCD});
    QTest::newRow("fifth digit stays") << uR"(\u00411)"_s << u"A1"_s;
    // Unpaired surrogates are kept as they are rather than rejected.
    QTest::newRow("lone high surrogate") << uR"(a\ud800b)"_s << units({u'a', 0xD800, u'b'});
    QTest::newRow("lone low surrogate") << uR"(\udfff)"_s << units({0xDFFF});
    QTest::newRow("one-letter escapes") << uR"(\a\b\f\n\r\t\v)"_s << u"\a\b\f\n\r\t\v"_s;
    // A backslash before a real line feed gives the line feed itself.
    QTest::newRow("escaped line feed") << u"a\\\nb"_s << u"a\nb"_s;
    // A backslash before a character outside the BMP keeps both of its surrogate units.
    QTest::newRow("escaped non-BMP") << u"\\\U0001F600"_s << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("three backslashes, u") << uR"(\\\u0041)"_s << uR"(\A)"_s;
    // Octal takes at most three digits: \101 is "A", then "8" is plain text.
    QTest::newRow("octal stops at three") << uR"(\1018)"_s << u"A8"_s;
    QTest::newRow("octal stops at 8") << uR"(\18)"_s << units({0x0001, u'8'});
    // Octal 501 is 5*64 + 1 = 321, and 321 mod 256 = 65, "A".
    QTest::newRow("octal modulo 256") << uR"(\501)"_s << u"A"_s;
    QTest::newRow("raw lone surrogate") << units({0xD83D, u'x'}) << units({0xD83D, u'x'});
}

void TestUnicodeCodec::decodeEdges()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString result = QVStringUtils::convertToUnicodeWith(input);
    // Every edge row is readable, so a null result fails here before the text comparison.
    QVERIFY(!result.isNull());
    QCOMPARE(result, expected);
}

void TestUnicodeCodec::nextStepBytes_data()
{
    // Checked against the public NeXTSTEP-to-Unicode table.
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("unit");
    // Each octal escape is read as one byte and mapped through that table; a byte with no mapping
    // gives unit 0.
    QTest::newRow("\\177 ASCII") << uR"(\177)"_s << 0x007F;
    QTest::newRow("\\200 no-break space") << uR"(\200)"_s << 0x00A0;
    QTest::newRow("\\244 fraction slash") << uR"(\244)"_s << 0x2044;
    QTest::newRow("\\256 fi ligature") << uR"(\256)"_s << 0xFB01;
    QTest::newRow("\\341 AE") << uR"(\341)"_s << 0x00C6;
    QTest::newRow("\\350 L stroke") << uR"(\350)"_s << 0x0141;
    QTest::newRow("\\375 y umlaut") << uR"(\375)"_s << 0x00FF;
    QTest::newRow("\\376 unmapped") << uR"(\376)"_s << 0x0000;
    // 777 octal is 511, and 511 mod 256 = 255.
    QTest::newRow("\\777 is 255, unmapped") << uR"(\777)"_s << 0x0000;
}

void TestUnicodeCodec::nextStepBytes()
{
    QFETCH(QString, input);
    QFETCH(int, unit);
    // Each row expects exactly one UTF-16 unit.
    QCOMPARE(QVStringUtils::convertToUnicodeWith(input), units({char16_t(unit)}));
}

void TestUnicodeCodec::unreadable_data()
{
    QTest::addColumn<QString>("input");
    // The position is a UTF-16 index of the offending backslash, or -1 with fault None when the
    // text is readable.
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<int>("fault");
    using F = QVStringUtils::EscapeFault;
    QTest::newRow("readable") << uR"(a\\b"c\u0041\\u)"_s << qsizetype(-1) << int(F::None);
    QTest::newRow("lone backslash") << uR"(\)"_s << qsizetype(0) << int(F::EndsText);
    QTest::newRow("ends in backslash") << uR"(abc\)"_s << qsizetype(3) << int(F::EndsText);
    QTest::newRow("backslash, quote") << uR"(say \"hi")"_s << qsizetype(4) << int(F::BeforeQuote);
    QTest::newRow("third backslash ends") << uR"(\\\)"_s << qsizetype(2) << int(F::EndsText);
    QTest::newRow("after doubled, quote") << uR"(\\\")"_s << qsizetype(2) << int(F::BeforeQuote);
    // Positions run across lines: "one\n" fills indices 0 to 3 and "two" fills 4 to 6, so the
    // backslash is at 7.
    QTest::newRow("quote after line") << u"one\ntwo\\\""_s << qsizetype(7) << int(F::BeforeQuote);
    QTest::newRow("u without digits") << uR"(ab\uxyz)"_s << qsizetype(2) << int(F::NoHexDigit);
    QTest::newRow("U at the end") << uR"(\u0041\U)"_s << qsizetype(6) << int(F::NoHexDigit);
    QTest::newRow("after doubled, u") << uR"(\\\u)"_s << qsizetype(2) << int(F::NoHexDigit);
    QTest::newRow("u at the end") << uR"(x\u)"_s << qsizetype(1) << int(F::NoHexDigit);
    QTest::newRow("u before a quote") << uR"(\u")"_s << qsizetype(0) << int(F::NoHexDigit);
    // Only the first fault is reported, at index 0, even though a readable escape follows.
    QTest::newRow("u before a backslash") << uR"(\u\u0041)"_s << qsizetype(0) << int(F::NoHexDigit);
}

void TestUnicodeCodec::unreadable()
{
    QFETCH(QString, input);
    QFETCH(qsizetype, at);
    QFETCH(int, fault);
    const QVStringUtils::UnreadableEscape unreadable = QVStringUtils::unreadableEscape(input);
    QCOMPARE(unreadable.at, at);
    QCOMPARE(int(unreadable.fault), fault);
    // Decoding must give null exactly when a fault is found.
    QCOMPARE(QVStringUtils::convertToUnicodeWith(input).isNull(), at >= 0);
}

void TestUnicodeCodec::encodeExamples_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Every unit is escaped, printable ASCII included, in four lowercase hex digits.
    QTest::newRow("A") << u"A"_s << uR"(\u0041)"_s;
    QTest::newRow("two CJK") << units({0x4E2D, 0x6587}) << uR"(\u4e2d\u6587)"_s;
    QTest::newRow("non-BMP") << QString::fromUcs4(U"\U0001F600") << uR"(\ud83d\ude00)"_s;
    QTest::newRow("quote") << uR"(a"b)"_s << uR"(\u0061\u0022\u0062)"_s;
    QTest::newRow("line feed") << u"\n"_s << uR"(\u000a)"_s;
    // Backslashes and letters of existing escapes are escaped too, so no input can be misread on
    // decoding.
    QTest::newRow("already escaped") << uR"(\u4e2d)"_s << uR"(\u005c\u0075\u0034\u0065\u0032\u0064)"_s;
    QTest::newRow("extremes") << units({0x0000, 0xFFFF}) << uR"(\u0000\uffff)"_s;
}

void TestUnicodeCodec::encodeExamples()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QVStringUtils::convertUnicodeFrom(input), expected);
}

void TestUnicodeCodec::emptyIsEmptyNotNull()
{
    // Null and empty input both give an empty, non-null result in each direction.
    for (const QString &empty : {QString(), QStringLiteral("")}) {
        const QString encoded = QVStringUtils::convertUnicodeFrom(empty);
        const QString decoded = QVStringUtils::convertToUnicodeWith(empty);
        QVERIFY(!encoded.isNull());
        QVERIFY(encoded.isEmpty());
        QVERIFY(!decoded.isNull());
        QVERIFY(decoded.isEmpty());
    }
}

void TestUnicodeCodec::roundTripRandomUnits()
{
    // Any UTF-16 units, lone surrogates included; a fixed seed keeps a failure reproducible.
    QRandomGenerator rng(20240606);
    static const QRegularExpression escapesOnly(QStringLiteral("^(\\\\u[0-9a-f]{4})*$"));
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 39, so empty text is covered.
        const int length = int(rng.bounded(40));
        QString text(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i) {
            // Bias towards the characters that matter to the reader.
            static constexpr char16_t special[] = {u'\\', u'"', u'u', u'U', u'\n', u'0', 0xD800, 0xDC00};
            // One unit in four comes from the special set, and the rest are any of the 65536
            // values.
            text[i] = rng.bounded(4) == 0 ? QChar(special[rng.bounded(8)]) : QChar(char16_t(rng.bounded(0x10000)));
        }
        const QString encoded = QVStringUtils::convertUnicodeFrom(text);
        // Six characters for each unit: the backslash, "u" and four digits.
        QCOMPARE(encoded.size(), text.size() * 6);
        QVERIFY2(escapesOnly.match(encoded).hasMatch(), qPrintable(encoded));
        QCOMPARE(QVStringUtils::convertToUnicodeWith(encoded), text);
    }
}

void TestUnicodeCodec::textWithoutBackslashDecodesToItself()
{
    QRandomGenerator rng(7);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 1 to 60.
        const int length = int(1 + rng.bounded(60));
        QString text(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i) {
            char16_t u = char16_t(rng.bounded(0x10000));
            // Backslashes are swapped for double quotes, so quotes are tested but never an escape.
            text[i] = QChar(u == u'\\' ? u'"' : u);
        }
        QCOMPARE(QVStringUtils::convertToUnicodeWith(text), text);
    }
}

QTEST_GUILESS_MAIN(TestUnicodeCodec)
#include "tst_unicode_codec.moc"
