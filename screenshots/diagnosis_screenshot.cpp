// Makes the README's picture of a failed build with its diagnosis: the real window, the
// real apktool on a project whose strings.xml holds an unescaped apostrophe.
//   diagnosis_screenshot RESOURCES PROJECT OUT.png
#include "console_scene.h"

#include "console/view_controller.h"
#include "console/diagnosis_panel.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: diagnosis_screenshot RESOURCES PROJECT OUT.png\n");
        return 2;
    }
    QTemporaryDir work;
    const QString project = work.filePath(QStringLiteral("greeter"));
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), args.at(2), project}) != 0) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(args.at(2)));
        return 1;
    }

    ConsoleScene scene(app, args.at(1));
    auto *panel = scene.console()->findChild<QVDiagnosisPanel *>();
    // Let the list and the log paint their last state first.
    QObject::connect(panel, &QVDiagnosisPanel::runDiagnosed, &app,
                     [&] { scene.grabSoon(args.at(3), 300, !panel->hits().isEmpty()); });
    scene.runSoon(QStringLiteral("func2"), project);
    return scene.exec();
}
