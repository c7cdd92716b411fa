// Not a test: the program behind scripts/inspector_screenshot.sh. Scans an APK or bundle
// in the inspector tab on whatever display it is given and saves a picture of the tab;
// given a second APK, compares the scanned one with it first.
#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "inspector/app_info_view_controller.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        QTextStream(stderr) << "usage: inspector_screenshot RESOURCES APK OUT.png [COMPARE-WITH]\n";
        return 2;
    }
    QVWraskUtils::setResourceFolder(QString::fromLocal8Bit(argv[1]));
    QVCatalogueSetup::run();
    AppInfoViewController tab;
    tab.resize(1000, 900);
    tab.show();
    if (!QTest::qWaitForWindowExposed(&tab))
        return 1;
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    tab.filePath()->setText(QString::fromLocal8Bit(argv[2]));
    tab.findChild<QPushButton *>(QStringLiteral("scanButton"))->click();
    if (!finished.wait(300000)) {
        QTextStream(stderr) << "inspector_screenshot: the scan did not finish\n";
        return 1;
    }
    if (argc == 5) {
        QSignalSpy compared(&tab, &AppInfoViewController::comparisonFinished);
        tab.compareApk(QString::fromLocal8Bit(argv[4]));
        if (!compared.wait(300000)) {
            QTextStream(stderr) << "inspector_screenshot: the comparison did not finish\n";
            return 1;
        }
    }
    QCoreApplication::processEvents();
    if (!tab.grab().toImage().save(QString::fromLocal8Bit(argv[3]))) {
        QTextStream(stderr) << "inspector_screenshot: cannot write " << argv[3] << '\n';
        return 1;
    }
    return 0;
}
