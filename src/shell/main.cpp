#include "catalogue/catalogue_setup.h"
#include "catalogue/tool_environment.h"
#include "inspector/inspector_scan.h"
#include "process/stop_signals.h"
#include "process/task_utils.h"
#include "shell/app_delegate.h"
#include "shell/launch_options.h"
#include "shell/main_window.h"
#include "ui/app_settings.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(APKDESK_VERSION));
    // Before QApplication, which needs a display and reads Qt's own options.
    const QVLaunchOptions launch = QVLaunchOptions::read(argc, argv);
    if (launch.action != QVLaunchOptions::Action::Open) {
        const QString text = launch.action == QVLaunchOptions::Action::Help ? QVLaunchOptions::helpText()
                                                                            : QVLaunchOptions::versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    int qtArgc = launch.qtArgc;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("APK Desk"));
    // Ties the window to the installed desktop entry, and so to its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(APKDESK_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(APKDESK_APP_ID)));

    QString usage;
    const QStringList paths = launch.paths(QApplication::arguments(), &usage);
    if (!usage.isNull()) {
        std::fprintf(stderr, "apkdesk: %s\n", qPrintable(usage));
        return 2;
    }

    // A logout, kill or Ctrl-C in the terminal quits as Quit does, but without asking: the
    // runs are stopped and joined below, after the loop.
    const QVStopSignals stopSignals([] { QCoreApplication::exit(0); });

    AppDelegate delegate(&app);
    // Before any tab exists: the console and the inspector both read the catalogue.
    QVCatalogueSetup::run();
    QVToolEnvironment::setJvmTuning(QVAppSettings::jvmTuning());
    QVToolEnvironment::prepareArchives();
    MainWindow window;
    window.show();
    if (!paths.isEmpty()) {
        const QString error = window.openPath(paths.constFirst());
        if (!error.isNull()) {
            std::fprintf(stderr, "apkdesk: %s\n", qPrintable(error));
            // Started from a file manager, nobody reads standard error.
            QTimer::singleShot(0, &window, [&window, error] {
                QMessageBox::warning(&window, QStringLiteral("APK Desk"), error);
            });
        }
    }
    const int rc = app.exec();
    // Before the window, statics and Qt go: no tool is left running and no thread that
    // ran one or waits for one is left behind.
    QVTaskUtils::quit();
    QVInspectorScan::threadPool()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    return rc;
}
