/*
 * Tests that HVView paints an opaque light grey rounded panel whose corners stay transparent,
 * matching pixel for pixel a panel drawn independently. They also check that its colour setters
 * store values without changing what it draws. Each test sizes a view, renders it into a cleared
 * image and compares pixels or whole images.
 */
#include "shell/hv_view.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

namespace {

QImage render(HVView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32);
    // Cleared first so that pixels the view leaves unpainted read as alpha 0 in the corner checks.
    image.fill(Qt::transparent);
    // Empty offset and region render the whole widget at the image origin.
    view.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// What a panel with the given radii looks like, drawn independently of HVView.
QImage expectedPanel(const QSize &size, qreal xRadius, qreal yRadius)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), xRadius, yRadius);
    painter.fillPath(path, QColor(239, 239, 239));
    return image;
}

} // namespace

class TestHVView : public QObject
{
    Q_OBJECT
private slots:
    void greyInsideTransparentCorners();
    void radii_data();
    void radii();
    void coloursDoNotChangeDrawing();
};

void TestHVView::greyInsideTransparentCorners()
{
    HVView view;
    view.resize(120, 80);
    const QImage image = render(view);
    for (const QPoint corner : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 79), QPoint(119, 79)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    // (0, 40) sits on the left edge but halfway down, clear of both rounded corners.
    for (const QPoint inside : {QPoint(2, 2), QPoint(60, 40), QPoint(117, 77), QPoint(0, 40)})
        QCOMPARE(image.pixel(inside), qRgba(239, 239, 239, 255));
}

void TestHVView::radii_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("xRadius");
    QTest::addColumn<qreal>("yRadius");

    // Each expected radius is 5 capped at half the side: 8 wide gives 4, 6 high gives 3, and 6 by
    // 4 gives 3 and 2.
    QTest::newRow("large") << QSize(120, 80) << 5.0 << 5.0;
    QTest::newRow("narrow") << QSize(8, 40) << 4.0 << 5.0;
    QTest::newRow("flat") << QSize(40, 6) << 5.0 << 3.0;
    QTest::newRow("tiny") << QSize(6, 4) << 3.0 << 2.0;
}

void TestHVView::radii()
{
    QFETCH(QSize, size);
    QFETCH(qreal, xRadius);
    QFETCH(qreal, yRadius);
    HVView view;
    view.resize(size);
    QCOMPARE(render(view), expectedPanel(size, xRadius, yRadius));
}

void TestHVView::coloursDoNotChangeDrawing()
{
    HVView view;
    view.resize(60, 40);
    const QImage before = render(view);
    view.setBgColor(Qt::red);
    view.setUpBgColor(Qt::blue);
    QCOMPARE(view.bgColor(), QColor(Qt::red));
    QCOMPARE(view.upBgColor(), QColor(Qt::blue));
    // Both colours are stored but the panel stays the same grey.
    QCOMPARE(render(view), before);
}

QTEST_MAIN(TestHVView)
#include "tst_hv_view.moc"
