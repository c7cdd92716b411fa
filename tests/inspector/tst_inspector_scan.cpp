#include "inspector/inspector_scan.h"

#include <QtTest>

// Which archive members can stand in for an icon that is no raster image.
class TestInspectorScan : public QObject
{
    Q_OBJECT
private slots:
    void rasterCandidates_data();
    void rasterCandidates();
    void isRasterImage_data();
    void isRasterImage();
};

void TestInspectorScan::rasterCandidates_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("expected");

    const QString xml = QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml");
    QTest::newRow("highest density first, mipmap before drawable")
        << QStringList{xml, "res/mipmap-mdpi-v4/ic_launcher.png", "res/drawable-xxhdpi/ic_launcher.webp",
                       "res/mipmap-xxhdpi-v4/ic_launcher.png", "res/mipmap-xxxhdpi-v4/ic_launcher.png",
                       "res/mipmap-hdpi/ic_launcher.jpg"}
        << xml
        << QStringList{"res/mipmap-xxxhdpi-v4/ic_launcher.png", "res/mipmap-xxhdpi-v4/ic_launcher.png",
                       "res/drawable-xxhdpi/ic_launcher.webp", "res/mipmap-hdpi/ic_launcher.jpg",
                       "res/mipmap-mdpi-v4/ic_launcher.png"};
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
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n....", 12) << true;
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << true;
    QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << true;
    QTest::newRow("binary XML") << QByteArray("\x03\0\x08\0\x40\x02\0\0", 8) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestInspectorScan::isRasterImage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(QVInspectorScan::isRasterImage(bytes), expected);
}

QTEST_GUILESS_MAIN(TestInspectorScan)
#include "tst_inspector_scan.moc"
