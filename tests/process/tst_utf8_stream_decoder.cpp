/*
 * Checks QVUtf8StreamDecoder against QStringDecoder decoding the same bytes in one call.
 * decodeInPieces feeds each piece through decodeChunk, then calls finish and reads
 * sawInvalidBytes; decodeAtOnce is the reference. The table rows pin the exact text for chosen
 * cuts and also compare it with the reference, and the random test compares the two for 20000 byte
 * strings cut at random places, reporting the seed and the cuts on a mismatch.
 */
#include "process/utf8_stream_decoder.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

namespace {

// Decoding the whole stream at once: what the pieces must add up to.
struct OneShot
{
    QString text;
    bool invalid = false;
};

OneShot decodeAtOnce(const QByteArray &bytes)
{
    // Stateless makes the one call report a sequence cut short at the end as an error instead of
    // keeping it for a later call; ConvertInitialBom keeps a leading byte order mark as U+FEFF
    // instead of skipping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    OneShot result;
    result.text = decoder.decode(bytes);
    result.invalid = decoder.hasError();
    return result;
}

QString decodeInPieces(const QList<QByteArray> &pieces, bool *invalid = nullptr)
{
    QVUtf8StreamDecoder decoder;
    QString text;
    for (const QByteArray &piece : pieces)
        text += decoder.decodeChunk(piece);
    text += decoder.finish();
    // The flag pointer is optional; the caller passes null when it wants the text only.
    if (invalid)
        *invalid = decoder.sawInvalidBytes();
    return text;
}

QString escaped(const QByteArray &bytes)
{
    QString s;
    // Each byte becomes \x and two lowercase hex digits, so cuts of unprintable bytes can be read
    // in a failure message.
    for (const char c : bytes)
        s += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    return s;
}

} // namespace

// The runner's incremental UTF-8 decoding: however a stream is cut into reads, the text is
// the text of the whole stream.
class TestUtf8StreamDecoder : public QObject
{
    Q_OBJECT
private slots:
    void pieces_data();
    void pieces();
    void randomSplitsDecodeLikeTheWhole();
};

void TestUtf8StreamDecoder::pieces_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("invalid");
    // The lead byte at the end of the first piece is held until the next piece shows that no
    // continuation follows it.
    QTest::newRow("invalid lead at a read's end") << QList<QByteArray>{"ab\311", "lmn"}
                                                  << QString::fromUtf8("ab\uFFFDlmn") << true;
    // A sequence broken off by a new lead byte yields as many replacement characters as the
    // one-shot decoder gives for it.
    QTest::newRow("cut short before a lead byte") << QList<QByteArray>{"a\342\202", "\303\251"}
                                                  << QString::fromUtf8("a\uFFFD\uFFFD\u00e9") << true;
    QTest::newRow("euro one byte a read") << QList<QByteArray>{"x\342", "\202", "\254y"}
                                          << QString::fromUtf8("x\u20acy") << false;
    QTest::newRow("emoji over four reads") << QList<QByteArray>{"\360", "\237", "\230", "\200"}
                                           << QString::fromUtf8("\U0001F600") << false;
    // Empty pieces between the bytes of a character must not disturb what is held.
    QTest::newRow("empty reads between") << QList<QByteArray>{"\303", "", "\244", ""}
                                         << QString::fromUtf8("\u00e4") << false;
    // With no more input after the broken sequence, finish() must flush the held bytes as
    // replacement characters.
    QTest::newRow("cut short at the end") << QList<QByteArray>{"(end\342", "\202"}
                                          << QString::fromUtf8("(end\uFFFD\uFFFD") << true;
    // A byte order mark split across pieces still comes out as U+FEFF, as the reference gives it.
    QTest::newRow("byte order mark kept") << QList<QByteArray>{"\357\273", "\277x"}
                                          << QString(QChar(0xFEFF)) + u'x' << false;
    // Continuation bytes with no lead each give a replacement character, across the cut as well.
    QTest::newRow("stray continuation bytes") << QList<QByteArray>{"\200\201", "\202a"}
                                              << QString::fromUtf8("\uFFFD\uFFFD\uFFFDa") << true;
    // No pieces at all: finish() alone gives empty text and no invalid bytes.
    QTest::newRow("nothing") << QList<QByteArray>{} << QString() << false;
}

void TestUtf8StreamDecoder::pieces()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, expected);
    QFETCH(bool, invalid);
    bool sawInvalid = false;
    const QString text = decodeInPieces(pieces, &sawInvalid);
    QCOMPARE(text, expected);
    QCOMPARE(sawInvalid, invalid);
    // Joining the pieces gives the whole stream, so each row is also checked against the one-shot
    // decoder.
    const OneShot whole = decodeAtOnce(pieces.join());
    QCOMPARE(text, whole.text);
    QCOMPARE(sawInvalid, whole.invalid);
}

void TestUtf8StreamDecoder::randomSplitsDecodeLikeTheWhole()
{
    // Bytes drawn mostly from what makes UTF-8 hard: lead bytes of every length, stray
    // continuation bytes, bytes that never occur, whole characters and ASCII.
    static const char *const kParts[] = {
        "a", "\n", "\200", "\277", "\302", "\337", "\340", "\355", "\357", "\360", "\364", "\365",
        "\370", "\377", "\300", "\301", "\303\251", "\342\202\254", "\360\237\230\200", "\355\240\200",
        "\340\200\200", "\357\273\277", "\357\277\275", "\364\220\200\200"};
    // A new seed each run, printed on failure so that case can be replayed.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        // Zero to eleven parts, so the empty stream is drawn too.
        const int parts = random.bounded(12);
        for (int i = 0; i < parts; ++i) {
            // One part in four is a random byte instead of a table entry.
            if (random.bounded(4) == 0)
                bytes.append(char(random.bounded(256)));
            else
                bytes.append(kParts[random.bounded(int(std::size(kParts)))]);
        }
        QList<QByteArray> pieces;
        qsizetype at = 0;
        while (at < bytes.size()) {
            // Lengths run from zero to all that is left, so empty pieces occur; at never passes
            // the size, and the loop ends once a piece reaches the end.
            const qsizetype length = random.bounded(qsizetype(0), bytes.size() - at + 1);
            pieces << bytes.mid(at, length);
            at += length;
        }
        bool invalid = false;
        const QString text = decodeInPieces(pieces, &invalid);
        const OneShot whole = decodeAtOnce(bytes);
        if (text != whole.text || invalid != whole.invalid) {
            QStringList cuts;
            for (const QByteArray &p : std::as_const(pieces))
                cuts << escaped(p);
            QFAIL(qPrintable(QStringLiteral("seed %1: pieces %2 decode differently from the whole")
                                 .arg(seed)
                                 .arg(cuts.join(QStringLiteral(" | ")))));
        }
    }
}

QTEST_GUILESS_MAIN(TestUtf8StreamDecoder)
#include "tst_utf8_stream_decoder.moc"
