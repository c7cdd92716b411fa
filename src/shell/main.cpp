#include "shell/app_delegate.h"
#include "shell/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("APK Desk"));
    AppDelegate delegate(&app);
    MainWindow window;
    window.show();
    return app.exec();
}
