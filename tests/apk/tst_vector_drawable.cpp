/*
 * Checks QVVectorDrawable in two ways. svgPathData turns Android path data into SVG path text, or
 * into a null string when it refuses. fromApk opens a fixture APK and renders one member into a
 * Result. That Result holds a size, an ordered list of layers, each with SVG text and clip texts,
 * and an error that is set when it refuses. Besides the path cases, the tests check accepted
 * drawables, the paint order of layers, hostile drawables refused with a stated reason, and an
 * archive whose table is rewritten to point outside res/.
 */
#include "apk/vector_drawable.h"
#include "apk/zip_archive.h"
#include "common/test_support.h"

#include <QTemporaryDir>
#include <QTest>

// Drawables of fixture APKs (linked by aapt2 and by apktool) as SVG text, and hostile ones
// refused with a reason.
class TestVectorDrawable : public QObject
{
    Q_OBJECT
private slots:
    void pathData_data();
    void pathData();
    void drawables_data();
    void drawables();
    void hostileDrawablesFail_data();
    void hostileDrawablesFail();
    void memberOutsideTheResourcesIsNotRead();
    void adaptiveLayersAreDrawnInOrder();

private:
    // Lives as long as the test object; memberOutsideTheResourcesIsNotRead builds its rewritten
    // archive and a working folder inside it, and both go when the directory is removed.
    QTemporaryDir m_tmp;
};

void TestVectorDrawable::pathData_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("svg"); // null: refused

    // Accepted data comes back with single spaces between each command letter and each number.
    QTest::newRow("plain") << "M10,10 L20,20 z" << "M 10 10 L 20 20 z";
    QTest::newRow("compact numbers") << "M10-5.5.5.5h-3e2v1E-1" << "M 10 -5.5 0.5 0.5 h -300 v 0.1";
    // Pairs after a command repeat it without repeating its letter, and the output keeps that
    // shape: one letter followed by all of its numbers.
    QTest::newRow("implicit repeats") << "m0,0 1,1 2,2 c1,1 2,2 3,3 4,4 5,5 6,6"
                                      << "m 0 0 1 1 2 2 c 1 1 2 2 3 3 4 4 5 5 6 6";
    QTest::newRow("arc") << "M24,4a20,20 0 1,1 0,40" << "M 24 4 a 20 20 0 1 1 0 40";
    QTest::newRow("white space around") << "\n  M1 2\tZ  " << "M 1 2 Z";
    // No path at all is accepted and gives an empty, non-null string.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("unknown command") << "M10,10 L20,20 X30" << QString();
    // Accepted data ends up inside d="..." attributes (see the mask checked below), so a quote or
    // angle bracket must refuse the whole string.
    QTest::newRow("markup") << "M0,0 L1,1\"/><image href=\"file:///etc/passwd\"/>" << QString();
    QTest::newRow("no move first") << "L10,10" << QString();
    QTest::newRow("number before any command") << "10,10" << QString();
    // L takes pairs, so a lone 20 leaves an odd count.
    QTest::newRow("odd argument count") << "M10,10 L20" << QString();
    QTest::newRow("move without arguments") << "M L1,1" << QString();
    QTest::newRow("close with an argument") << "M0,0 z 5" << QString();
    QTest::newRow("bare sign") << "M-,1" << QString();
    QTest::newRow("exponent without digits") << "M1e,1" << QString();
    // 1e999 overflows a double to infinity and is refused rather than written out.
    QTest::newRow("infinite") << "M1e999,1" << QString();
    // A digit outside ASCII is refused even though Unicode counts it as a digit.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("M\u0661,1") << QString();
}

void TestVectorDrawable::pathData()
{
    QFETCH(QString, data);
    QFETCH(QString, svg);
    const QString out = QVVectorDrawable::svgPathData(data);
    // QString treats null and empty as equal, so this line is what tells a refusal apart from the
    // accepted empty row.
    QCOMPARE(out.isNull(), svg.isNull());
    QCOMPARE(out, svg);
}

void TestVectorDrawable::drawables_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<int>("layers");
    QTest::addColumn<QStringList>("contains"); // in the first layer

    // Two layers because the clipped strip is split off into a layer of its own; every listed text
    // is looked for in the first layer only.
    QTest::newRow("adaptive of vectors, inset, gradient, clip")
        << "icons/vector_adaptive.apk" << "res/mipmap-anydpi-v26/ic_launcher.xml" << QSizeF(108, 108) << 2
        << QStringList{"fill=\"#1565c0\"", "fill=\"#ffc107\"", "<linearGradient", "stop-color=\"#ff0000\"",
                       "stop-color=\"#00ff00\"", "translate(18 18) scale(1 1)", "rotate(90)"};
    QTest::newRow("plain vector, radial gradient, stroke, even-odd")
        << "icons/plain_vector.apk" << "res/drawable/ic_app.xml" << QSizeF(24, 24) << 1
        << QStringList{"<radialGradient", "r=\"20\"", "stroke=\"#00ff00\"", "stroke-width=\"4\"",
                       "fill-rule=\"evenodd\"", "fill-opacity=\"0.50", "fill=\"#000000\""};
    QTest::newRow("adaptive of colours") << "xml_icon.apk" << "res/mipmap-anydpi-v26/ic_launcher.xml"
                                         << QSizeF(108, 108) << 1
                                         << QStringList{"<rect", "fill=\"#ff3366\"", "fill=\"#ffffff\""};
    // Only the start of the embedded data URI is checked, which shows the raster is inlined rather
    // than linked.
    QTest::newRow("adaptive with a raster foreground")
        << "adaptive.apk" << "res/mipmap-anydpi-v26/ic_launcher.xml" << QSizeF(108, 108) << 1
        << QStringList{"<rect", "xlink:href=\"data:image/png;base64,iVBORw0KGgo"};
    QTest::newRow("as current build tools make it")
        << "modern.apk" << "res/mipmap-anydpi-v26/ic_launcher.xml" << QSizeF(108, 108) << 1
        << QStringList{"fill=\"#3ddc84\"", "fill=\"#073042\""};
}

void TestVectorDrawable::drawables()
{
    QFETCH(QString, apk);
    QFETCH(QString, member);
    QFETCH(QSizeF, size);
    QFETCH(int, layers);
    QFETCH(QStringList, contains);
    // Any failure reason is left in r.error, and the message below prints it.
    const QVVectorDrawable::Result r = QVVectorDrawable::fromApk(TestSupport::fixture(apk), member);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.size, size);
    QCOMPARE(r.layers.size(), layers);
    // Layer SVG is held as UTF-8 bytes.
    const QString first = QString::fromUtf8(r.layers.constFirst().svg);
    for (const QString &text : contains)
        QVERIFY2(first.contains(text), qPrintable(text + u'\n' + first.left(4000)));
    // In each of these rows the first layer is drawn without a clip path.
    QVERIFY(r.layers.constFirst().clips.isEmpty());
}

void TestVectorDrawable::adaptiveLayersAreDrawnInOrder()
{
    const QVVectorDrawable::Result r = QVVectorDrawable::fromApk(TestSupport::fixture("icons/vector_adaptive.apk"),
                                                                 "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY2(r.ok(), qPrintable(r.error));
    const QString first = QString::fromUtf8(r.layers.at(0).svg);
    // Background before foreground.
    QVERIFY(first.indexOf("#1565c0") < first.indexOf("#ffc107"));
    // The clipped strip is a layer of its own, cut by the clip path in the foreground's
    // coordinates.
    const QString clipped = QString::fromUtf8(r.layers.at(1).svg);
    QVERIFY(clipped.contains("fill=\"#000000\""));
    QVERIFY(!clipped.contains("#ffc107"));
    // The clip arrives as its own SVG text beside the layer, not inside it.
    QCOMPARE(r.layers.at(1).clips.size(), 1);
    const QString mask = QString::fromUtf8(r.layers.at(1).clips.constFirst());
    QVERIFY(mask.contains("translate(18 18)"));
    // A 36 by 72 rectangle, moved by the same translate(18 18) the foreground gets.
    QVERIFY(mask.contains("d=\"M 0 0 h 36 v 72 h -36 z\""));
}

void TestVectorDrawable::hostileDrawablesFail_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("reason");
    // Each reason is matched as a substring of r.error, so changes in the wording there must be
    // mirrored here.
    QTest::newRow("path data that is markup") << "icons/bad_path.apk" << "ic_launcher_foreground.xml: the path data of line 4 is not valid";
    QTest::newRow("viewport of a hundred million") << "icons/huge_viewport.apk" << "viewport 100000000 x 100000000";
    // A drawable that refers to itself stops at the nesting limit instead of recursing further.
    QTest::newRow("a drawable inside itself") << "icons/drawable_loop.apk" << "nest deeper than 8";
    QTest::newRow("one long path named by thousands")
        << "icons/huge_drawing.apk" << "the drawing is larger than the 32 MB an icon may have";
}

void TestVectorDrawable::hostileDrawablesFail()
{
    QFETCH(QString, apk);
    QFETCH(QString, reason);
    // Every hostile fixture is read through the same launcher member.
    const QVVectorDrawable::Result r =
        QVVectorDrawable::fromApk(TestSupport::fixture(apk), "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY(!r.ok());
    // A refusal leaves no partial layers behind.
    QVERIFY(r.layers.isEmpty());
    QVERIFY2(r.error.contains(reason), qPrintable(r.error));
}

void TestVectorDrawable::memberOutsideTheResourcesIsNotRead()
{
    // The resource table names the background's file; a copy whose table names a path out
    // of res/ instead (same length, so the table holds together) is refused, not followed.
    QVZipArchive source;
    QVERIFY(source.open(TestSupport::fixture("icons/vector_adaptive.apk")));
    QList<QPair<QString, QByteArray>> members;
    for (const QVZipArchive::Entry &e : source.entries()) {
        // Each member is read with a cap of 1 MiB; a null result means the read failed.
        QByteArray bytes = source.read(e, 1 << 20);
        QVERIFY(!bytes.isNull());
        if (e.name == u"resources.arsc") {
            const QByteArray from = "res/drawable/ic_launcher_background.xml";
            // This path climbs out of res/ to the archive's manifest. The extra slash pads it to
            // the 39 bytes of the original name.
            const QByteArray to = "res/drawable//../../AndroidManifest.xml";
            QCOMPARE(to.size(), from.size());
            QVERIFY(bytes.contains(from));
            bytes.replace(from, to);
        }
        members.append({e.name, bytes});
    }
    const QString apk = m_tmp.filePath("outside.apk");
    // Packs the members, the changed table included, into a new archive under m_tmp.
    QVERIFY(TestSupport::zipMembers(apk, members, m_tmp.filePath("outside")));
    const QVVectorDrawable::Result r = QVVectorDrawable::fromApk(apk, "res/mipmap-anydpi-v26/ic_launcher.xml");
    QVERIFY(!r.ok());
    // The resolved path is refused because it names no resource file, before anything is read from
    // it.
    QVERIFY2(r.error.contains("no resource file of the app"), qPrintable(r.error));
}

QTEST_GUILESS_MAIN(TestVectorDrawable)
#include "tst_vector_drawable.moc"
