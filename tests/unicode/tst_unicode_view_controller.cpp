/*
 * Drives UnicodeViewController offscreen through its two buttons and two text areas, as a user
 * would. In the tests, encode reads the target area and writes the source area, and decode reads
 * the source area and writes the target area. Each write arrives after the click and is announced
 * by areaWritten, while a failed decode emits decodeFailed and sets a message. init builds a fresh
 * shown tab for every test and cleanup deletes it. Other tests check that QVTextArea stores a long
 * line as several blocks while text, copy and paste still treat it as one line.
 */
#include "text/string_utils.h"
#include "unicode/unicode_view_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace Qt::StringLiterals;

// The converter tab driven as a user drives it, offscreen.
class TestUnicodeViewController : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void encodeThenDecodeGivesTheTextBack_data();
    void encodeThenDecodeGivesTheTextBack();
    void carriageReturnsAreLineBreaks();
    void emptyAreas();
    void unreadableKeepsThePlainText_data();
    void unreadableKeepsThePlainText();
    void columnsCountCharacters();
    void writesLandInClickOrder();
    void longLinesStayOneLine();
    void typedBreaksAndSoftBreaks();

private:
    // Finds the area opposite the written one and checks that it is left untouched.
    void click(QPushButton *button, QVTextArea *written);
    // Created in init and deleted in cleanup; the two buttons are its children and go with it.
    UnicodeViewController *m_tab = nullptr;
    QPushButton *m_decode = nullptr;
    QPushButton *m_encode = nullptr;
};

void TestUnicodeViewController::init()
{
    m_tab = new UnicodeViewController;
    m_tab->resize(700, 500);
    m_tab->show();
    // Clicks and key presses reach the widgets only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    m_decode = m_tab->findChild<QPushButton *>(u"fromUnicodeButton"_s);
    m_encode = m_tab->findChild<QPushButton *>(u"toUnicodeButton"_s);
    // Fails at once if an object name no longer matches.
    QVERIFY(m_decode && m_encode && m_tab->sourceArea() && m_tab->targetArea());
}

void TestUnicodeViewController::cleanup()
{
    delete m_tab;
    m_tab = nullptr;
}

// Clicks and waits for the posted write; the area that was read must not have changed.
void TestUnicodeViewController::click(QPushButton *button, QVTextArea *written)
{
    QVTextArea *read = written == m_tab->targetArea() ? m_tab->sourceArea() : m_tab->targetArea();
    const QString before = read->text();
    QSignalSpy readChanged(read->document(), &QTextDocument::contentsChanged);
    QSignalSpy done(m_tab, &UnicodeViewController::areaWritten);
    QTest::mouseClick(button, Qt::LeftButton);
    // The write may already have arrived; otherwise the spy runs the event loop until it does.
    QVERIFY(done.count() == 1 || done.wait());
    // The first argument of the first emission names the area that was written.
    QCOMPARE(done.first().first().value<QVTextArea *>(), written);
    QCOMPARE(readChanged.count(), 0);
    QCOMPARE(read->text(), before);
}

void TestUnicodeViewController::encodeThenDecodeGivesTheTextBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lines, quotes, backslashes")
        << u"first \"line\"\n  C:\\temp\\new \\u0041\n\tlast\n"_s;
    QTest::newRow("non-BMP and CJK") << u"中文 😀 \U0001D11E"_s;
    QTest::newRow("lone surrogates") << (u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDFFF));
    // Longer than three chunks and containing a non-BMP character, so the area stores the text in
    // several pieces.
    QTest::newRow("long line") << QString(3 * QVTextArea::kChunk + 17, u'x').append(u"😀"_s).repeated(2);
}

void TestUnicodeViewController::encodeThenDecodeGivesTheTextBack()
{
    QFETCH(QString, text);
    m_tab->targetArea()->setFocus();
    m_tab->targetArea()->setText(text);
    click(m_encode, m_tab->sourceArea());
    QCOMPARE(m_tab->sourceArea()->text(), QVStringUtils::convertUnicodeFrom(text));
    // Overwriting the target proves that the decoded text comes from the source area.
    m_tab->targetArea()->setText(u"to be replaced"_s);
    click(m_decode, m_tab->targetArea());
    QCOMPARE(m_tab->targetArea()->text(), text);
    QVERIFY(m_tab->message().isEmpty());
}

void TestUnicodeViewController::carriageReturnsAreLineBreaks()
{
    // A text document holds no carriage return; each break counts once, never twice.
    m_tab->sourceArea()->setText(uR"(a\u000d\u000ab\u000dc)"_s);
    click(m_decode, m_tab->targetArea());
    QCOMPARE(m_tab->targetArea()->text(), u"a\nb\nc"_s);
}

void TestUnicodeViewController::emptyAreas()
{
    // Decoding an empty source still writes, and it replaces the old text with empty text.
    m_tab->targetArea()->setText(u"old"_s);
    click(m_decode, m_tab->targetArea());
    QCOMPARE(m_tab->targetArea()->text(), QString());
    m_tab->sourceArea()->setText(u"old"_s);
    click(m_encode, m_tab->sourceArea());
    QCOMPARE(m_tab->sourceArea()->text(), QString());
}

void TestUnicodeViewController::unreadableKeepsThePlainText_data()
{
    QTest::addColumn<QString>("escaped");
    QTest::addColumn<QString>("message");
    QTest::newRow("ends in a backslash")
        << uR"(\u0041bc\)"_s << u"Cannot read the escapes: the backslash at line 1, column 9 ends the text."_s;
    QTest::newRow("backslash before a quote, second line")
        << u"ok\nsay \\\"hi\""_s
        << u"Cannot read the escapes: the backslash at line 2, column 5 is followed by a double quote."_s;
    QTest::newRow("u without digits")
        << u"x\\uq"_s
        << u"Cannot read the escapes: the backslash at line 1, column 2 is followed by \"u\" and no hexadecimal digit."_s;
}

void TestUnicodeViewController::unreadableKeepsThePlainText()
{
    QFETCH(QString, escaped);
    QFETCH(QString, message);
    m_tab->targetArea()->setText(u"kept"_s);
    // Typed line by line with Return between lines, so the text reaches the area as typing would
    // bring it.
    const QStringList lines = escaped.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(m_tab->sourceArea(), Qt::Key_Return);
        QTest::keyClicks(m_tab->sourceArea(), lines.at(i));
    }
    QCOMPARE(m_tab->sourceArea()->text(), escaped);
    QSignalSpy failed(m_tab, &UnicodeViewController::decodeFailed);
    QSignalSpy targetChanged(m_tab->targetArea()->document(), &QTextDocument::contentsChanged);
    QTest::mouseClick(m_decode, Qt::LeftButton);
    // A failure is also reported after the click, so the test waits for the signal.
    QVERIFY(failed.wait());
    // Columns are 1-based: in the first row the backslash sits at index 8, column 9.
    QCOMPARE(m_tab->message(), message);
    QCOMPARE(m_tab->findChild<QLabel *>(u"messageLabel"_s)->text(), message);
    // The target keeps its old text, and no change signal fires at all.
    QCOMPARE(m_tab->targetArea()->text(), u"kept"_s);
    QCOMPARE(targetChanged.count(), 0);
    QCOMPARE(m_tab->sourceArea()->text(), escaped);

    // The area stays usable and the next good conversion clears the message.
    m_tab->sourceArea()->setText(uR"(\u0041)"_s);
    click(m_decode, m_tab->targetArea());
    QCOMPARE(m_tab->targetArea()->text(), u"A"_s);
    QVERIFY(m_tab->message().isEmpty());
}

void TestUnicodeViewController::columnsCountCharacters()
{
    // A character outside the BMP is two UTF-16 units but one column.
    QCOMPARE(UnicodeViewController::unreadableMessage(u"a\n\U0001F600\U0001F600\\U"_s),
             u"Cannot read the escapes: the backslash at line 2, column 3 is followed by \"U\" and no hexadecimal digit."_s);
}

void TestUnicodeViewController::writesLandInClickOrder()
{
    // The conversion happens at the click, the write later: two quick clicks keep their order.
    m_tab->targetArea()->setText(u"A"_s);
    QSignalSpy done(m_tab, &UnicodeViewController::areaWritten);
    // Each click converts the text it sees at that moment: first "A", then "B".
    m_encode->click();
    m_tab->targetArea()->setText(u"B"_s);
    m_encode->click();
    // Neither write has landed yet when the clicks return.
    QCOMPARE(done.count(), 0);
    QCOMPARE(m_tab->sourceArea()->text(), QString());
    QTRY_COMPARE(done.count(), 2);
    // The second write lands last, so the source ends with the encoding of "B".
    QCOMPARE(m_tab->sourceArea()->text(), uR"(\u0042)"_s);
}

void TestUnicodeViewController::longLinesStayOneLine()
{
    // A long line is held in pieces, but what the user copies is the line itself.
    QVTextArea *area = m_tab->sourceArea();
    // 5000 characters become 30000 escape characters on one line.
    const QString line = QVStringUtils::convertUnicodeFrom(QString(5000, u'中'));
    area->setText(line + u"\nend"_s);
    // More than three blocks shows the line is split, yet text gives it back whole.
    QVERIFY(area->document()->blockCount() > 3);
    QCOMPARE(area->text(), line + u"\nend"_s);
    area->selectAll();
    area->copy();
    // The clipboard holds the joined line, without the block breaks.
    QCOMPARE(QApplication::clipboard()->text(), line + u"\nend"_s);
    area->clear();
    area->paste();
    QCOMPARE(area->text(), line + u"\nend"_s);
    QVERIFY(area->document()->blockCount() > 3);
}

void TestUnicodeViewController::typedBreaksAndSoftBreaks()
{
    QVTextArea *area = m_tab->targetArea();
    const QString line(2 * QVTextArea::kChunk, u'a');
    area->setText(line);
    area->setFocus();
    QTextCursor cursor(area->document()->findBlockByNumber(1));
    // Block 1 starts the second piece of the one line, marked as continuing the previous block.
    QVERIFY(QVTextArea::continuesPreviousLine(cursor.block()));
    area->setTextCursor(cursor);
    // Backspace at a soft break deletes the character before it.
    QTest::keyClick(area, Qt::Key_Backspace);
    // Backspace deletes the last "a" before the soft break and leaves one line of 2*kChunk - 1.
    QCOMPARE(area->text(), QString(line.size() - 1, u'a'));
    // Return there is a real line break.
    QTest::keyClick(area, Qt::Key_Return);
    // The cursor is now after kChunk - 1 characters, so the break falls there.
    QCOMPARE(area->text(), QString(QVTextArea::kChunk - 1, u'a') + u'\n' + QString(QVTextArea::kChunk, u'a'));
    // Joining the two lines again gives back one line.
    QTest::keyClick(area, Qt::Key_Backspace);
    QCOMPARE(area->text(), QString(line.size() - 1, u'a'));
    // Undo brings back the real break that Backspace joined.
    area->undo();
    QCOMPARE(area->text(), QString(QVTextArea::kChunk - 1, u'a') + u'\n' + QString(QVTextArea::kChunk, u'a'));
    // Return over a selection inside a continued paragraph is a real break too.
    area->setText(line);
    cursor = QTextCursor(area->document()->findBlockByNumber(1));
    // Selects the first two characters after the soft break.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
    area->setTextCursor(cursor);
    QTest::keyClick(area, Qt::Key_Return, Qt::ShiftModifier);
    // The selection is replaced by a real break: kChunk, a line feed, then kChunk - 2.
    QCOMPARE(area->text(), QString(QVTextArea::kChunk, u'a') + u'\n' + QString(QVTextArea::kChunk - 2, u'a'));
}

QTEST_MAIN(TestUnicodeViewController)
#include "tst_unicode_view_controller.moc"
