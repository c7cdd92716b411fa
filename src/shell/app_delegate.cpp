/*
 * Parented to the application, it applies the quit-on-last-window policy once.
 */
#include "shell/app_delegate.h"

#include <QApplication>

AppDelegate::AppDelegate(QApplication *app) : QObject(app)
{
    app->setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}
