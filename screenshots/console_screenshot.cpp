// Makes the README's pictures of the console: the real window, a run of the function
// (decode unless another key is given, e.g. func11 for Finish APK) on the given APK with
// the real tools, then a grab of the window once the run has ended.
//   console_screenshot RESOURCES APK OUT.png [KEY]
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"
#include "process/task_utils.h"
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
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
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: console_screenshot RESOURCES APK OUT.png [KEY]\n");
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
    const QString key = args.value(4, QStringLiteral("func1"));
    int result = 1;
    const auto grabWhenDone = [&](bool ok) {
        // Let the status line and the log paint their last state first.
        QTimer::singleShot(200, &app, [&, ok] {
            result = window.grab().save(args.at(3)) && ok ? 0 : 1;
            app.quit();
        });
    };
    if (key == u"func11")
        QObject::connect(console, &ViewController::finishChainEnded, &app, grabWhenDone);
    else
        QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &app,
                         [&](quint64, int status) { grabWhenDone(status == 0); });
    // After the console's own scheduled start-up calls.
    QTimer::singleShot(0, &app, [&] {
        const QList<QAbstractButton *> choices = console->functionChoices()->buttons();
        for (QAbstractButton *choice : choices) {
            if (ViewController::identifier(choice) == key)
                choice->click();
        }
        console->sourceField()->setText(apk);
        console->reloadFuncBySourcePath();
        console->runTaskWithCmd();
    });
    QTimer::singleShot(300000, &app, [&] { app.exit(1); });
    app.exec();
    return result;
}
