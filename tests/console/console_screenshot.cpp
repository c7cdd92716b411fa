// Makes the README's pictures of the console and the inspector: the real window, a decode
// of the given APK with the real tools, a grab once the run has ended, then a scan of the
// same APK in the inspector and a grab of that.
//   console_screenshot RESOURCES APK CONSOLE.png INSPECTOR.png
// scripts/console_screenshot.sh runs it with HOME pointed at a scratch folder that holds
// the APK under apps/, so the pictures show neutral paths and no settings of the user's.
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"
#include "inspector/app_info_view_controller.h"
#include "process/task_utils.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: console_screenshot RESOURCES APK CONSOLE.png INSPECTOR.png\n");
        return 2;
    }
    QVWraskUtils::setResourceFolder(args.at(1));
    const QString apk = args.at(2);

    MainWindow window;
    window.resize(1000, 720);
    window.show();
    ViewController *console = window.console();
    AppInfoViewController *inspector = window.inspector();
    auto *tabs = window.findChild<QTabWidget *>();
    int result = 1;
    QObject::connect(inspector, &AppInfoViewController::scanFinished, &app, [&] {
        QTimer::singleShot(200, &app, [&] {
            if (result == 0 && !window.grab().save(args.at(4)))
                result = 1;
            app.quit();
        });
    });
    QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &app, [&](quint64, int status) {
        // Let the status line and the log paint their last state first.
        QTimer::singleShot(200, &app, [&, status] {
            result = window.grab().save(args.at(3)) && status == 0 ? 0 : 1;
            tabs->setCurrentWidget(inspector);
            inspector->filePath()->setText(apk);
            inspector->scanInfo();
        });
    });
    // After the console's own scheduled start-up calls.
    QTimer::singleShot(0, &app, [&] {
        console->sourceField()->setText(apk);
        console->reloadFuncBySourcePath();
        if (!console->runTaskWithCmd()) {
            std::fprintf(stderr, "console_screenshot: the decode did not start\n");
            app.exit(1);
        }
    });
    QTimer::singleShot(300000, &app, [&] { app.exit(1); });
    app.exec();
    return result;
}
