#pragma once

#include "ui/app_settings.h"

#include <QString>
#include <QTemporaryDir>

// For tests of the widgets library, which remembers settings; test_support.h stays QtCore
// only.
namespace TestSupport {

// Points the application's settings at a fresh file of the test's own: no test reads or
// writes the user's real settings, nor what an earlier test left behind.
inline QString useFreshSettings()
{
    static QTemporaryDir dir;
    static int count = 0;
    const QString file = dir.filePath(QStringLiteral("settings-%1.ini").arg(++count));
    QVAppSettings::setFileForTesting(file);
    return file;
}

} // namespace TestSupport
