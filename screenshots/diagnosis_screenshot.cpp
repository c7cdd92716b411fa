// Makes the README's picture of a failed build with its diagnosis: the real window, the
// real apktool on a project whose strings.xml holds an unescaped apostrophe.
//   diagnosis_screenshot RESOURCES PROJECT OUT.png
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"
#include "diagnosis/diagnosis_panel.h"
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: diagnosis_screenshot RESOURCES PROJECT OUT.png\n");
        return 2;
    }
    QVWraskUtils::setResourceFolder(args.at(1));
    QTemporaryDir work;
    const QString project = work.filePath(QStringLiteral("greeter"));
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), args.at(2), project}) != 0) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(args.at(2)));
        return 1;
    }

    MainWindow window;
    window.resize(1000, 720);
    window.show();
    ViewController *console = window.console();
    auto *panel = console->findChild<QVDiagnosisPanel *>();
    int result = 1;
    QObject::connect(panel, &QVDiagnosisPanel::runDiagnosed, &app, [&] {
        // Let the list and the log paint their last state first.
        QTimer::singleShot(300, &app, [&] {
            result = window.grab().save(args.at(3)) && !panel->hits().isEmpty() ? 0 : 1;
            app.quit();
        });
    });
    QTimer::singleShot(0, &app, [&] {
        for (QAbstractButton *b : console->functionChoices()->buttons()) {
            if (ViewController::identifier(b) == u"func2")
                b->click();
        }
        console->sourceField()->setText(project);
        console->reloadFuncBySourcePath();
        console->runTaskWithCmd();
    });
    QTimer::singleShot(300000, &app, [&] { app.exit(1); });
    app.exec();
    return result;
}
