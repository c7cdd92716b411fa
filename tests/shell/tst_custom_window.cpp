/*
 * Exercises MainWindow as a frameless, translucent HVCustomWindow: its rounded grey panel, the
 * close, minimize and zoom buttons with the hover strip that gives them their rollover look,
 * moving by dragging the background, resizing by the edges, zooming by button or double click, and
 * how several windows share the static current window and hover flag. init gives each test fresh
 * settings and a shown 640 by 420 window at (40, 30), then parks the pointer at a neutral point;
 * cleanup destroys the window. Pointer events go to the window handle, so every point is in window
 * coordinates. PaintCounter proves that a repaint happened, not only that a look changed.
 */
#include "catalogue/catalogue_setup.h"
#include "shell/hv_custom_window.h"
#include "shell/hv_view.h"
#include "shell/main_window.h"

#include "common/fresh_settings.h"
#include "common/test_support.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <memory>

using Look = HVTitleButton::Look;

namespace {

// Counts the paint events that really reach the watched widgets.
class PaintCounter : public QObject
{
public:
    // The counter must outlive the widgets it watches or be removed from them; in these tests it
    // is a local that outlives none of its uses.
    void watch(QWidget *w) { w->installEventFilter(this); }
    int count(QObject *w) const { return m_counts.value(w); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        // Returning false lets every event, paints included, go on to the widget.
        return false;
    }

private:
    QHash<QObject *, int> m_counts;
};

QList<HVTitleButton *> buttonsOf(const HVCustomWindow &w)
{
    // The order close, minimize, zoom is the one buttonLooks' held index uses.
    return {w.closeButton(), w.minButton(), w.maxButton()};
}

QPoint centreOf(const QWidget *w)
{
    // The button's centre mapped into its window, the coordinates the handle's mouse events take.
    return w->mapTo(w->window(), w->rect().center());
}

// A point of the hover strip that lies on the panel between the close and minimize buttons.
const QPoint inStrip(26, 16);
// A point of the empty title row, well away from the strip.
const QPoint titleRow(300, 16);
// Inside the tab page, clear of the strip and the edges.
const QPoint neutral(333, 301);

// A drag as the pointer makes it: press, move and release at fixed points of the screen,
// even when the window moves under the pointer in between.
void dragOnScreen(QWidget *window, QPoint from, QPoint by)
{
    QWindow *handle = window->windowHandle();
    // Worked out before anything moves: if the window follows the drag, the release must still
    // land on the screen point from plus by, so it is mapped back through the window's new
    // position.
    const QPoint target = window->mapToGlobal(from + by);
    // The move before the press puts the pointer at the starting point, so the press is not a
    // jump.
    QTest::mouseMove(handle, from);
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, from + by);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, window->mapFromGlobal(target));
}

} // namespace

class TestCustomWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void framelessAndTranslucent();
    void cornersTransparentPanelGrey();
    void buttonsAtTheirSpotsClearOfTheTabs();
    void lookRule_data();
    void lookRule();
    void buttonDrawsWhatItIsTold();
    void buttonLooks_data();
    void buttonLooks();
    void pressedWhileHeldDown();
    void hoverStrip_data();
    void hoverStrip();
    void hoverEnterAndLeaveRepaintAllThree();
    void activationRedraws();
    void secondWindowDoesNotBreakFirst();
    void resizeRepaintsPanel();
    void dragBackground_data();
    void dragBackground();
    void tapOnTheStripStartsNoMove();
    void edges_data();
    void edges();
    void closeButtonCloses();
    void minButtonMinimizes();
    void maxButtonTogglesZoom();
    void doubleClickOnTitleStripZooms_data();
    void doubleClickOnTitleStripZooms();
    void squareCornersWhenMaximized();
    void tabPagesShareOneBackground();

private:
    std::unique_ptr<MainWindow> showWindow(QPoint pos = {40, 30});
    std::unique_ptr<MainWindow> m_window;
};

std::unique_ptr<MainWindow> TestCustomWindow::showWindow(QPoint pos)
{
    TestSupport::finishBackgroundWork();
    QVCatalogueSetup::run();
    auto w = std::make_unique<MainWindow>();
    w->resize(640, 420);
    w->move(pos);
    w->show();
    // Null when the window is never exposed; callers check it with QVERIFY.
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

void TestCustomWindow::init()
{
    TestSupport::useFreshSettings();
    m_window = showWindow();
    QVERIFY(m_window);
    // The platform drops a move to where the pointer already is; a test's first move must
    // not meet the previous test's last position.
    QTest::mouseMove(m_window->windowHandle(), neutral);
}

void TestCustomWindow::cleanup()
{
    // Each test starts from a new window, so the current window and hover flag come from that
    // window alone.
    m_window.reset();
}

void TestCustomWindow::framelessAndTranslucent()
{
    QVERIFY(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(m_window->testAttribute(Qt::WA_TranslucentBackground));
    // The newest window becomes the current one, with no hover until the pointer enters a strip.
    QCOMPARE(HVCustomWindow::currentWindow(), m_window.get());
    QVERIFY(!HVCustomWindow::hoverFlag());
}

void TestCustomWindow::cornersTransparentPanelGrey()
{
    const QImage image = m_window->grab().toImage();
    // r and b are the last column and the last row.
    const int r = image.width() - 1, b = image.height() - 1;
    QCOMPARE(image.size(), QSize(640, 420));
    // The corners lie outside the rounded panel and stay fully transparent.
    for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    // Two pixels in from each corner, and in the title row, the panel is opaque grey, 239 in each
    // channel.
    for (const QPoint inside : {QPoint(2, 2), QPoint(r - 2, 2), QPoint(2, b - 2), QPoint(r - 2, b - 2),
                                titleRow})
        QCOMPARE(image.pixel(inside), qRgba(239, 239, 239, 255));
}

void TestCustomWindow::buttonsAtTheirSpotsClearOfTheTabs()
{
    QCOMPARE(m_window->closeButton()->objectName(), QStringLiteral("closeButton"));
    // The buttons stand 20 pixels apart, starting 8 pixels in from the top left.
    QCOMPARE(m_window->closeButton()->pos(), QPoint(8, 8));
    QCOMPARE(m_window->minButton()->pos(), QPoint(28, 8));
    QCOMPARE(m_window->maxButton()->pos(), QPoint(48, 8));
    QCOMPARE(m_window->closeButton()->kind(), HVTitleButton::Kind::Close);
    QCOMPARE(m_window->minButton()->kind(), HVTitleButton::Kind::Minimize);
    QCOMPARE(m_window->maxButton()->kind(), HVTitleButton::Kind::Zoom);
    auto *tabs = m_window->findChild<QTabWidget *>();
    QVERIFY(tabs);
    // The tab bar's rectangle in window coordinates; buttons and strip must not overlap it, so a
    // press meant for a tab never lands on them.
    const QRect tabBar(tabs->tabBar()->mapTo(m_window.get(), QPoint()), tabs->tabBar()->size());
    for (HVTitleButton *b : buttonsOf(*m_window)) {
        QVERIFY(b->isVisible());
        QVERIFY2(!tabBar.intersects(b->geometry()), qPrintable(b->objectName()));
    }
    // The strip is a QRectF, so the tab bar is converted for the test.
    QVERIFY(!QRectF(tabBar).intersects(m_window->hoverStrip()));
}

void TestCustomWindow::lookRule_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<Look>("look");
    QTest::newRow("idle") << false << false << Look::Normal;
    QTest::newRow("hover") << false << true << Look::Rollover;
    // Holding wins: a held button shows Pressed whether the pointer hovers or not.
    QTest::newRow("held") << true << false << Look::Pressed;
    QTest::newRow("held in hover") << true << true << Look::Pressed;
}

void TestCustomWindow::lookRule()
{
    QFETCH(bool, held);
    QFETCH(bool, hover);
    QFETCH(Look, look);
    // lookFor is the rule itself, with no widget involved.
    QCOMPARE(HVTitleButton::lookFor(held, hover), look);
}

void TestCustomWindow::buttonDrawsWhatItIsTold()
{
    // No window around it: the look comes from what it was told and its own held state.
    HVTitleButton button(HVTitleButton::Kind::Zoom);
    QCOMPARE(button.look(), Look::Normal);
    button.setHoverShown(true);
    QCOMPARE(button.look(), Look::Rollover);
    button.setDown(true);
    QCOMPARE(button.look(), Look::Pressed);
    // Losing the hover leaves a held button Pressed; only letting it go returns it to Normal.
    button.setHoverShown(false);
    QCOMPARE(button.look(), Look::Pressed);
    button.setDown(false);
    QCOMPARE(button.look(), Look::Normal);
}

void TestCustomWindow::buttonLooks_data()
{
    QTest::addColumn<int>("held"); // index into close, minimize, zoom; -1 for none
    QTest::addColumn<bool>("hover");
    for (bool hover : {false, true}) {
        for (int held : {-1, 0, 1, 2}) {
            // held + 1 picks the name, so -1 reads "none"; two hover states times four held
            // choices give eight rows.
            const char *names[] = {"none", "close", "minimize", "zoom"};
            QTest::addRow("%s held, %s", names[held + 1], hover ? "hover" : "away") << held << hover;
        }
    }
}

// The buttons' own looks, with the pointer really in or out of the strip and one button
// held down the way a key or a press would hold it.
void TestCustomWindow::buttonLooks()
{
    QFETCH(int, held);
    QFETCH(bool, hover);
    // The pointer goes either into the strip or to the title row, well away from it, so the real
    // hover flag decides the looks.
    QTest::mouseMove(m_window->windowHandle(), hover ? inStrip : titleRow);
    QCOMPARE(HVCustomWindow::hoverFlag(), hover);
    const QList<HVTitleButton *> buttons = buttonsOf(*m_window);
    // setDown holds the button without any press event.
    if (held >= 0)
        buttons[held]->setDown(true);
    for (int i = 0; i < buttons.size(); ++i) {
        // With minimize held and hover, close and zoom show Rollover and minimize shows Pressed.
        const Look expected = i == held ? Look::Pressed : hover ? Look::Rollover : Look::Normal;
        QCOMPARE(buttons[i]->look(), expected);
    }
}

void TestCustomWindow::pressedWhileHeldDown()
{
    QWindow *handle = m_window->windowHandle();
    HVTitleButton *close = m_window->closeButton();
    // Moving onto the button first puts the pointer in the strip before the press.
    QTest::mouseMove(handle, centreOf(close));
    QTest::mousePress(handle, Qt::LeftButton, {}, centreOf(close));
    QCOMPARE(close->look(), Look::Pressed);
    // The other two buttons keep their rollover look, since the pointer is still in the strip.
    QCOMPARE(m_window->minButton()->look(), Look::Rollover);
    QCOMPARE(m_window->maxButton()->look(), Look::Rollover);
    // Kept to prove that the pressed look is really redrawn away once the pointer leaves.
    const QImage pressed = close->grab().toImage();

    // Dragged off while held: nothing is pressed any more and the strip is left.
    QTest::mouseMove(handle, titleRow);
    for (HVTitleButton *b : buttonsOf(*m_window))
        QCOMPARE(b->look(), Look::Normal);
    QVERIFY(close->grab().toImage() != pressed);
    // The release lands away from the button, so closing never triggers.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, titleRow);
    QVERIFY(m_window->isVisible());
}

void TestCustomWindow::hoverStrip_data()
{
    QTest::addColumn<QPointF>("offset"); // from the strip's top left; 1 = one strip size
    QTest::addColumn<QPoint>("nudge");
    QTest::addColumn<bool>("inside");
    QTest::newRow("top left") << QPointF(0, 0) << QPoint(0, 0) << true;
    QTest::newRow("left of it") << QPointF(0, 0.5) << QPoint(-1, 0) << false;
    QTest::newRow("above it") << QPointF(0.5, 0) << QPoint(0, -1) << false;
    // One strip width to the right is just outside; a pixel back is the last column, still inside,
    // so the right and bottom edges are not part of the strip.
    QTest::newRow("last column") << QPointF(1, 0.5) << QPoint(-1, 0) << true;
    QTest::newRow("right of it") << QPointF(1, 0.5) << QPoint(0, 0) << false;
    QTest::newRow("last row") << QPointF(0.5, 1) << QPoint(0, -1) << true;
    QTest::newRow("below it") << QPointF(0.5, 1) << QPoint(0, 0) << false;
}

void TestCustomWindow::hoverStrip()
{
    QFETCH(QPointF, offset);
    QFETCH(QPoint, nudge);
    QFETCH(bool, inside);
    const QRect close = m_window->closeButton()->geometry();
    const QRectF strip = m_window->hoverStrip();
    // The strip begins at the close button's top left, three and a half button widths wide and one
    // button high.
    QCOMPARE(strip.topLeft(), QPointF(close.topLeft()));
    QCOMPARE(strip.width(), 3.5 * close.width());
    QCOMPARE(strip.height(), qreal(close.height()));
    // The strip reaches over the minimize button to the zoom button.
    QVERIFY(strip.contains(QRectF(m_window->minButton()->geometry()).center()));
    QVERIFY(strip.contains(QRectF(m_window->maxButton()->geometry()).center()));

    // With offset (1, 0.5) and nudge (-1, 0), p is the strip's last column, halfway down.
    const QPoint p = (strip.topLeft() + QPointF(offset.x() * strip.width(), offset.y() * strip.height()))
                         .toPoint()
        + nudge;
    // A move to the title row first, so the move to p is a real change and is not dropped as a
    // move to the pointer's current position.
    QTest::mouseMove(m_window->windowHandle(), titleRow);
    QTest::mouseMove(m_window->windowHandle(), p);
    QCOMPARE(HVCustomWindow::hoverFlag(), inside);
}

void TestCustomWindow::hoverEnterAndLeaveRepaintAllThree()
{
    PaintCounter painted;
    const QList<HVTitleButton *> buttons = buttonsOf(*m_window);
    QList<QImage> normal;
    for (HVTitleButton *b : buttons) {
        painted.watch(b);
        normal << b->grab().toImage();
    }
    QWindow *handle = m_window->windowHandle();
    QTest::mouseMove(handle, titleRow);

    // Each button must receive a new paint and show the look; its image matches the idle image
    // only when the look is Normal.
    auto checkRepainted = [&](Look look, const QList<int> &before) {
        for (int i = 0; i < buttons.size(); ++i) {
            // The repaint arrives through the event loop, so the count is polled.
            QTRY_VERIFY2(painted.count(buttons[i]) > before[i], qPrintable(buttons[i]->objectName()));
            QCOMPARE(buttons[i]->look(), look);
            QCOMPARE(buttons[i]->grab().toImage() == normal[i], look == Look::Normal);
        }
    };
    auto counts = [&] {
        QList<int> c;
        for (HVTitleButton *b : buttons)
            c << painted.count(b);
        return c;
    };

    QList<int> before = counts();
    QTest::mouseMove(handle, inStrip);
    QVERIFY(HVCustomWindow::hoverFlag());
    checkRepainted(Look::Rollover, before);
    // A failed check inside the lambda only returns from the lambda, so the test stops here by
    // itself.
    if (QTest::currentTestFailed())
        return;

    before = counts();
    QTest::mouseMove(handle, titleRow);
    QVERIFY(!HVCustomWindow::hoverFlag());
    checkRepainted(Look::Normal, before);
    if (QTest::currentTestFailed())
        return;

    // Leaving the window straight from the strip counts as leaving the strip.
    QTest::mouseMove(handle, inStrip);
    QVERIFY(HVCustomWindow::hoverFlag());
    before = counts();
    // A leave sent straight to the handle, with the pointer still inside the strip.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(handle, &leave);
    QVERIFY(!HVCustomWindow::hoverFlag());
    checkRepainted(Look::Normal, before);
    if (QTest::currentTestFailed())
        return;
}

void TestCustomWindow::activationRedraws()
{
    // The window must be active first, so the change when another window takes the activation can
    // be seen.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    HVTitleButton *close = m_window->closeButton();
    const QImage active = close->grab().toImage();
    PaintCounter painted;
    for (HVTitleButton *b : buttonsOf(*m_window))
        painted.watch(b);

    // Activating a second window sends the first to the background.
    auto other = showWindow({200, 150});
    QVERIFY(other);
    other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(other.get()));
    for (HVTitleButton *b : buttonsOf(*m_window)) {
        // Each button repaints on deactivation, though its look stays Normal.
        QTRY_VERIFY2(painted.count(b) > 0, qPrintable(b->objectName()));
        QCOMPARE(b->look(), Look::Normal);
    }
    // A window in the background draws its idle buttons differently.
    QVERIFY(close->grab().toImage() != active);

    const int before = painted.count(close);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY(painted.count(close) > before);
    // Activating the window again restores exactly the active image.
    QCOMPARE(close->grab().toImage(), active);
}

void TestCustomWindow::secondWindowDoesNotBreakFirst()
{
    MainWindow *first = m_window.get();
    auto second = showWindow({200, 150});
    QVERIFY(second);
    // Showing a window makes it the current one.
    QCOMPARE(HVCustomWindow::currentWindow(), second.get());

    auto looks = [](const HVCustomWindow &w) {
        QList<Look> l;
        for (HVTitleButton *b : buttonsOf(w))
            l << b->look();
        return l;
    };
    const QList<Look> normal(3, Look::Normal), rollover(3, Look::Rollover);

    QTest::mouseMove(first->windowHandle(), inStrip);
    // Entering a window's strip makes that window current.
    QCOMPARE(HVCustomWindow::currentWindow(), first);
    QCOMPARE(looks(*first), rollover);
    QCOMPARE(looks(*second), normal);

    // The pointer goes over to the other window's strip without a leave for the first.
    QTest::mouseMove(second->windowHandle(), inStrip);
    // The hover passes to the second window with no leave event for the first, yet the first loses
    // its rollover look.
    QCOMPARE(HVCustomWindow::currentWindow(), second.get());
    QCOMPARE(looks(*first), normal);
    QCOMPARE(looks(*second), rollover);

    // Back in the first window's strip, it takes the flag again.
    QTest::mouseMove(first->windowHandle(), titleRow);
    // Through the title row first, so the move into the strip is not dropped.
    QTest::mouseMove(first->windowHandle(), inStrip);
    QCOMPARE(looks(*first), rollover);
    QCOMPARE(looks(*second), normal);

    // A window set up later starts without hover, and the first still responds.
    auto third = showWindow({300, 200});
    QVERIFY(third);
    QCOMPARE(HVCustomWindow::currentWindow(), third.get());
    QVERIFY(!HVCustomWindow::hoverFlag());
    QCOMPARE(looks(*first), normal);
    // One pixel to the right of the first window's last strip position, so this move is not
    // dropped as a repeat.
    QTest::mouseMove(first->windowHandle(), inStrip + QPoint(1, 0));
    QCOMPARE(looks(*first), rollover);
    QCOMPARE(looks(*third), normal);

    // Windows going away leave the first one working.
    third.reset();
    // Both later windows are destroyed, the newest first.
    second.reset();
    // Out and back in, so the first window must take the current-window role again on entering.
    QTest::mouseMove(first->windowHandle(), titleRow);
    QCOMPARE(looks(*first), normal);
    QTest::mouseMove(first->windowHandle(), inStrip);
    QCOMPARE(HVCustomWindow::currentWindow(), first);
    QCOMPARE(looks(*first), rollover);
}

void TestCustomWindow::resizeRepaintsPanel()
{
    // The panel whose painting the counter watches.
    auto *panel = m_window->findChild<HVView *>();
    QVERIFY(panel);
    PaintCounter painted;
    painted.watch(panel);
    m_window->resize(500, 330);
    // The resize arrives later, so the panel's size is polled.
    QTRY_COMPARE(panel->size(), QSize(500, 330));
    QTRY_VERIFY(painted.count(panel) > 0);

    const QImage image = m_window->grab().toImage();
    QCOMPARE(image.size(), QSize(500, 330));
    const int r = 499, b = 329;
    for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    QCOMPARE(image.pixel(r - 2, b - 2), qRgba(239, 239, 239, 255));
    // Same radius of 5 at the new size: the straight edges start 5 pixels from a corner.
    QCOMPARE(qAlpha(image.pixel(r, b - 5)), 255);
    // One pixel closer to the corner the edge curves, so the pixel is partly transparent; the
    // bottom edge is checked the same way.
    QVERIFY(qAlpha(image.pixel(r, b - 4)) < 255);
    QCOMPARE(qAlpha(image.pixel(r - 5, b)), 255);
    QVERIFY(qAlpha(image.pixel(r - 4, b)) < 255);
}

void TestCustomWindow::dragBackground_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("moves");
    // Pressing in free space moves the window; a tab or a title button keeps the press for itself.
    QTest::newRow("title row") << "title" << true;
    QTest::newRow("between buttons") << "strip" << true;
    QTest::newRow("panel margin") << "margin" << true;
    QTest::newRow("tab row beside the tabs") << "tab row" << true;
    QTest::newRow("a tab takes the press") << "tab" << false;
    QTest::newRow("a title button takes the press") << "button" << false;
}

// Offscreen has no system move, so this drives the by-hand fallback; which presses start
// a move is the same either way.
void TestCustomWindow::tapOnTheStripStartsNoMove()
{
    // Counts each hand-over of a move to the system; returning true reports that the system took
    // it.
    int systemMoves = 0;
    HVCustomWindow::setSystemMoveForTesting([&systemMoves](QWindow *) {
        ++systemMoves;
        return true;
    });
    QWindow *handle = m_window->windowHandle();
    // A touchpad tap: press and release at one instant, no move in between.
    QTest::mousePress(handle, Qt::LeftButton, {}, inStrip);
    // Press and release at one point, with no movement between.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inStrip);
    const int afterTap = systemMoves;
    const QPoint start = m_window->pos();
    // A move after the release, with no button down, must not move the window.
    QTest::mouseMove(handle, inStrip + QPoint(40, 30));
    QCoreApplication::processEvents();
    const QPoint afterMove = m_window->pos();
    // A real drag still hands the move over, once.
    QTest::mousePress(handle, Qt::LeftButton, {}, inStrip);
    QTest::mouseMove(handle, inStrip + QPoint(30, 0));
    QTest::mouseMove(handle, inStrip + QPoint(60, 0));
    // Read before the release: the two moves hand the move over once, not once per move.
    const int afterDrag = systemMoves;
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inStrip + QPoint(60, 0));
    // Puts back the default system move for the tests that follow.
    HVCustomWindow::setSystemMoveForTesting({});
    QCOMPARE(afterTap, 0);
    QCOMPARE(afterMove, start);
    QCOMPARE(afterDrag, 1);
}

void TestCustomWindow::dragBackground()
{
    QFETCH(QString, where);
    QFETCH(bool, moves);
    auto *tabs = m_window->findChild<QTabWidget *>();
    QPoint p;
    // Title row and strip are fixed points; the margin is 8 pixels above the bottom in the middle,
    // the tab row point lies near the right end beside the tabs, then the second tab's centre and
    // the minimize button's centre.
    if (where == QLatin1String("title"))
        p = titleRow;
    else if (where == QLatin1String("strip"))
        p = inStrip;
    else if (where == QLatin1String("margin"))
        p = QPoint(m_window->width() / 2, m_window->height() - 8);
    else if (where == QLatin1String("tab row"))
        p = QPoint(m_window->width() - 40, tabs->tabBar()->mapTo(m_window.get(), QPoint(0, 8)).y());
    else if (where == QLatin1String("tab"))
        p = tabs->tabBar()->mapTo(m_window.get(), tabs->tabBar()->tabRect(1).center());
    else
        p = centreOf(m_window->minButton());

    const QPoint start = m_window->pos();
    const QPoint delta(37, 23);
    dragOnScreen(m_window.get(), p, delta);
    if (moves) {
        // The by-hand move may lag behind the events, so the position is polled.
        QTRY_COMPARE(m_window->pos(), start + delta);
    } else {
        // Pending events are handled first, so a move that was going to happen would show before
        // the check.
        QCoreApplication::processEvents();
        QCOMPARE(m_window->pos(), start);
    }
    // A press on a tab selects that tab instead of moving the window.
    if (where == QLatin1String("tab"))
        QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(m_window->isVisible());
    // A press on the minimize button that is dragged off must not minimize.
    QVERIFY(!m_window->isMinimized());
}

void TestCustomWindow::edges_data()
{
    QTest::addColumn<QPointF>("at"); // fraction of the window's size
    QTest::addColumn<QPoint>("inset");
    QTest::addColumn<Qt::CursorShape>("cursor");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QRect>("change"); // added to the geometry's left, top, width, height

    // x of 1 is clamped to the last column, 639, and the inset makes it 637; a drag of (30, 9)
    // widens by 30 and its vertical part changes nothing.
    QTest::newRow("right") << QPointF(1, 0.5) << QPoint(-2, 0) << Qt::SizeHorCursor << QPoint(30, 9)
                           << QRect(0, 0, 30, 0);
    QTest::newRow("left") << QPointF(0, 0.5) << QPoint(1, 0) << Qt::SizeHorCursor << QPoint(-30, 9)
                          << QRect(-30, 0, 30, 0);
    QTest::newRow("bottom") << QPointF(0.5, 1) << QPoint(0, -2) << Qt::SizeVerCursor << QPoint(9, 20)
                            << QRect(0, 0, 0, 20);
    QTest::newRow("bottom right") << QPointF(1, 1) << QPoint(-2, -2) << Qt::SizeFDiagCursor
                                  << QPoint(30, 20) << QRect(0, 0, 30, 20);
    QTest::newRow("top right") << QPointF(1, 0) << QPoint(-2, 1) << Qt::SizeBDiagCursor << QPoint(30, -20)
                               << QRect(0, -20, 30, 20);
    // Nine pixels in from the left on the top edge still gives the diagonal cursor and resizes
    // both ways, the left side out by 10 and the top up by 20.
    QTest::newRow("top near left") << QPointF(0, 0) << QPoint(9, 1) << Qt::SizeFDiagCursor
                                   << QPoint(-10, -20) << QRect(-10, -20, 10, 20);
    // The edge is six pixels wide.
    QTest::newRow("right, six pixels in") << QPointF(1, 0.5) << QPoint(-5, 0) << Qt::SizeHorCursor << QPoint(30, 9)
                                          << QRect(0, 0, 30, 0);
    QTest::newRow("bottom, six pixels in") << QPointF(0.5, 1) << QPoint(0, -5) << Qt::SizeVerCursor << QPoint(9, 20)
                                           << QRect(0, 0, 0, 20);
    // Sixteen pixels below the top middle is off the edges: an arrow, and the drag moves the
    // window by (10, 10) without resizing it.
    QTest::newRow("inside") << QPointF(0.5, 0) << QPoint(0, 16) << Qt::ArrowCursor << QPoint(10, 10)
                            << QRect(10, 10, 0, 0);
}

void TestCustomWindow::edges()
{
    QFETCH(QPointF, at);
    QFETCH(QPoint, inset);
    QFETCH(Qt::CursorShape, cursor);
    QFETCH(QPoint, drag);
    QFETCH(QRect, change);
    QWindow *handle = m_window->windowHandle();
    const QRect start = m_window->geometry();
    // at is clamped to the last pixel, so 1 on a 640 wide window gives 639 before the inset.
    const QPoint p = QPoint(qMin(int(at.x() * start.width()), start.width() - 1),
                            qMin(int(at.y() * start.height()), start.height() - 1))
        + inset;

    QTest::mouseMove(handle, p);
    QCOMPARE(m_window->cursor().shape(), cursor);
    dragOnScreen(m_window.get(), p, drag);
    // For the left row: x less 30 and width plus 30, so the right side stays where it was.
    const QRect expected(start.x() + change.x(), start.y() + change.y(), start.width() + change.width(),
                         start.height() + change.height());
    QTRY_COMPARE(m_window->geometry(), expected);

    // Away from the edges the cursor is the content's own again.
    QTest::mouseMove(handle, QPoint(m_window->width() / 2, m_window->height() / 2));
    QCOMPARE(m_window->cursor().shape(), Qt::ArrowCursor);
}

void TestCustomWindow::closeButtonCloses()
{
    QPointer<MainWindow> window = m_window.get();
    // A click is a press and a release at the button's centre.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, centreOf(m_window->closeButton()));
    QTRY_VERIFY(!m_window->isVisible());
    QVERIFY(window); // closed, not destroyed: the application then quits
    // The handle may be gone or hidden once the window is closed.
    QVERIFY(!m_window->windowHandle() || !m_window->windowHandle()->isVisible());
}

void TestCustomWindow::minButtonMinimizes()
{
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, centreOf(m_window->minButton()));
    QTRY_VERIFY(m_window->windowState().testFlag(Qt::WindowMinimized));
    QVERIFY(!m_window->isMaximized());
}

void TestCustomWindow::maxButtonTogglesZoom()
{
    QWindow *handle = m_window->windowHandle();
    const QRect normal = m_window->geometry();
    QTest::mouseClick(handle, Qt::LeftButton, {}, centreOf(m_window->maxButton()));
    QTRY_VERIFY(m_window->isMaximized());
    // Zoomed, the window fills the screen's available geometry.
    QTRY_COMPARE(m_window->geometry(), m_window->screen()->availableGeometry());
    // Still at the top left of the zoomed window.
    QCOMPARE(m_window->maxButton()->pos(), QPoint(48, 8));
    QTest::mouseClick(handle, Qt::LeftButton, {}, centreOf(m_window->maxButton()));
    QTRY_VERIFY(!m_window->isMaximized());
    // A second click brings back the geometry from before the zoom.
    QTRY_COMPARE(m_window->geometry(), normal);
}

void TestCustomWindow::doubleClickOnTitleStripZooms_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("zooms");
    QTest::newRow("empty title strip") << "title" << true;
    QTest::newRow("between the buttons") << "strip" << true;
    QTest::newRow("a tab") << "tab" << false;
    QTest::newRow("the panel's bottom margin") << "margin" << false;
}

void TestCustomWindow::doubleClickOnTitleStripZooms()
{
    QFETCH(QString, where);
    QFETCH(bool, zooms);
    auto *tabs = m_window->findChild<QTabWidget *>();
    // The tab case uses the third tab; the margin is 8 pixels above the bottom in the middle.
    QPoint p = where == u"title" ? titleRow : where == u"strip" ? inStrip : QPoint();
    if (where == u"tab")
        p = tabs->tabBar()->mapTo(m_window.get(), tabs->tabBar()->tabRect(2).center());
    else if (where == u"margin")
        p = QPoint(m_window->width() / 2, m_window->height() - 8);
    // Precondition of the row: the point lies in the title strip exactly when a double click there
    // zooms.
    QVERIFY(m_window->titleStrip().contains(p) == zooms);

    const QRect normal = m_window->geometry();
    QTest::mouseDClick(m_window->windowHandle(), Qt::LeftButton, {}, p);
    if (!zooms) {
        QCoreApplication::processEvents();
        QVERIFY(!m_window->isMaximized());
        return;
    }
    QTRY_VERIFY(m_window->isMaximized());
    QTRY_COMPARE(m_window->geometry(), m_window->screen()->availableGeometry());
    // A second double click at the same point restores the window.
    QTest::mouseDClick(m_window->windowHandle(), Qt::LeftButton, {}, p);
    QTRY_VERIFY(!m_window->isMaximized());
    QTRY_COMPARE(m_window->geometry(), normal);
}

void TestCustomWindow::squareCornersWhenMaximized()
{
    m_window->showMaximized();
    QTRY_VERIFY(m_window->isMaximized());
    QTRY_COMPARE(m_window->geometry(), m_window->screen()->availableGeometry());
    QImage image = m_window->grab().toImage();
    const int r = image.width() - 1, b = image.height() - 1;
    // Maximized, the corners are opaque grey, with no rounding.
    for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
        QCOMPARE(image.pixel(corner), qRgba(239, 239, 239, 255));

    // Back to normal, the corners are round and transparent again.
    m_window->showNormal();
    QTRY_VERIFY(!m_window->isMaximized());
    image = m_window->grab().toImage();
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
}

void TestCustomWindow::tabPagesShareOneBackground()
{
    auto *tabs = m_window->findChild<QTabWidget *>();
    QList<QRgb> backgrounds;
    // Each page is shown in turn before its background is sampled.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QWidget *page = tabs->widget(i);
        QTRY_VERIFY(page->isVisible());
        // Inside the page's margin, where no control is drawn.
        backgrounds << m_window->grab().toImage().pixel(page->mapTo(m_window.get(), QPoint(2, page->height() / 2)));
    }
    // Three pages, all with the background of the first.
    QCOMPARE(backgrounds.size(), 3);
    QCOMPARE(backgrounds.at(2), backgrounds.at(0));
    QCOMPARE(backgrounds.at(1), backgrounds.at(0));
}

QTEST_MAIN(TestCustomWindow)
#include "tst_custom_window.moc"
