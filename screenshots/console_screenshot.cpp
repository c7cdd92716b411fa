// Makes the README's pictures of the console: the real window, a run of the function
// (decode unless another key is given, e.g. func11 for Finish APK) on the given APK with
// the real tools, then a grab of the window once the run has ended.
//   console_screenshot RESOURCES APK OUT.png [KEY]
#include "console_scene.h"

#include "console/view_controller.h"
#include "process/task_utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: console_screenshot RESOURCES APK OUT.png [KEY]\n");
        return 2;
    }
    QTemporaryDir work;
    const QString apps = work.filePath(QStringLiteral("Android apps"));
    QDir().mkpath(apps);
    const QString apk = apps + QStringLiteral("/hello.apk");
    if (!QFile::copy(args.at(2), apk)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(args.at(2)));
        return 1;
    }

    ConsoleScene scene(app, args.at(1));
    const QString key = args.value(4, QStringLiteral("func1"));
    // Let the status line and the log paint their last state first.
    const auto grabWhenDone = [&](bool ok) { scene.grabSoon(args.at(3), 200, ok); };
    if (key == u"func11")
        QObject::connect(scene.console(), &ViewController::finishChainEnded, &app, grabWhenDone);
    else
        QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &app,
                         [&](quint64, int status) { grabWhenDone(status == 0); });
    scene.runSoon(key, apk);
    return scene.exec();
}
