#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Command lines for the resource folder's adb, and readers of what the device answers.
// What comes from a device (serials, package names, paths, models) is data: names are
// checked against the platform's own rules before they reach any command line, every
// word is quoted for the host's shell, and what `adb shell` hands to the device's shell
// is quoted again for that one.
class QVAdb
{
public:
    // The adb of the resource folder; null when it is missing.
    static QString program();
    // Why no device action can work without adb, naming where it was looked for.
    static QString missingProgram();
    // How to connect a device, for the strip and the command line when there is none.
    static QString connectAdvice();

    // Package names as the platform accepts them: dot-separated Java identifiers of ASCII
    // letters, digits and underscores, each starting with a letter.
    static bool isPackageName(const QString &name);
    // An activity class: a Java class name (with '$' for nested classes), or one starting
    // with '.' relative to the package.
    static bool isActivityName(const QString &name);
    // A serial as the adb server reports it: printable ASCII, no blank, not an option.
    static bool isSerial(const QString &serial);

    // `adb devices -l`, `adb track-devices`: no device chosen.
    static QString devicesCommand();
    static QString trackCommand();
    // Every command below addresses one device: `adb -s SERIAL …`.
    static QString propertiesCommand(const QString &serial);
    // `install -r APK` for one file, `install-multiple -r BASE SPLITS…` for several.
    // Paths must be absolute, so that none reads as an option.
    static QString installCommand(const QString &serial, const QStringList &apks);
    static QString uninstallCommand(const QString &serial, const QString &package);
    static QString launchCommand(const QString &serial, const QString &package, const QString &activity);
    // The app's log lines only: the whole log is read and filtered on this side by the
    // app's process id, which follows the app through restarts ("Start proc PID:PACKAGE/").
    // Starts at the current end of the log.
    static QString logcatCommand(const QString &serial, const QString &package);
    // Third-party packages with their version codes.
    static QString packagesCommand(const QString &serial);
    static QString pathCommand(const QString &serial, const QString &package);
    static QString pullCommand(const QString &serial, const QString &devicePath, const QString &hostPath);

    // `pm list packages --show-versioncode`: (name, version code) pairs, sorted by name;
    // a name that is no package name is left out.
    static QList<QPair<QString, QString>> parsePackages(const QString &text);
    // `pm path`: the APK paths, base first; paths that are not plain absolute .apk paths
    // are left out.
    static QStringList parsePaths(const QString &text);
    // A device-side file name fit to be a local file name as it is, else a null text.
    static QString safeFileName(const QString &devicePath);

    // A value from a device as one line a terminal shows and does not act on: a line feed
    // as "\n", a backslash as "\\", other controls and bidirectional overrides as \uXXXX.
    static QString shown(const QString &value);
    // Several lines (a device's log): line feeds and tabs stay, the rest as in shown().
    static QString shownLines(const QString &text);

private:
    static QString prefix(const QString &serial);
};
