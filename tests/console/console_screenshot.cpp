// Makes the README's picture of the console: the real window, a decode of the given APK
// with the real tools, then a grab of the window once the run has ended.
//   console_screenshot RESOURCES APK OUT.png
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"
#include "process/task_utils.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: console_screenshot RESOURCES APK OUT.png\n");
        return 2;
    }
    QVWraskUtils::setResourceFolder(args.at(1));
    QTemporaryDir work;
    const QString apps = work.filePath(QStringLiteral("Android apps"));
    QDir().mkpath(apps);
    const QString apk = apps + QStringLiteral("/hello.apk");
    if (!QFile::copy(args.at(2), apk)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(args.at(2)));
        return 1;
    }

    MainWindow window;
    window.resize(1000, 720);
    window.show();
    ViewController *console = window.console();
    int result = 1;
    QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &app, [&](quint64, int status) {
        // Let the status line and the log paint their last state first.
        QTimer::singleShot(200, &app, [&, status] {
            result = window.grab().save(args.at(3)) && status == 0 ? 0 : 1;
            app.quit();
        });
    });
    // After the console's own scheduled start-up calls.
    QTimer::singleShot(0, &app, [&] {
        console->sourceField()->setText(apk);
        console->reloadFuncBySourcePath();
        console->runTaskWithCmd();
    });
    QTimer::singleShot(300000, &app, [&] { app.exit(1); });
    app.exec();
    return result;
}
