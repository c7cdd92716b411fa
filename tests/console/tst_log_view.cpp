/*
 * Exercises QVLogView as a shown widget and checks what it keeps, how it lays characters into
 * cells and rows, and how mouse, keys, clipboard, menu and scrolling act on it. The tests that
 * need a laid-out view get it from shownView, which waits for the window to be exposed and then
 * sets the width with setColumns until the view wraps at a known column count. That fixed count
 * lets the data tables state row counts and cell positions as plain arithmetic. pointAt and
 * cellWidth turn text offsets into widget points and pixel widths through the view's own cellRect,
 * so mouse events and pixel checks follow whatever font the view chose.
 */
#include "console/fixed_font.h"
#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "process/task_utils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>

// The console's log view as a real widget under the offscreen platform: text kept
// exactly, wrapping in cells, selection by mouse and keys, the clipboard, the menu.
class tst_LogView : public QObject
{
    Q_OBJECT

private:
    // Returns null when the window never becomes exposed, so every caller checks the pointer with
    // QVERIFY before using it. The width is searched only after exposure, because column counts
    // are measured on the shown widget. The default of 40 columns is the width the data tables'
    // row counts are worked out for.
    static std::unique_ptr<QVLogView> shownView(int columns = 40)
    {
        auto view = std::make_unique<QVLogView>();
        // A starting size only: setColumns later changes the width and keeps this height of 300.
        view->resize(400, 300);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        setColumns(*view, columns);
        return view;
    }

    // The narrowest width that wraps at the given column count.
    static void setColumns(QVLogView &view, int columns)
    {
        // Binary search over widths from 20 to 4000 pixels for the smallest one whose columnCount
        // reaches the wanted count. It relies on columnCount never falling as the width grows. The
        // first probe is (20 + 4000) / 2 = 2010; a width that gives enough columns becomes the new
        // upper bound, and one that does not moves the lower bound past it.
        int low = 20;
        int high = 4000;
        while (low < high) {
            const int mid = (low + high) / 2;
            view.resize(mid, view.height());
            if (view.columnCount() >= columns)
                high = mid;
            else
                low = mid + 1;
        }
        // The loop ends with low == high, but the last resize may have been a probe on either
        // side, so the found width is applied again. wrapsAtColumnCount checks that this width
        // gives exactly the wanted count.
        view.resize(low, view.height());
    }

    // Turns a text offset into a widget point for mouse events. The point is one pixel in from the
    // cell's left edge, so it falls inside that cell rather than on the border it shares with the
    // cell before, and it sits halfway down the row.
    static QPoint pointAt(const QVLogView &view, qsizetype offset)
    {
        const QRectF cell = view.cellRect(offset);
        return QPoint(int(cell.left()) + 1, int(cell.center().y()));
    }

    // The width of the cell at offset 0, used as the width of one narrow cell. Callers use it only
    // where the text starts with a narrow character.
    static qreal cellWidth(const QVLogView &view)
    {
        return view.cellRect(0).width();
    }

private slots:
    // Measured, not taken from the font's flags: a proportional family fails, the
    // monospace one the set-up installs passes, and the chosen font always passes.
    void fixedWidthIsMeasured_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("equal");
        QTest::newRow("proportional") << u"DejaVu Sans"_qs << false;
        QTest::newRow("monospace") << u"DejaVu Sans Mono"_qs << true;
    }

    void fixedWidthIsMeasured()
    {
        QFETCH(QString, family);
        QFETCH(bool, equal);
        QFont font(family, 11);
        // QFontInfo reports the family that was actually matched. Comparing it first makes a
        // missing font fail here, instead of letting a substitute decide the next check.
        QCOMPARE(QFontInfo(font).family(), family);
        // hasEqualAdvances must judge by measured advances: the proportional row expects false and
        // the monospace row expects true.
        QCOMPARE(hasEqualAdvances(font), equal);
    }

    void logFontHasEqualAdvances()
    {
        const QFont font = fixedWidthFont();
        const QFontMetricsF fm(font);
        // The advance of 'M' is the reference cell. Each character in the loop, narrow and wide
        // Latin shapes alike, must match it within a hundredth of a pixel, and the resolved family
        // is printed on failure.
        const qreal cell = fm.horizontalAdvance(QLatin1Char('M'));
        QVERIFY(cell > 0);
        for (const QChar c : u"iW0.l"_qs)
            QVERIFY2(qAbs(fm.horizontalAdvance(c) - cell) < 0.01, qPrintable(QFontInfo(font).family()));
        QVLogView view;
        // A default-constructed view already carries fixedWidthFont(), before it is shown or
        // sized.
        QCOMPARE(view.font(), font);
        // Prints both the chosen family and the platform's fixed font, for reading test logs when
        // the two differ.
        qInfo("log font: %s (system fixed font: %s)", qPrintable(QFontInfo(font).family()),
              qPrintable(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family()));
    }

    // Each row appends its pieces in order. text() must equal their concatenation, with no newline
    // conversion or trimming, and the view must have the given number of visual rows at 40
    // columns.
    void appendKeepsTextExactly_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("rows");
        // A final newline opens one more, empty, row, so two lines that each end in a newline give
        // three rows.
        QTest::newRow("lines") << QStringList{u"a\n"_qs, u"b\n"_qs} << u"a\nb\n"_qs << 3;
        QTest::newRow("non-ASCII") << QStringList{u"Grüße 中文 😀\n"_qs} << u"Grüße 中文 😀\n"_qs << 2;
        // The carriage returns stay in the text. Three rows show that each \r\n ends a row once,
        // not twice.
        QTest::newRow("CRLF kept") << QStringList{u"one\r\ntwo\r\n"_qs} << u"one\r\ntwo\r\n"_qs << 3;
        // A line split across two appends joins into one row. The text after the last newline has
        // no newline of its own and still counts as a row, giving two rows in all.
        QTest::newRow("line continued by the next append")
            << QStringList{u"I: Decod"_qs, u"ing file\n"_qs, u"tail"_qs} << u"I: Decoding file\ntail"_qs << 2;
        // Null and empty strings add nothing, so the single x gives one row.
        QTest::newRow("empty appends") << QStringList{QString(), u"x"_qs, QStringLiteral("")} << u"x"_qs << 1;
    }

    void appendKeepsTextExactly()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, expected);
        QFETCH(int, rows);
        const auto view = shownView();
        QVERIFY(view);
        for (const QString &piece : pieces)
            view->appendText(piece);
        QCOMPARE(view->text(), expected);
        // Every row here is short enough for each of its lines to fit one row of the 40 columns
        // shownView set.
        QCOMPARE(view->visualRowCount(), rows);
    }

    void clearEmptiesAndSignals()
    {
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(u"first run\n"_qs);
        view->setSelection(0, 5);
        QSignalSpy cleared(view.get(), &QVLogView::cleared);
        view->clear();
        QCOMPARE(cleared.count(), 1);
        // After clear the text is an empty, non-null string, so callers can compare it or test it
        // for emptiness without a null case.
        QVERIFY(!view->text().isNull());
        QCOMPARE(view->text(), QString(u""_qs));
        QVERIFY(!view->hasSelection());
        // An empty view still has one row, the same as a view holding one empty line.
        QCOMPARE(view->visualRowCount(), 1);
        // Appending after clear starts from offset 0, with nothing of the first run left before
        // it.
        view->appendText(u"second"_qs);
        QCOMPARE(view->text(), u"second"_qs);
    }

    void focusIsVisible()
    {
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(u"some output\n"_qs);
        // The caret can be far from what is shown, so the frame shows where the keys go.
        const auto corner = [&] { return view->viewport()->grab().toImage().pixelColor(1, view->viewport()->height() / 2); };
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Focus is taken away first and then given back, so the two grabs differ only in focus
        // state. QTRY waits until each focus change has been delivered.
        view->clearFocus();
        QTRY_VERIFY(!view->hasFocus());
        const QColor unfocused = corner();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // The pixel at x = 1, halfway down the viewport, lies in the focus frame. It must be drawn
        // in the palette's highlight colour and differ from the unfocused look.
        QCOMPARE(corner(), view->palette().color(QPalette::Highlight));
        QVERIFY(corner() != unfocused);
    }

    void appendFollowsTheEndOnlyAtTheBottom()
    {
        const auto view = shownView();
        QVERIFY(view);
        // 500 short lines overflow the 300-pixel-high view, which gives the scroll bar a range to
        // test against.
        for (int i = 0; i < 500; ++i)
            view->appendText(QString::number(i) + u'\n');
        QScrollBar *bar = view->verticalScrollBar();
        QToolButton *marker = view->newOutputMarker();
        QVERIFY(bar->maximum() > 0);
        // With no user scrolling, appends leave the view at the bottom and the marker hidden.
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(view->isFollowingEnd());
        QVERIFY(!marker->isVisible());

        // Scrolled up, the view stays where the user reads; a marker says more came.
        bar->setValue(10);
        QVERIFY(!view->isFollowingEnd());
        view->appendText(u"more\n"_qs);
        // The scroll value stays at 10 through the append. The marker appears inside the viewport,
        // not clipped by it.
        QCOMPARE(bar->value(), 10);
        QVERIFY(marker->isVisible());
        QVERIFY(view->viewport()->geometry().contains(marker->geometry()));
        // grab() forces a paint so that paintedEnd reflects what is on screen. While the view is
        // scrolled near the top, the painted part must end before the text does.
        view->viewport()->grab();
        QVERIFY(view->paintedEnd() < view->text().size());

        // The marker brings the user back to the end, and the view follows it again.
        QTest::mouseClick(marker, Qt::LeftButton);
        // Clicking the marker jumps to the maximum and hides it. The next append keeps the view at
        // the new maximum, and a paint then reaches the last character.
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!marker->isVisible());
        view->appendText(u"end marker\n"_qs);
        QCOMPARE(bar->value(), bar->maximum());
        view->viewport()->grab();
        QCOMPARE(view->paintedEnd(), view->text().size());

        // Scrolling back to the bottom by hand does the same.
        bar->setValue(0);
        view->appendText(u"again\n"_qs);
        QVERIFY(marker->isVisible());
        // Ctrl+End is the keyboard way back to the bottom, and it clears the marker just as
        // clicking the marker does.
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(!marker->isVisible());
        view->appendText(u"last\n"_qs);
        QCOMPARE(bar->value(), bar->maximum());

        // Clearing starts over at the end.
        bar->setValue(0);
        view->appendText(u"x\n"_qs);
        QVERIFY(marker->isVisible());
        // clear() hides the marker even though the view was scrolled away from the end.
        view->clear();
        QVERIFY(!marker->isVisible());
    }

    // A panel opening below the log makes it shorter; the end stays in view when it was.
    void shorterViewKeepsFollowingTheEnd()
    {
        const auto view = shownView();
        QVERIFY(view);
        for (int i = 0; i < 500; ++i)
            view->appendText(QString::number(i) + u'\n');
        QVERIFY(view->isFollowingEnd());
        // Halving the height changes the scroll maximum. The view must move to the new maximum
        // instead of keeping the old value, or it would stop following the end.
        view->resize(view->width(), view->height() / 2);
        QVERIFY(view->isFollowingEnd());
        view->appendText(u"after\n"_qs);
        QVERIFY(view->isFollowingEnd());
        QVERIFY(!view->newOutputMarker()->isVisible());

        // Scrolled up, a resize keeps the place instead.
        view->verticalScrollBar()->setValue(10);
        // Doubling the height while scrolled to 10 must leave the value at 10.
        view->resize(view->width(), view->height() * 2);
        QCOMPARE(view->verticalScrollBar()->value(), 10);
    }

    // Row counts at 40 columns, worked out from the cell rules the rows set: a wide character
    // takes two cells and is never split over rows, a tab runs to the next multiple of 8, and a
    // carriage return takes no cell.
    void wrapsAtColumnCount_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("rows");
        const QString cjk(u'中');
        const QString emoji = u"😀"_qs;
        // 1000 narrow characters fill 1000 / 40 = 25 rows exactly, and one more starts a 26th.
        QTest::newRow("ASCII 1000") << QString(1000, u'x') << 25;
        QTest::newRow("ASCII 1001") << QString(1001, u'x') << 26;
        QTest::newRow("exactly one row") << QString(40, u'x') << 1;
        // An empty append still leaves the one row of an empty view.
        QTest::newRow("empty") << QString() << 1;
        // 30 wide characters take 60 cells: one full row of 40 and a second row of 20. Twenty take
        // exactly 40 cells, which is one row.
        QTest::newRow("30 wide characters") << cjk.repeated(30) << 2;
        QTest::newRow("20 wide fill a row") << cjk.repeated(20) << 1;
        // One narrow x and then 20 wide characters take 41 cells. The wide character that would
        // straddle cells 39 and 40 moves whole to the next row, giving two rows.
        QTest::newRow("a wide character never splits") << u"x"_qs + cjk.repeated(20) << 2;
        // Each emoji is a surrogate pair of two UTF-16 units but one wide character: 20 take 40
        // cells and 21 take 42.
        QTest::newRow("emoji are one wide character") << emoji.repeated(20) << 1;
        QTest::newRow("21 emoji") << emoji.repeated(21) << 2;
        // Tabs starting from cell 0 end at cells 8, 16, 24, 32 and 40. Five fill a row, and a
        // sixth starts the second row.
        QTest::newRow("five tabs fill a row") << QString(5, u'\t') << 1;
        QTest::newRow("six tabs") << QString(6, u'\t') << 2;
        // After 33 narrow cells the tab runs from cell 33 to the stop at 40, ending the row
        // exactly. A following y starts row two.
        QTest::newRow("tab to the row end") << QString(33, u'x') + u'\t' << 1;
        QTest::newRow("text after a tab at the row end") << QString(33, u'x') + u"\ty"_qs << 2;
        // The \r after 40 cells adds nothing, so the row does not overflow.
        QTest::newRow("carriage return takes no cell") << QString(40, u'x') + u'\r' << 1;
        // Fullwidth Latin letters are wide: 21 of them take 42 cells, which is two rows. 20 Hangul
        // syllables take 40 cells, which is one row.
        QTest::newRow("fullwidth forms") << QString(u'Ａ').repeated(21) << 2;
        QTest::newRow("Hangul") << QString(u'한').repeated(20) << 1;
    }

    void wrapsAtColumnCount()
    {
        QFETCH(QString, line);
        QFETCH(int, rows);
        // columnCount is checked first, so a failed row count cannot come from a wrong width.
        const auto view = shownView(40);
        QVERIFY(view);
        QCOMPARE(view->columnCount(), 40);
        view->appendText(line);
        QCOMPARE(view->visualRowCount(), rows);
    }

    // The frame around a run is 120 characters: at any width it takes one row, so no stub
    // of dashes is left on a row of its own; other long lines still wrap.
    void rulesTakeOneRow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::newRow("start marker") << QVWraskUtils::splitStartTag() << 3;
        QTest::newRow("end marker") << QVWraskUtils::splitEndTag() << 3;
        QTest::newRow("a run's frame") << QVWraskUtils::splitStartTag() + u"tool"_qs + QVWraskUtils::splitStartTag()
                                                + u"out"_qs + QVWraskUtils::splitEndTag()
                                          << 7;
        // 130 dashes would wrap into four rows at 40 columns, but as a rule they take one.
        QTest::newRow("dashes only") << QString(130, u'-') << 1;
        // A lower-case word amid dashes is not a rule: 56 + 5 + 57 = 118 cells wrap into three
        // rows.
        QTest::newRow("a word in lower case") << QString(56, u'-') + u"start"_qs + QString(57, u'-') << 3;
        // A word holding a dash is not a rule either: 30 + 3 + 30 = 63 cells, two rows. The same
        // goes for 60 dashes followed by a space and digits.
        QTest::newRow("two words") << QString(30, u'-') + u"A-B"_qs + QString(30, u'-') << 2;
        QTest::newRow("text after dashes") << QString(60, u'-') + u" 42"_qs << 2;
        // 600 dashes are past what counts as a rule and wrap like text: 600 / 40 = 15 rows.
        QTest::newRow("too long to be a rule") << QString(600, u'-') << 15;
    }

    void rulesTakeOneRow()
    {
        QFETCH(QString, text);
        QFETCH(int, rows);
        const auto view = shownView(40);
        QVERIFY(view);
        view->appendText(text);
        QCOMPARE(view->visualRowCount(), rows);
        // Whatever the row count, text() keeps every character of the input.
        QCOMPARE(view->text(), text);
    }

    // What a cut rule shows: dashes to the view's last cell, the word amid them.
    void ruleIsPaintedToTheViewWidth()
    {
        const auto view = shownView(40);
        QVERIFY(view);
        view->appendText(QVWraskUtils::splitStartTag().mid(1));
        const QImage shot = view->viewport()->grab().toImage();
        const QColor base = view->viewport()->palette().color(QPalette::Base);
        // Pixel rows with ink in a cell: a dash has one or two, a capital letter many.
        const auto inkedRows = [&](int cell) {
            // Cell n is cell 0 moved right by n narrow cell widths. Only the first row is
            // examined.
            const QRectF r = view->cellRect(0).translated(cell * cellWidth(*view), 0);
            int rows = 0;
            // Counts the pixel rows inside the cell that have at least one pixel differing from
            // the base colour. The scan of each row starts one pixel in from the left edge and
            // stops at its first inked pixel.
            for (int y = int(r.top()); y < int(r.bottom()); ++y) {
                for (int x = int(r.left()) + 1; x < int(r.right()); ++x) {
                    if (shot.pixelColor(x, y) != base) {
                        ++rows;
                        break;
                    }
                }
            }
            return rows;
        };
        // Cells spread from the first to the last of the row each hold a dash, with one to three
        // inked pixel rows. This shows the rule reaches cell 39 at 40 columns.
        for (int cell : {0, 5, 10, 30, 39}) {
            QVERIFY2(inkedRows(cell) >= 1, qPrintable(QString::number(cell)));
            QVERIFY2(inkedRows(cell) <= 3, qPrintable(QString::number(cell)));
        }
        // START stands at cells 17 to 21 (as far along as in the whole marker).
        for (int cell = 17; cell <= 21; ++cell)
            QVERIFY2(inkedRows(cell) >= 5, qPrintable(QString::number(cell)));
        // Selecting the row copies the whole marker, not what is drawn of it.
        view->selectAll();
        // selectedText returns the appended string in full, whatever part of it was drawn.
        QCOMPARE(view->selectedText(), QVWraskUtils::splitStartTag().mid(1));
    }

    // Each row names a text, a UTF-16 offset within it, the cell where that character starts and
    // how many cells it spans.
    void cellsOfCharacters_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("width");
        // In a\tb the tab at cell 1 runs to the stop at 8, spanning 7 cells, and b starts at cell
        // 8.
        QTest::newRow("tab to cell 8") << u"a\tb"_qs << 2 << 8 << 1;
        QTest::newRow("tab width") << u"a\tb"_qs << 1 << 1 << 7;
        // A tab that starts on a stop, here cell 8 after eight letters, spans the full 8 cells to
        // 16, where x starts.
        QTest::newRow("tab on a stop is a full one") << u"abcdefgh\tx"_qs << 8 << 8 << 8;
        QTest::newRow("after a tab on a stop") << u"abcdefgh\tx"_qs << 9 << 16 << 1;
        QTest::newRow("wide character") << u"中x"_qs << 0 << 0 << 2;
        QTest::newRow("after a wide character") << u"中x"_qs << 1 << 2 << 1;
        // The emoji's two UTF-16 units share one two-cell glyph starting at offset 0. The x after
        // it is at offset 2 and cell 2.
        QTest::newRow("surrogate pair") << u"😀x"_qs << 0 << 0 << 2;
        QTest::newRow("after a surrogate pair") << u"😀x"_qs << 2 << 2 << 1;
        QTest::newRow("accented Latin is narrow") << u"éx"_qs << 1 << 1 << 1;
    }

    void cellsOfCharacters()
    {
        QFETCH(QString, line);
        QFETCH(int, offset);
        QFETCH(int, cell);
        QFETCH(int, width);
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(line);
        // Cell positions are pixel geometry divided by the advance of 'M' and rounded. Positions
        // are measured from the left edge of offset 0, so any margin cancels out.
        const qreal cw = QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char('M'));
        const QRectF rect = view->cellRect(offset);
        QCOMPARE(qRound((rect.left() - view->cellRect(0).left()) / cw), cell);
        QCOMPARE(qRound(rect.width() / cw), width);
    }

    // Each pattern is repeated to about 60000 characters. The eight-character ASCII pattern is
    // repeated 7500 times. The other pattern has seven UTF-16 units, so it is repeated 8571 times,
    // giving 59997 characters.
    void chunkedLineWrapsLikeWhole_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("ASCII") << u"abcdefg "_qs;
        QTest::newRow("wide and tabs") << u"ab中\t😀x"_qs;
    }

    void chunkedLineWrapsLikeWhole()
    {
        QFETCH(QString, pattern);
        const QString line = pattern.repeated(60000 / pattern.size());
        // Both views wrap at 37 columns, which is not a multiple of 8, so tab stops and wide
        // characters fall at varied places against the row ends.
        const auto whole = shownView(37);
        const auto chunked = shownView(37);
        QVERIFY(whole && chunked);
        whole->appendText(line);
        // The pieces are 997 characters long, an odd size. Some cuts split an emoji's surrogate
        // pair (in the mixed pattern the fourth cut does), and the chunked view must join the pair
        // as the whole view did.
        for (qsizetype i = 0; i < line.size(); i += 997) {
            chunked->appendText(line.mid(i, 997));
            chunked->visualRowCount(); // lay out each piece as it comes
        }
        QCOMPARE(chunked->text(), line);
        QCOMPARE(chunked->visualRowCount(), whole->visualRowCount());
        whole->verticalScrollBar()->setValue(0);
        chunked->verticalScrollBar()->setValue(0);
        // Both views are scrolled to the top, then cellRect is compared at the start, early on, in
        // the middle and near the end. This checks that the placement matches as well as the row
        // count.
        for (qsizetype offset : {qsizetype(0), qsizetype(5000), line.size() / 2, line.size() - 3})
            QCOMPARE(chunked->cellRect(offset), whole->cellRect(offset));
    }

    void rewrapsOnResize()
    {
        // 12000 characters mixing narrow, wide and tab cells. They follow a 1000-character line
        // that fills 25 rows at 40 columns.
        const QString line = u"ab中\t"_qs.repeated(3000);
        const auto view = shownView(40);
        const auto fresh = shownView(50);
        QVERIFY(view && fresh);
        view->appendText(QString(1000, u'x') + u'\n' + line);
        fresh->appendText(QString(1000, u'x') + u'\n' + line);
        const qsizetype rowsAt40 = view->visualRowCount();
        // The same view is widened to 50 columns. It must end with the row count of a view laid
        // out at 50 columns from the start.
        setColumns(*view, 50);
        QCOMPARE(view->columnCount(), 50);
        QCOMPARE(view->visualRowCount(), fresh->visualRowCount());
        QVERIFY(view->visualRowCount() < rowsAt40);
    }

    void mouseDragSelects_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("a word") << 0 << 5;
        // Offsets 6 to 23 run from the b of beta, past the newline, to just after second, so the
        // selection spans two lines.
        QTest::newRow("across lines") << 6 << 23;
        // Dragging from 10 back to 2 selects the same text as dragging from 2 to 10. The expected
        // text uses the smaller offset and the distance between them.
        QTest::newRow("backwards") << 10 << 2;
    }

    void mouseDragSelects()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const auto view = shownView();
        QVERIFY(view);
        const QString text = u"alpha beta gamma\nsecond line\n"_qs;
        view->appendText(text);
        QSignalSpy changed(view.get(), &QVLogView::selectionChanged);
        QWidget *viewport = view->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(*view, from));
        // A move through the midpoint before the final move makes the drag pass over the text
        // between the two ends.
        QTest::mouseMove(viewport, pointAt(*view, (from + to) / 2));
        QTest::mouseMove(viewport, pointAt(*view, to));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(*view, to));
        // selectedText runs from the press offset up to, but not including, the release offset.
        QCOMPARE(view->selectedText(), text.mid(std::min(from, to), std::abs(to - from)));
        QVERIFY(changed.count() > 0);
    }

    void doubleClickSelectsWord_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("word");
        QTest::newRow("start of a word") << 6 << u"beta"_qs;
        // Offset 13 is inside gamma_2. The underscore and the digit belong to the word, and the
        // dot after them ends it.
        QTest::newRow("inside a word") << 13 << u"gamma_2"_qs;
        // Offset 5 is the space between alpha and beta. A separator that is double-clicked on its
        // own selects just itself.
        QTest::newRow("a separator alone") << 5 << u" "_qs;
        // The first line is 22 characters plus its newline, so offset 23 is the first of the two
        // wide characters.
        QTest::newRow("wide characters form words") << 23 << u"中文"_qs;
    }

    void doubleClickSelectsWord()
    {
        QFETCH(int, offset);
        QFETCH(QString, word);
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(u"alpha beta gamma_2.apk\n中文 ok\n"_qs);
        const QRectF cell = view->cellRect(offset);
        // The double-click lands at the centre of the cell, and the release that follows completes
        // the gesture.
        const QPoint at(int(cell.center().x()), int(cell.center().y()));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(view->selectedText(), word);
    }

    void shiftClickExtends()
    {
        const auto view = shownView();
        QVERIFY(view);
        const QString text = u"alpha beta gamma\nsecond line\n"_qs;
        view->appendText(text);
        QWidget *viewport = view->viewport();
        // A plain click at offset 6 places the anchor without selecting anything.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(*view, 6));
        QVERIFY(!view->hasSelection());
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(*view, 20));
        QCOMPARE(view->selectedText(), text.mid(6, 14));
        // The anchor stays where the plain click put it.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(*view, 2));
        QCOMPARE(view->selectedText(), text.mid(2, 4));
    }

    void keyboardSelection_data()
    {
        QTest::addColumn<QList<int>>("keys"); // key | modifiers
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const int shift = int(Qt::ShiftModifier);
        // The text and offsets are those of mouseDragSelects. Before each row's keys, a click at
        // offset 6, on the b of beta, places the caret.
        QTest::newRow("shift+right") << QList<int>{shift | Qt::Key_Right, shift | Qt::Key_Right} << 6 << 8;
        QTest::newRow("shift+left") << QList<int>{shift | Qt::Key_Left} << 5 << 6;
        // End stops at offset 16, the newline of the first line, which is not selected.
        QTest::newRow("shift+end") << QList<int>{shift | Qt::Key_End} << 6 << 16;
        QTest::newRow("shift+home") << QList<int>{shift | Qt::Key_Home} << 0 << 6;
        // Down keeps the column. The second line starts at offset 17, so column 6 there is offset
        // 23.
        QTest::newRow("shift+down") << QList<int>{shift | Qt::Key_Down} << 6 << 23;
        // Two page downs pass the last line and stop at the end of the text, offset 29.
        QTest::newRow("shift+page down to the end")
            << QList<int>{shift | Qt::Key_PageDown, shift | Qt::Key_PageDown} << 6 << 29;
        QTest::newRow("ctrl+shift+home") << QList<int>{shift | int(Qt::ControlModifier) | Qt::Key_Home} << 0 << 6;
    }

    void keyboardSelection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, start);
        QFETCH(int, end);
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(u"alpha beta gamma\nsecond line\n"_qs);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointAt(*view, 6));
        // Each list entry packs a key and its modifiers into one int, and the modifier mask splits
        // them apart again.
        for (int key : keys)
            QTest::keyClick(view.get(), Qt::Key(key & ~int(Qt::KeyboardModifierMask)),
                            Qt::KeyboardModifiers(key & int(Qt::KeyboardModifierMask)));
        QCOMPARE(view->selectionStart(), start);
        QCOMPARE(view->selectionEnd(), end);
    }

    void selectAllAndCopyByKeys()
    {
        const auto view = shownView();
        QVERIFY(view);
        // The text has a tab, a CRLF, non-ASCII characters and no final newline. Select-all and
        // copy must carry all of them unchanged to the clipboard.
        const QString text = u"I: Using Apktool\n\tGrüße 中文 😀\r\nno newline"_qs;
        view->appendText(text);
        // The clipboard is cleared first, so the compare after the copy cannot pass on an earlier
        // copy.
        QGuiApplication::clipboard()->clear();
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->selectedText(), text);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void contextMenuActions()
    {
        const auto view = shownView();
        QVERIFY(view);
        const QString text = u"line one\nline two\n"_qs;
        view->appendText(text);
        // The caller owns the menu that createContextMenu returns, and unique_ptr deletes it at
        // the end of the test.
        const std::unique_ptr<QMenu> menu(view->createContextMenu());
        QStringList titles;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                titles << action->text();
        // Separators are skipped. The remaining actions are these three, in this order.
        QCOMPARE(titles, (QStringList{u"Copy"_qs, u"Select All"_qs, u"Clear"_qs}));

        // Copy is off while nothing is selected and follows the selection. It turns on after
        // select-all and off again once clear removes the text.
        QVERIFY(!view->copyAction()->isEnabled());
        view->selectAllAction()->trigger();
        QCOMPARE(view->selectedText(), text);
        QVERIFY(view->copyAction()->isEnabled());
        QGuiApplication::clipboard()->clear();
        view->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        QSignalSpy cleared(view.get(), &QVLogView::cleared);
        view->clearAction()->trigger();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(view->text(), QString(u""_qs));
        QVERIFY(!view->copyAction()->isEnabled());
    }

    void scrollKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected"); // top, page, end
        QTest::newRow("ctrl+home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << u"top"_qs;
        QTest::newRow("ctrl+end") << int(Qt::Key_End) << int(Qt::ControlModifier) << u"end"_qs;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << u"page"_qs;
    }

    void scrollKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        const auto view = shownView();
        QVERIFY(view);
        for (int i = 0; i < 300; ++i)
            view->appendText(QString::number(i) + u'\n');
        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        const int before = bar->value();
        QTest::keyClick(view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Ctrl+Home goes to 0, Ctrl+End goes to the maximum, and Page Down goes one page step past
        // the middle where the view starts.
        const int want = expected == u"top"_qs ? 0 : expected == u"end"_qs ? bar->maximum() : before + bar->pageStep();
        QCOMPARE(bar->value(), want);
        // These keys only scroll, and none of them leaves a selection behind.
        QVERIFY(!view->hasSelection());
    }

    void wheelScrolls()
    {
        const auto view = shownView();
        QVERIFY(view);
        for (int i = 0; i < 300; ++i)
            view->appendText(QString::number(i) + u'\n');
        QScrollBar *bar = view->verticalScrollBar();
        const int before = bar->value();
        const QPoint at = view->viewport()->rect().center();
        // An angle delta of +120 is one wheel notch away from the user, which scrolls up. The view
        // is at the bottom after the appends, so the value must drop.
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        QVERIFY(bar->value() < before);
    }

    void appendKeepsSelection()
    {
        const auto view = shownView();
        QVERIFY(view);
        view->appendText(u"alpha beta\n"_qs);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, pointAt(*view, 2));
        QTest::mouseMove(view->viewport(), pointAt(*view, 8));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pointAt(*view, 8));
        QCOMPARE(view->selectedText(), u"pha be"_qs);
        // The 100 lines appended after the selection scroll the view down. The selection keeps its
        // offsets 2 to 8, because appended text only goes after it.
        for (int i = 0; i < 100; ++i)
            view->appendText(u"more output\n"_qs);
        QCOMPARE(view->selectionStart(), 2);
        QCOMPARE(view->selectionEnd(), 8);
        QCOMPARE(view->selectedText(), u"pha be"_qs);
        // Holding a selection does not stop the view from following the end.
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }

    void floodIsLaidOutByTheEventLoop()
    {
        const auto view = shownView();
        QVERIFY(view);
        QString flood;
        // 400000 numbered lines, about 2.7 million characters, appended in one call.
        for (int i = 0; i < 400000; ++i)
            flood += QString::number(i) + u'\n';
        view->appendText(flood);
        // Right after the append the view reports that it is still laying out. Layout finishes
        // later as the event loop runs, and QTRY waits for that.
        QVERIFY(view->isCatchingUp());
        QTRY_VERIFY(!view->isCatchingUp());
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        view->viewport()->grab();
        QCOMPARE(view->paintedEnd(), flood.size());
        // 400000 newlines give 400001 rows, the last one empty. The view ends at the bottom, and a
        // paint reaches the last character.
        QCOMPARE(view->visualRowCount(), 400001);
        QCOMPARE(view->text(), flood);
    }

    void sinkAppendsFromAnotherThread()
    {
        const auto view = shownView();
        QVERIFY(view);
        // setLogArea makes this view the sink that printToolLog writes to. It is reset to null at
        // the end, so later tests do not write into a deleted view.
        QVTaskUtils::setLogArea(view.get());
        QString expected;
        for (int i = 0; i < 1000; ++i)
            expected += QStringLiteral("line %1\n").arg(i);
        // A plain std::thread, not a Qt one, writes 1000 lines and is joined before any check.
        std::thread writer([] {
            for (int i = 0; i < 1000; ++i)
                QVTaskUtils::printToolLog(QStringLiteral("line %1\n").arg(i));
        });
        writer.join();
        // The text arrives through the event loop after the join, so it is polled with QTRY. Order
        // and content must match the lines written.
        QTRY_COMPARE(view->text(), expected);
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        QVTaskUtils::setLogArea(nullptr);
    }

    // The text is held in chunks: what straddles a chunk's end reads, selects and lays out
    // as if it were held in one piece.
    void textAcrossChunkBoundary()
    {
        // Text is stored in chunks of kChunkChars characters, so offsets k and 2k are the first
        // two chunk ends.
        const qsizetype k = QVLogText::kChunkChars;
        const auto view = shownView(80);
        QVERIFY(view);
        // A surrogate pair split by the boundary, then a word across the next one.
        const QString text = QString(k - 1, u'x') + u"😀y\n"_qs + QString(k - 5, u'z') + u" across b"_qs;
        // The text is appended in pieces of a million characters. text() must match however the
        // pieces and the chunk ends meet.
        for (qsizetype i = 0; i < text.size(); i += 1'000'000)
            view->appendText(text.mid(i, 1'000'000));
        QCOMPARE(view->text(), text);
        // 63 plain cells before the wide character, which fits its row.
        QCOMPARE(view->visualRowCount(), (k + 2 + 79) / 80 + (k - 5 + 9 + 79) / 80);

        const qreal cell = cellWidth(*view);
        // Offsets k-1 and k hold the emoji's two units, one on each side of the first chunk end.
        // showRange brings that spot into view before cellRect is read.
        view->showRange(k - 1, k - 1);
        // The split pair is drawn as one two-cell glyph, and the y at k+1 starts two cells after
        // it.
        QCOMPARE(qRound(view->cellRect(k - 1).width() / cell), 2);
        QCOMPARE(qRound((view->cellRect(k + 1).left() - view->cellRect(k - 1).left()) / cell), 2);
        // Shift+Right from there selects the whole pair, both units across the chunk end, not half
        // of it.
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(view->selectedText(), u"😀"_qs);

        // The first line is k+3 characters counting its newline, followed by k-5 z's and a space.
        // So the word starts at 2k-1, and offset 2k falls on its second letter.
        const qsizetype word = text.indexOf(u"across"_qs);
        QVERIFY(word < 2 * k && word + 6 > 2 * k);
        view->showRange(word, word);
        const QRectF at = view->cellRect(2 * k);
        // Double-clicking the cell at 2k, inside the word and past the second chunk end, must
        // select the whole word.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at.center().toPoint());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at.center().toPoint());
        QCOMPARE(view->selectedText(), u"across"_qs);
    }

    void hugeSingleLineScrollsAndPaints_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("ASCII") << u"0123456789"_qs;
        QTest::newRow("with wide characters and tabs") << u"01234中\t😀"_qs;
    }

    void hugeSingleLineScrollsAndPaints()
    {
        QFETCH(QString, pattern);
        const auto view = shownView(80);
        QVERIFY(view);
        // 20 million UTF-16 units in one line: 2,000,000 repeats of the ASCII pattern, or
        // 2,222,222 repeats of the nine-unit mixed pattern.
        const QString line = pattern.repeated(20'000'000 / pattern.size());
        view->appendText(line);
        QCOMPARE(view->text().size(), line.size());
        // This is a lower bound only. At 80 columns the characters alone need (size + 79) / 80
        // rows, and wide characters and tabs add more.
        QVERIFY(view->visualRowCount() >= (line.size() + 79) / 80);
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Scrolled to the middle of the range, a paint must succeed and end between a quarter and
        // three quarters of the text. This shows the middle is found without painting from the
        // start.
        bar->setValue(bar->maximum() / 2);
        QVERIFY(!view->viewport()->grab().isNull());
        // The middle of the line was painted, not its start or its end.
        QVERIFY(view->paintedEnd() > line.size() / 4);
        QVERIFY(view->paintedEnd() < line.size() * 3 / 4);
        // Ctrl+End then moves the painted end to the last character.
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        view->viewport()->grab();
        QCOMPARE(view->paintedEnd(), line.size());
    }
};

// Creates the application object the widgets need and runs every slot of tst_LogView.
QTEST_MAIN(tst_LogView)
#include "tst_log_view.moc"
