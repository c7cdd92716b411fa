#pragma once

#include <QString>
#include <QStringList>

// How `apkdesk` was called, read from argv before any QApplication exists: --help and
// --version need no display, and after "--" every word is a path, never one of Qt's
// own options (-reverse, -platform …).
struct QVLaunchOptions
{
    enum class Action { Open, Help, Version };
    Action action = Action::Open;
    // How many leading words of argv Qt may read: the program and what comes before "--".
    int qtArgc = 0;
    // The words after "--", each a path.
    QStringList pathsAfterDashes;

    static QVLaunchOptions read(int argc, char *argv[]);
    static QString helpText();
    static QString versionText();

    // What remains of argv once Qt has taken its options (QCoreApplication::arguments()),
    // with pathsAfterDashes after it: the paths to open, or the reason the call is wrong.
    QStringList paths(const QStringList &remaining, QString *error) const;
};
