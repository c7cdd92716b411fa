#include "catalogue/catalogue_setup.h"
#include "catalogue/tool_environment.h"
#include "shell/app_delegate.h"
#include "shell/main_window.h"
#include "ui/app_settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("APK Desk"));
    QApplication::setApplicationVersion(QStringLiteral(APKDESK_VERSION));
    // Ties the window to the installed desktop entry, and so to its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(APKDESK_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(APKDESK_APP_ID)));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Takes Android application packages apart and puts them back together."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("An APK (.apk, .apks, .xapk) to inspect, or a file or folder for the tool console."),
                                 QStringLiteral("[path]"));
    parser.process(app);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 1) {
        std::fprintf(stderr, "apkdesk: one path at most, not %d\n", int(paths.size()));
        return 2;
    }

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
    return app.exec();
}
