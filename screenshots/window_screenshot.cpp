// Shows the main window on whatever display it is given (scripts/screenshot.sh runs it
// under Xvfb) and saves a picture of it, transparent corners included, to the path given
// as the only argument.
#include "catalogue/catalogue_setup.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: window_screenshot OUT.png\n";
        return 2;
    }
    QVCatalogueSetup::run();
    MainWindow window;
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window)) {
        QTextStream(stderr) << "window_screenshot: the window was never shown\n";
        return 1;
    }
    // Without a window manager activation may never come; the picture is still worth taking.
    (void)QTest::qWaitForWindowActive(&window, 2000);
    // Let pending layout and paint work settle before taking the picture.
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "window_screenshot: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
