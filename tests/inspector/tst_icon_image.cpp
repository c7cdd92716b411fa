#include "common/test_support.h"
#include "inspector/icon_image.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

// Drawables drawn into images, pixel by pixel, with no GUI application at all (the test runs
// as the command line does).
class TestIconImage : public QObject
{
    Q_OBJECT
private slots:
    void pixels_data();
    void pixels();
    void gradientShades();
    void fittedKeepsProportions();
    void failedDrawingIsNoImage();
};

namespace {

using Pixel = QPair<QPoint, QString>; // where (in dp) and its colour "#aarrggbb"

QImage draw(const QString &apk, const QString &member, QString *error = nullptr)
{
    const QVVectorDrawable::Result drawing = QVVectorDrawable::fromApk(TestSupport::fixture(apk), member);
    if (!drawing.ok()) {
        if (error)
            *error = drawing.error;
        return QImage();
    }
    return QVIconImage::render(drawing, error);
}

} // namespace

void TestIconImage::pixels_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<Pixel>>("pixels");
    const QString adaptive = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");

    QTest::newRow("adaptive of vectors") << "icons/vector_adaptive.apk" << adaptive << QSize(432, 432)
                                         << QList<Pixel>{
                                                {{2, 2}, "#ff1565c0"},   // background, corner
                                                {{54, 54}, "#ffffc107"}, // centre square, a table colour
                                                {{82, 62}, "#ffffffff"}, // square moved by its group
                                                {{72, 78}, "#ffe91e63"}, // turned by its group
                                                {{78, 36}, "#ff1565c0"}, // where it was before turning
                                                {{28, 84}, "#ff000000"}, // strip inside its clip
                                                {{78, 84}, "#ff1565c0"}, // strip clipped away
                                                {{104, 104}, "#ff1565c0"},
                                            };
    QTest::newRow("adaptive of shapes") << "icons/shape_adaptive.apk" << adaptive << QSize(432, 432)
                                        << QList<Pixel>{
                                               {{54, 54}, "#ffff5722"}, // the oval, a table colour
                                               {{54, 27}, "#ffffffff"}, // its stroke, at the top
                                               {{81, 54}, "#ffffffff"}, // and at the right
                                               {{92, 92}, "#ff000000"}, // the rounded square
                                               {{104, 104}, "#ff000000"},
                                           };
    QTest::newRow("plain vector") << "icons/plain_vector.apk" << "res/drawable/ic_app.xml" << QSize(96, 96)
                                  << QList<Pixel>{
                                         {{5, 0}, "#ff00ff00"},   // the stroke
                                         {{22, 0}, "#ff00ff00"},
                                         {{2, 22}, "#00000000"},  // the frame's hole
                                         {{23, 12}, "#00000000"}, // nothing drawn
                                         {{23, 23}, "#ff000000"}, // a framework colour
                                     };
    QTest::newRow("tinted vector") << "icons/plain_vector.apk" << "res/drawable/ic_tinted.xml" << QSize(96, 96)
                                   << QList<Pixel>{{{12, 12}, "#ff00897b"}, {{1, 1}, "#00000000"}};
    QTest::newRow("colour layers") << "xml_icon.apk" << adaptive << QSize(432, 432)
                                   << QList<Pixel>{{{2, 2}, "#ffffffff"}, {{54, 54}, "#ffffffff"}};
    QTest::newRow("raster foreground over a colour")
        << "adaptive.apk" << adaptive << QSize(432, 432)
        << QList<Pixel>{{{54, 54}, "#ffffffff"}, {{2, 2}, "#ffffffff"}};
    QTest::newRow("as current build tools make it")
        << "modern.apk" << adaptive << QSize(432, 432)
        << QList<Pixel>{{{2, 2}, "#ff3ddc84"}, {{40, 40}, "#ffffffff"}, {{54, 54}, "#ff073042"}};
}

void TestIconImage::pixels()
{
    QFETCH(QString, apk);
    QFETCH(QString, member);
    QFETCH(QSize, size);
    QFETCH(QList<Pixel>, pixels);
    QString error;
    const QImage image = draw(apk, member, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), size);
    const int scale = QVIconImage::kPixelsPerDp;
    for (const Pixel &p : pixels) {
        // The middle of the dp's pixels, away from anti-aliased edges.
        const QColor c = image.pixelColor(p.first * scale + QPoint(scale / 2, scale / 2));
        QVERIFY2(c.name(QColor::HexArgb) == p.second || (p.second.startsWith("#00") && c.alpha() == 0),
                 qPrintable(QStringLiteral("(%1, %2): %3, expected %4")
                                .arg(p.first.x())
                                .arg(p.first.y())
                                .arg(c.name(QColor::HexArgb), p.second)));
    }
}

void TestIconImage::gradientShades()
{
    const QImage image = draw("icons/vector_adaptive.apk", "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY(!image.isNull());
    // The band shades from red on the left to green on the right, through both halfway.
    const QColor left = image.pixelColor(20 * 4, 24 * 4);
    const QColor middle = image.pixelColor(54 * 4, 24 * 4);
    const QColor right = image.pixelColor(88 * 4, 24 * 4);
    QVERIFY2(left.red() > 220 && left.green() < 35, qPrintable(left.name()));
    QVERIFY2(right.green() > 220 && right.red() < 35, qPrintable(right.name()));
    QVERIFY2(qAbs(middle.red() - 128) < 20 && qAbs(middle.green() - 128) < 20, qPrintable(middle.name()));
    QCOMPARE(middle.blue(), 0);

    // The shape's gradient runs from navy at the bottom to green at the top; the rounded
    // square's corner and the oval's outside show it.
    const QImage shapes = draw("icons/shape_adaptive.apk", "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY(!shapes.isNull());
    const QColor bottom = shapes.pixelColor(54 * 4, 107 * 4);
    const QColor top = shapes.pixelColor(54 * 4, 1 * 4);
    const QColor cut = shapes.pixelColor(88 * 4 + 2, 88 * 4 + 2);
    const QColor outside = shapes.pixelColor(30 * 4, 30 * 4);
    QVERIFY2(bottom.green() < 20 && bottom.blue() > 120, qPrintable(bottom.name()));
    QVERIFY2(top.green() > 235 && top.blue() > 120, qPrintable(top.name()));
    QVERIFY2(cut.green() > 10 && cut.green() < 60, qPrintable(cut.name()));
    QVERIFY2(outside.green() > 150 && outside.green() < 200 && outside.red() == 0, qPrintable(outside.name()));

    // The plain vector's radial gradient runs from white at its centre to blue at its rim.
    const QImage disc = draw("icons/plain_vector.apk", "res/drawable/ic_app.xml");
    const QColor centre = disc.pixelColor(48, 48);
    QVERIFY2(centre.red() > 235 && centre.blue() == 255, qPrintable(centre.name()));
    const QColor rim = disc.pixelColor(48, 48 + 36);
    QVERIFY2(rim.blue() > 230 && rim.red() < 60, qPrintable(rim.name()));
    // The frame is half transparent red.
    const QColor frame = disc.pixelColor(2, 82);
    QVERIFY2(frame.red() > 240 && qAbs(frame.alpha() - 128) < 3, qPrintable(frame.name(QColor::HexArgb)));
}

void TestIconImage::fittedKeepsProportions()
{
    QVVectorDrawable::Result drawing;
    drawing.size = QSizeF(24, 12);
    QCOMPARE(QVIconImage::fitted(drawing, QSize(100, 100)), QSize(100, 50));
    drawing.size = QSizeF(4096, 4096);
    // Drawn for a file: kPixelsPerDp, but never past the bound on a side.
    const QImage big = QVIconImage::render(drawing);
    QCOMPARE(big.size(), QSize(QVIconImage::kMaxEdge, QVIconImage::kMaxEdge));
}

void TestIconImage::failedDrawingIsNoImage()
{
    QString error;
    QVERIFY(draw("icons/bad_path.apk", "res/mipmap-anydpi-v26/ic_launcher.xml", &error).isNull());
    QVERIFY2(error.contains("ic_launcher_foreground.xml: the path data of line 4 is not valid"), qPrintable(error));

    const QVVectorDrawable::Result drawing =
        QVVectorDrawable::fromApk(TestSupport::fixture("icons/vector_adaptive.apk"), "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY(QVIconImage::render(drawing, QSize(100000, 100000), &error).isNull());
    QVERIFY2(error.contains("out of bounds"), qPrintable(error));
    QVERIFY(QVIconImage::png(QImage()).isEmpty());
}

QTEST_GUILESS_MAIN(TestIconImage)
#include "tst_icon_image.moc"
