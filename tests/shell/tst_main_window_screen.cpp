#include "common/fresh_settings.h"
#include "common/test_support.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

// The window's first size on a screen smaller than its designed 900 × 640: a 1920 × 1080
// screen at a scale of 2 (QT_SCALE_FACTOR=2) is 960 × 540.
class TestMainWindowScreen : public QObject
{
    Q_OBJECT
private slots:
    void firstSizeFitsTheScreen();
};

void TestMainWindowScreen::firstSizeFitsTheScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    const QRect available = screen->availableGeometry();
    QCOMPARE(available.size(), QSize(960, 540));

    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    TestSupport::useFreshSettings();
    QVCatalogueSetup::run();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // As tall as the screen allows, as wide as designed.
    QCOMPARE(window.size(), QSize(900, 540));
    QVERIFY(window.frameGeometry().height() <= available.height());
}

int main(int argc, char *argv[])
{
    // The screen is set up before the application exists; the scale factor is the user's
    // setting under test.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestMainWindowScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window_screen.moc"
