/*
 * Tests how an inspector scan picks, reads and bounds an app's icon inside an APK, and how a stop
 * request ends the external tools a scan starts. The table-driven slots check the pure choosers
 * rasterCandidates, isRasterImage and reportsIcon on names, bytes and badging text alone. The
 * other slots build archives with TestSupport::zipMembers under the shared m_tmp directory and
 * call readIcon or scan on them; understate edits such an archive so its headers lie about a
 * member's size. Scans that are meant to be stopped run on a TestThread while the main thread
 * waits for the tool's pid file, calls stop, and then polls until the tool and its child are gone.
 */
#include "common/test_support.h"
#include "inspector/inspector_scan.h"
#include "apk/zip_archive.h"
#include "process/process_run.h"

#include <QtEndian>
#include <QtTest>


namespace {

// The eight-byte PNG signature; members built from it plus any trailing text pass isRasterImage,
// as its png row shows with filler after the signature.
const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

const QByteArray kXml("\x03\0\x08\0", 4); // the start of a binary XML file

using Members = QList<QPair<QString, QByteArray>>;

// Makes the archive claim `size` as the member's uncompressed size, in its central
// directory record and its local header.
void understate(QByteArray &zip, const QByteArray &member, quint32 size)
{
    // signature, offset of the size field, of the name length, of the name
    const struct { const char *signature; int size, nameLength, name; } records[] = {
        {"PK\x01\x02", 24, 28, 46}, {"PK\x03\x04", 22, 26, 30}};
    // Central directory records first, then local headers; each occurrence of each signature is
    // visited so both copies of the member's size get rewritten.
    for (const auto &r : records) {
        // Searching again from at + 1 finds the next record; a match on the signature alone is
        // harmless because the name comparison below still has to succeed.
        for (qsizetype at = zip.indexOf(r.signature); at >= 0; at = zip.indexOf(r.signature, at + 1)) {
            // Both offsets are relative to the signature; the name length is a little-endian
            // 16-bit value, e.g. 36 for res/mipmap-xxhdpi-v4/ic_launcher.png.
            const quint16 length = qFromLittleEndian<quint16>(zip.constData() + at + r.nameLength);
            // Only an exact name match is patched, so the other members keep their true sizes; the
            // new size is stored as a little-endian 32-bit value.
            if (zip.mid(at + r.name, length) == member)
                qToLittleEndian(size, zip.data() + at + r.size);
        }
    }
}

} // namespace

// Which archive members can stand in for an icon that is no raster image.
class TestInspectorScan : public QObject
{
    Q_OBJECT
private slots:
    void rasterCandidates_data();
    void rasterCandidates();
    void isRasterImage_data();
    void isRasterImage();
    void namesAreTakenLiterally();
    void oversizedIconIsNotRead_data();
    void oversizedIconIsNotRead();
    void manyStandInsCostFewReads();
    void standInOfAnArchiveBehindAPrefix();
    void reportsIcon_data();
    void reportsIcon();
    void reportsChoicePrefersTheLargestRaster_data();
    void reportsChoicePrefersTheLargestRaster();
    void drawableWithoutRasterIsDrawn();
    void stopEndsTheToolAtOnce();
    void stopEndsABundleScan();

private:
    // Scratch space shared by the slots; each slot works in its own subdirectory, and the tree is
    // removed with the test object.
    QTemporaryDir m_tmp;
};

void TestInspectorScan::rasterCandidates_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("expected");

    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    // Density decides from xxxhdpi down to mdpi whatever the extension, and at equal density the
    // mipmap member precedes the drawable one; the XML itself is left out.
    QTest::newRow("highest density first, mipmap before drawable")
        << QStringList{xml, "res/mipmap-mdpi-v4/ic_launcher.png", "res/drawable-xxhdpi/ic_launcher.webp",
                       "res/mipmap-xxhdpi-v4/ic_launcher.png", "res/mipmap-xxxhdpi-v4/ic_launcher.png",
                       "res/mipmap-hdpi/ic_launcher.jpg"}
        << xml
        << QStringList{"res/mipmap-xxxhdpi-v4/ic_launcher.png", "res/mipmap-xxhdpi-v4/ic_launcher.png",
                       "res/drawable-xxhdpi/ic_launcher.webp", "res/mipmap-hdpi/ic_launcher.jpg",
                       "res/mipmap-mdpi-v4/ic_launcher.png"};
    // Of these only the density-less res/drawable/ic_launcher.png survives: another stem, a
    // layout/ folder, an assets/ path, a nine-patch and another XML are all rejected.
    QTest::newRow("other names, other folders, nine-patch and XML are no stand-ins")
        << QStringList{xml, "res/mipmap-xxhdpi-v4/ic_launcher_foreground.png", "res/layout/ic_launcher.png",
                       "res/drawable-hdpi/ic_launcher.9.png", "res/drawable-hdpi/ic_launcher.xml",
                       "assets/ic_launcher.png", "res/drawable/ic_launcher.png"}
        << xml << QStringList{"res/drawable/ic_launcher.png"};
    QTest::newRow("numeric density, nodpi last") << QStringList{"res/drawable-nodpi/icon.png", "res/drawable-400dpi/icon.png"}
                                                 << QStringLiteral("res/drawable/icon.xml")
                                                 << QStringList{"res/drawable-400dpi/icon.png", "res/drawable-nodpi/icon.png"};
    QTest::newRow("nothing") << QStringList() << xml << QStringList();
}

void TestInspectorScan::rasterCandidates()
{
    QFETCH(QStringList, members);
    QFETCH(QString, member);
    QFETCH(QStringList, expected);
    QCOMPARE(QVInspectorScan::rasterCandidates(members, member), expected);
}

void TestInspectorScan::isRasterImage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    // Only the leading bytes decide: the PNG signature followed by filler still counts.
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n....", 12) << true;
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << true;
    // A RIFF header with WEBP at offset 8, the layout of the WebP container.
    QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << true;
    // Binary XML such as an adaptive icon must not pass as an image.
    QTest::newRow("binary XML") << QByteArray("\x03\0\x08\0\x40\x02\0\0", 8) << false;
    // Empty input is a plain false, not an error.
    QTest::newRow("empty") << QByteArray() << false;
}

void TestInspectorScan::isRasterImage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(QVInspectorScan::isRasterImage(bytes), expected);
}

void TestInspectorScan::namesAreTakenLiterally()
{
    // The archive's name and the icon's stem are patterns to unzip; the decoys match them.
    const QString dir = m_tmp.filePath(QStringLiteral("literal"));
    // Read as a pattern, [12] would also match app1.apk, the decoy archive built below.
    const QString apk = dir + QStringLiteral("/app[12].apk");
    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic*.xml");
    const QString standIn = QStringLiteral("res/mipmap-xxhdpi-v4/ic*.png");
    QVERIFY(TestSupport::zipMembers(apk,
                                    {{xml, kXml},
                                     {standIn, kPng + "the icon"},
                                     {QStringLiteral("res/mipmap-xxhdpi-v4/ic1.png"), kPng + "decoy"}},
                                    dir + QStringLiteral("/in")));
    QVERIFY(TestSupport::zipMembers(dir + QStringLiteral("/app1.apk"), {{standIn, kPng + "decoy archive"}},
                                    dir + QStringLiteral("/in")));

    for (const QString &member : {xml, standIn}) {
        const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, member);
        QCOMPARE(icon.member, standIn);
        QCOMPARE(icon.bytes, kPng + "the icon");
        QVERIFY(icon.isImage);
    }
}

void TestInspectorScan::oversizedIconIsNotRead_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("understated"); // the archive claims a small size
    QTest::addColumn<QString>("tooLarge"); // the member named in the reason
    const QString png = QStringLiteral("res/mipmap-xxhdpi-v4/ic_launcher.png");
    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    QTest::newRow("raster, listed size") << png << false << png;
    QTest::newRow("raster, understated size") << png << true << png;
    QTest::newRow("adaptive, its only stand-in too large") << xml << false << png;
    QTest::newRow("adaptive, stand-in understated") << xml << true << png;
}

void TestInspectorScan::oversizedIconIsNotRead()
{
    QFETCH(QString, member);
    QFETCH(bool, understated);
    QFETCH(QString, tooLarge);
    // A few kilobytes of archive that inflate past the icon bound.
    const QString dir = m_tmp.filePath(QStringLiteral("bomb-") + QString::number(understated));
    const QString apk = dir + QStringLiteral("/bomb.apk");
    if (!QFile::exists(apk)) {
        // kMaxIconBytes plus 4 MiB of zeros after the PNG signature: far over the bound, yet it
        // deflates into a small archive.
        const QByteArray huge = kPng + QByteArray(QVInspectorScan::kMaxIconBytes + (4 << 20), '\0');
        QVERIFY(TestSupport::zipMembers(apk,
                                        {{QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml"), kXml},
                                         {QStringLiteral("res/mipmap-xxhdpi-v4/ic_launcher.png"), huge}},
                                        dir + QStringLiteral("/in")));
        // The inflated input copy is deleted at once so the large file does not stay on disk for
        // the rest of the run.
        QVERIFY(QFile::remove(dir + QStringLiteral("/in/res/mipmap-xxhdpi-v4/ic_launcher.png")));
        if (understated) {
            QFile file(apk);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray zip = file.readAll();
            // Claims 1000 bytes in both headers; the icon must still be refused when the listed
            // size looks small.
            understate(zip, "res/mipmap-xxhdpi-v4/ic_launcher.png", 1000);
            QVERIFY(file.seek(0));
            // The patched archive has the same length, so writing it from offset 0 replaces the
            // file whole.
            QCOMPARE(file.write(zip), zip.size());
        }
    }

    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, member);
    QVERIFY(!icon.isImage);
    QVERIFY2(icon.problem.contains(tooLarge), qPrintable(icon.problem));
    // The reason must quote the bound in the form 16.00 MiB.
    QVERIFY2(icon.problem.contains(QStringLiteral("16.00 MiB")), qPrintable(icon.problem));
    // Asking for the PNG returns no bytes at all; asking for the XML still returns the adaptive
    // icon's own kXml bytes, just without a raster.
    if (member.endsWith(u".png"))
        QVERIFY(icon.bytes.isEmpty());
    else
        QCOMPARE(icon.bytes, kXml); // the adaptive icon's own bytes
}

void TestInspectorScan::manyStandInsCostFewReads()
{
    // An adaptive icon with two thousand would-be stand-ins, none of them an image.
    const QString dir = m_tmp.filePath(QStringLiteral("many"));
    const QString apk = dir + QStringLiteral("/many.apk");
    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    QList<QPair<QString, QByteArray>> members{{xml, kXml}};
    // Two thousand numeric-density drawables, each a candidate by its name and each rejected by
    // its content.
    for (int dpi = 1; dpi <= 2000; ++dpi)
        members.append({QStringLiteral("res/drawable-%1dpi/ic_launcher.png").arg(dpi), "not an image"});
    QVERIFY(TestSupport::zipMembers(apk, members, dir + QStringLiteral("/in")));

    // Every unzip the read starts is counted by a stand-in that runs the real one.
    const QString bin = dir + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString calls = dir + QStringLiteral("/calls");
    QFile wrapper(bin + QStringLiteral("/unzip"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    // The wrapper appends its first argument to the calls file and then runs /usr/bin/unzip, so
    // any unzip the read spawns leaves a line there.
    wrapper.write("#!/bin/sh\necho \"$1\" >> '" + calls.toUtf8() + "'\nexec /usr/bin/unzip \"$@\"\n");
    wrapper.close();
    QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Putting the wrapper's directory first in PATH makes it shadow the system unzip for child
    // processes.
    qputenv("PATH", bin.toUtf8() + ':' + path);
    // PATH is restored even when a QVERIFY below returns early.
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });

    // Every candidate fails the image check, so the XML comes back with isImage false; what is
    // checked is how the read gets there.
    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, xml);
    QCOMPARE(icon.member, xml);
    QCOMPARE(icon.bytes, kXml);
    QVERIFY(!icon.isImage);
    // The listing and the members come from the archive itself: no unzip at all.
    QVERIFY(!QFile::exists(calls));
}

void TestInspectorScan::standInOfAnArchiveBehindAPrefix()
{
    // Bytes before the archive (a self-extracting stub, say): the directory reader takes
    // them as unzip does, and the icon is read from the shifted members.
    const QString dir = m_tmp.filePath(QStringLiteral("prefixed"));
    const QString apk = dir + QStringLiteral("/prefixed.apk");
    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    const QString png = QStringLiteral("res/mipmap-xxhdpi-v4/ic_launcher.png");
    QVERIFY(TestSupport::zipMembers(apk, {{xml, kXml}, {png, kPng + "the icon"}}, dir + QStringLiteral("/in")));
    QFile file(apk);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray zip = file.readAll();
    QVERIFY(file.seek(0));
    // The whole archive is rewritten shifted by 4096 bytes while its stored offsets stay
    // unchanged, so a reader must account for the prefix itself.
    QCOMPARE(file.write(QByteArray(4096, '#') + zip), zip.size() + 4096);
    file.close();
    QVZipArchive archive;
    QVERIFY2(archive.open(apk), qPrintable(archive.error()));
    // QVZipArchive must detect exactly the 4096 prepended bytes before readIcon is tried on the
    // file.
    QCOMPARE(archive.layout().prefixBytes, quint64(4096));

    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, xml);
    QCOMPARE(icon.member, png);
    QCOMPARE(icon.bytes, kPng + "the icon");
}

void TestInspectorScan::reportsIcon_data()
{
    QTest::addColumn<QStringList>("icons"); // density:path, in the report's order
    QTest::addColumn<QString>("expected");
    // Paths shortened by the build tool: only the report knows which is denser.
    QTest::newRow("shortened paths")
        << QStringList{"120:res/8X.png", "160:res/8X.png", "240:res/Dw.png", "320:res/M2.png", "480:res/Gd.png",
                       "640:res/5p.png", "65534:res/8X.png"}
        << "res/5p.png";
    // With plain density keys the 640 entry wins over the 160 one.
    QTest::newRow("already the densest") << QStringList{"160:res/a.png", "640:res/b.webp"} << "res/b.webp";
    QTest::newRow("adaptive icon: its XML, for the stand-ins and the drawing")
        << QStringList{"160:res/mipmap-mdpi-v4/ic.png", "65534:res/mipmap-anydpi-v26/ic.xml"}
        << "res/mipmap-anydpi-v26/ic.xml";
    // The 640 XML is skipped as no raster, and res/a.png, listed under both 160 and 65534, is
    // returned.
    QTest::newRow("a denser XML is no raster") << QStringList{"160:res/a.png", "640:res/b.xml", "65534:res/a.png"}
                                               << "res/a.png";
    // No application-icon lines give an empty string.
    QTest::newRow("no icon") << QStringList{} << "";
}

void TestInspectorScan::reportsIcon()
{
    QFETCH(QStringList, icons);
    QFETCH(QString, expected);
    // A minimal badging text: one package line, then one application-icon line per row entry.
    QString text = QStringLiteral("package: name='com.example' versionCode='1' versionName='1'\n");
    for (const QString &icon : icons) {
        // Each entry splits at its first colon, e.g. 640:res/5p.png becomes
        // application-icon-640:'res/5p.png'.
        const qsizetype colon = icon.indexOf(u':');
        text += QStringLiteral("application-icon-%1:'%2'\n").arg(icon.left(colon), icon.mid(colon + 1));
    }
    QCOMPARE(QVInspectorScan::reportsIcon(QVBadgingReport::parse(text)), expected);
}

void TestInspectorScan::reportsChoicePrefersTheLargestRaster_data()
{
    QTest::addColumn<Members>("members");
    QTest::addColumn<QString>("member");      // the report's choice
    QTest::addColumn<bool>("preferLarger");   // false: a density the user picked
    QTest::addColumn<QString>("shown");

    // 16 bytes of a WebP container header: enough for isRasterImage, though no decodable image.
    const QByteArray webp("RIFF\x10\0\0\0WEBPVP8L", 16);
    const QString mdpi = QStringLiteral("res/mipmap-mdpi-v4/ic_launcher.png");
    const QString hdpi = QStringLiteral("res/mipmap-hdpi-v4/ic_launcher.png");
    const QString xxhdpi = QStringLiteral("res/mipmap-xxhdpi-v4/ic_launcher.png");
    // Members listed out of density order, with the pixel size in their bytes only as a label; the
    // choice must follow the folder's density, not the member order.
    const Members three{{mdpi, kPng + "48"}, {xxhdpi, kPng + "144"}, {hdpi, kPng + "72"}};
    // With preferLarger the mdpi member the report chose gives way to the xxhdpi one.
    QTest::newRow("48 px chosen, 144 px shown") << three << mdpi << true << xxhdpi;
    QTest::newRow("a density the user picked stays") << three << mdpi << false << mdpi;
    QTest::newRow("already the largest") << three << xxhdpi << true << xxhdpi;
    QTest::newRow("a larger WebP") << Members{
        {mdpi, kPng + "48"}, {QStringLiteral("res/mipmap-xxxhdpi-v4/ic_launcher.webp"), webp}}
                                   << mdpi << true << "res/mipmap-xxxhdpi-v4/ic_launcher.webp";
    // The denser candidate fails the image check, so the report's own choice is kept.
    QTest::newRow("larger member that is no image: the chosen one")
        << Members{{mdpi, kPng + "48"}, {xxhdpi, "not an image"}} << mdpi << true << mdpi;
}

void TestInspectorScan::reportsChoicePrefersTheLargestRaster()
{
    QFETCH(Members, members);
    QFETCH(QString, member);
    QFETCH(bool, preferLarger);
    QFETCH(QString, shown);
    // Each row gets its own directory named by its data tag, because the rows' archives differ.
    const QString dir = m_tmp.filePath(QStringLiteral("larger-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString apk = dir + QStringLiteral("/app.apk");
    QVERIFY(TestSupport::zipMembers(apk, members, dir + QStringLiteral("/in")));
    // nullptr fills the third parameter so that the fourth, preferLarger, can be passed.
    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, member, nullptr, preferLarger);
    QCOMPARE(icon.member, shown);
    QVERIFY(icon.isImage);
    QVERIFY(!icon.isDrawing);
    // The returned bytes must be those of the member shown, looked up in the row's list.
    for (const auto &[name, bytes] : members)
        if (name == shown)
            QCOMPARE(icon.bytes, bytes);
}

void TestInspectorScan::drawableWithoutRasterIsDrawn()
{
    // An adaptive icon with no raster of its name: its drawing comes back with its XML.
    const QString apk = TestSupport::fixture(QStringLiteral("icons/vector_adaptive.apk"));
    QVERIFY(QFile::exists(apk));
    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(apk, xml, nullptr, true);
    QCOMPARE(icon.member, xml);
    QVERIFY(!icon.isImage);
    QVERIFY(icon.bytes.startsWith(kXml));
    QVERIFY2(icon.isDrawing, qPrintable(icon.problem));
    // A drawable result carries no problem text at all: the string is null, not merely empty.
    QVERIFY(icon.problem.isNull());
    // 108 by 108 is the size the drawing reports for this fixture.
    QCOMPARE(icon.drawing.size, QSizeF(108, 108));
    QVERIFY(!icon.drawing.layers.isEmpty());

    // One that cannot be drawn says why, and is no drawing.
    const QVInspectorScan::Icon broken =
        QVInspectorScan::readIcon(TestSupport::fixture(QStringLiteral("icons/huge_viewport.apk")), xml, nullptr, true);
    QVERIFY(!broken.isDrawing);
    QVERIFY2(broken.problem.contains(QStringLiteral("cannot be drawn")), qPrintable(broken.problem));
    // The user-facing problem and the drawing's own error word the failure differently, and each
    // is checked.
    QVERIFY(broken.drawing.error.contains(QStringLiteral("out of bounds")));
}

void TestInspectorScan::stopEndsTheToolAtOnce()
{
    const QString pidFile = m_tmp.filePath(QStringLiteral("hung.pid"));
    // A tool that never ends, and a child of it that would hold the output open.
    QVInspectorScan::Request request;
    request.path = TestSupport::fixture(QStringLiteral("hello.apk"));
    // The shell starts a background sleep, records its pid, then execs a second sleep in its own
    // place; the background sleep outlives the shell unless the stop reaches it too.
    request.badgingCommand = QStringLiteral("sleep 600 & echo $! > '%1'; exec sleep 600").arg(pidFile);
    request.badgingTool = QStringLiteral("aapt");
    QVCaptureStop stop;
    QVInspectorScan::Result result;
    // scan runs on a worker so the main thread stays free to wait for the pid file and call stop.
    TestSupport::TestThread worker([&] { result = QVInspectorScan::scan(request, &stop); });
    // The redirection creates the pid file empty before echo writes to it, hence the size check
    // rather than an exists check.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
    const qint64 child = TestSupport::pidIn(pidFile);
    QVERIFY(child > 0);

    stop.stop();
    QVERIFY(worker.wait(30000));
    // A stopped scan yields neither a report nor icon bytes.
    QVERIFY(result.report.isEmpty());
    QVERIFY(result.icon.bytes.isEmpty());
    // The orphaned background sleep must also die; it is polled because its end can lag behind the
    // worker's.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(child), 30000);
    // Later runs under the same stop do not start at all.
    QVERIFY(stop.isStopped());
    // A fresh run under the same, already stopped QVCaptureStop reports stopped and never starts
    // its process.
    QVRunLimits limits;
    limits.stop = &stop;
    const QVProcessResult late = QVProcessRun::run(QVProcessCommand::shellLine(QStringLiteral("echo late")), limits);
    QVERIFY(late.stopped);
    QVERIFY(!late.started);
}

// A bundle's badging comes from aapt run on its extracted base: stop reaches that run too,
// with whatever the tool started, and the base goes with the result.
void TestInspectorScan::stopEndsABundleScan()
{
    // Holds the hanging aapt and its pid files for this test only.
    QTemporaryDir tools;
    QVInspectorScan::Request request;
    request.path = TestSupport::fixture(QStringLiteral("facts/bundle.xapk"));
    QVERIFY(QFileInfo(request.path).isFile());
    request.tools.aapt = TestSupport::hangingTool(tools.path(), QStringLiteral("aapt"));
    request.badgingTool = QStringLiteral("aapt");
    // With no icon read, the badging run on the extracted base is the only thing that can hang.
    request.readIcon = false;
    QVCaptureStop stop;
    QVInspectorScan::Result result;
    TestSupport::TestThread worker([&] { result = QVInspectorScan::scan(request, &stop); });
    // The hanging tool is observed through its <tool>.pid and <tool>.child files; polling the
    // first waits until it is running.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::pidIn(request.tools.aapt + ".pid") > 0, 30000);
    const qint64 aapt = TestSupport::pidIn(request.tools.aapt + ".pid");
    const qint64 child = TestSupport::pidIn(request.tools.aapt + ".child");
    QVERIFY(child > 0);

    stop.stop();
    // The tool would hang for ten minutes; the scan ends long before.
    QVERIFY(worker.wait(30000));
    // Even when stopped, the result records that the input was a bundle.
    QVERIFY(result.bundle);
    QVERIFY(result.report.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(aapt), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(child), 30000);
    // The extracted base outlives the scan for as long as the result owns it.
    QVERIFY(result.extracted);
    const QString base = result.extracted->path();
    QVERIFY(QFileInfo(base).isDir());
    // Replacing the result drops the extracted directory it owned, which must delete it from disk.
    result = QVInspectorScan::Result();
    QVERIFY(!QFileInfo::exists(base));
}

QTEST_GUILESS_MAIN(TestInspectorScan)
#include "tst_inspector_scan.moc"
