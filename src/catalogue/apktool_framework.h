#pragma once

#include <QString>

// The Android framework apktool decodes and builds against: the file in apktool's framework
// folder (a link to Debian's Android 10 framework on a fresh set-up, or one the user
// installed with `apktool if`), and what it means for a rebuilt APK.
class QVApktoolFramework
{
public:
    // apktool's framework folder on Linux: XDG_DATA_HOME/apktool/framework, else
    // ~/.local/share/apktool/framework.
    static QString folder();
    // The framework of package id 1 there (1.apk); null when there is none.
    static QString file();
    // The framework's API level and release ("29", "10.0.0") read with the resource folder's
    // aapt; both null when it cannot be read.
    struct Level
    {
        QString apiLevel;
        QString versionName;
    };
    static Level level(const QString &frameworkFile);
    // Whether the file is Debian's own framework (directly or through a link).
    static bool isDebians(const QString &frameworkFile);
    // What a build's log says about the framework before apktool starts: which one the APK
    // is linked against, and so the compileSdk it will carry.
    static QString buildNote();
    // The command line that installs a framework APK for the chosen apktool (registry key),
    // as the catalogue's launchers run it.
    static QString installCommandLine(const QString &apktoolName, const QString &frameworkApk);
};
