/*
 * Builds adb command lines as text for the host's shell, and reads what adb and the device print
 * back. Every outside word is quoted through word(). What runs inside `adb shell` is quoted once
 * for the device's shell, and then the whole is quoted again for the host's. The name checks let
 * callers refuse a serial, package or activity before it reaches a command, and parsePackages
 * applies the package check itself. keepingLines and shown rewrite device text so that a terminal
 * prints it without acting on it.
 */
#include "device/adb.h"

#include "catalogue/wrask_utils.h"
#include "text/shell_word.h"
#include "text/string_utils.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

QString word(const QString &text)
{
    return QVShellWord::quote(text);
}

// Device output keeps its line breaks and tabs; every other character a terminal acts on
// is written as \uXXXX.
QString keepingLines(const QString &value)
{
    QString shown;
    // Only a floor: each escaped character grows from one character to six.
    shown.reserve(value.size());
    for (QChar c : value) {
        if (c == u'\n' || c == u'\t')
            shown += c;
        else if (QVStringUtils::actsOnTerminal(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// The awk program that keeps the app's lines of `logcat -v threadtime` (date, time, pid,
// tid, level, tag: message). The package reaches it as a variable, compared as a plain
// string, never as a pattern.
const char kLogFilter[] =
    "BEGIN { pid = start }\n"
    "{\n"
    "  i = index($0, \"Start proc \")\n"
    "  if (i > 0) {\n"
    "    rest = substr($0, i + 11); c = index(rest, \":\")\n"
    "    if (c > 1 && substr(rest, c + 1, length(pkg) + 1) == pkg \"/\") pid = substr(rest, 1, c - 1)\n"
    "  }\n"
    "  if (pid != \"\" && $3 == pid) { print; fflush() }\n"
    "}\n";

} // namespace

QString QVAdb::program()
{
    // The adb the resource folder provides, found through the tool catalogue.
    return QVWraskUtils::toolPath(QVTool::Adb);
}

QString QVAdb::missingProgram()
{
    return QStringLiteral("adb is missing from the resource folder %1: install Debian's adb package "
                          "(sudo apt install adb), then start APK Desk again")
        .arg(QVWraskUtils::resourceFolder());
}

QString QVAdb::connectAdvice()
{
    return QStringLiteral(
        "No device. On the phone: Settings › About phone, tap Build number seven times; then "
        "Settings › System › Developer options › USB debugging on, connect the cable and allow "
        "this computer. Wireless (Android 11+): Developer options › Wireless debugging › Pair "
        "device with pairing code, then run adb pair HOST:PORT and adb connect HOST:PORT. "
        "An emulator shows up by itself.");
}

bool QVAdb::isPackageName(const QString &name)
{
    // For example "com.example.app" passes, while "1app", "com..app" and "com.app." fail. Names
    // longer than 255 characters fail as well.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)*$"));
    return name.size() <= 255 && re.match(name).hasMatch();
}

bool QVAdb::isActivityName(const QString &name)
{
    static const QRegularExpression re(
        QStringLiteral("^\\.?[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    // A leading dot is allowed, so ".MainActivity" passes. A '$' may appear anywhere a letter may,
    // as in "a.B$C". The length limit is 1024.
    return name.size() <= 1024 && re.match(name).hasMatch();
}

bool QVAdb::isSerial(const QString &serial)
{
    static const QRegularExpression re(QStringLiteral("^[!-~]+$"));
    // The character range '!' to '~' is printable ASCII without the space. A leading '-' is
    // refused so that the serial never reads as an option.
    return !serial.startsWith(u'-') && serial.size() <= 255 && re.match(serial).hasMatch();
}

QString QVAdb::devicesCommand()
{
    return word(program()) + QStringLiteral(" devices -l");
}

QString QVAdb::trackCommand()
{
    return word(program()) + QStringLiteral(" track-devices");
}

QString QVAdb::prefix(const QString &serial)
{
    // The start of every per-device command: the quoted program, -s, and the quoted serial.
    return word(program()) + QStringLiteral(" -s ") + word(serial);
}

QString QVAdb::propertiesCommand(const QString &serial)
{
    return prefix(serial) + QStringLiteral(" shell getprop");
}

QString QVAdb::installCommand(const QString &serial, const QStringList &apks)
{
    // One APK uses install -r, and two or more use install-multiple -r. An empty list also gets
    // install-multiple, with no file after it.
    QString line = prefix(serial) + (apks.size() == 1 ? QStringLiteral(" install -r") : QStringLiteral(" install-multiple -r"));
    for (const QString &apk : apks)
        line += QLatin1Char(' ') + word(apk);
    return line;
}

QString QVAdb::uninstallCommand(const QString &serial, const QString &package)
{
    return prefix(serial) + QStringLiteral(" uninstall ") + word(package);
}

QString QVAdb::launchCommand(const QString &serial, const QString &package, const QString &activity)
{
    // adb joins the words after "shell" for the device's shell: quoted once for it, and the
    // whole once more for ours.
    const QString component = package + QLatin1Char('/') + activity;
    // The component is quoted for the device's shell inside the am start line. That whole line is
    // then quoted as one word for the host's shell.
    return prefix(serial) + QStringLiteral(" shell ")
        + word(QStringLiteral("am start -n ") + word(component)
               + QStringLiteral(" -a android.intent.action.MAIN -c android.intent.category.LAUNCHER"));
}

QString QVAdb::logcatCommand(const QString &serial, const QString &package)
{
    // A two-line script. The first line picks mawk in its interactive mode when it exists, and
    // otherwise plain awk. It also takes the app's current pid as the first word of pidof's first
    // line, with errors dropped, so it is empty when the app is not running. The second line reads
    // logcat from its last line onward through the filter. In threadtime lines, $3 is the pid.
    // "Start proc " is 11 characters, so a line such as "Start proc 4321:com.example/u0a12" sets
    // the pid to 4321, and the filter prints the app's lines from then on.
    const QString adb = prefix(serial);
    // The pid it has now; later ones come from the log itself.
    // mawk reads a pipe in whole blocks unless told otherwise: lines would wait for the
    // next few kilobytes.
    return QStringLiteral("awk=awk; if command -v mawk >/dev/null; then awk='mawk -W interactive'; fi\nstart=$(") + adb + QStringLiteral(" shell ") + word(QStringLiteral("pidof ") + word(package))
        + QStringLiteral(" 2>/dev/null | awk 'NR == 1 { print $1 }')\n") + adb + QStringLiteral(" logcat -v threadtime -T 1 | $awk -v pkg=")
        + word(package) + QStringLiteral(" -v start=\"$start\" ") + word(QString::fromLatin1(kLogFilter));
}

QString QVAdb::packagesCommand(const QString &serial)
{
    // The -3 option limits the list to third-party packages.
    return prefix(serial) + QStringLiteral(" shell pm list packages -3 --show-versioncode");
}

QString QVAdb::pathCommand(const QString &serial, const QString &package)
{
    // `pm path` runs in the device's shell, so it is quoted twice like the launch command.
    return prefix(serial) + QStringLiteral(" shell ") + word(QStringLiteral("pm path ") + word(package));
}

QString QVAdb::pullCommand(const QString &serial, const QString &devicePath, const QString &hostPath)
{
    return prefix(serial) + QStringLiteral(" pull ") + word(devicePath) + QLatin1Char(' ') + word(hostPath);
}

QList<QPair<QString, QString>> QVAdb::parsePackages(const QString &text)
{
    QList<QPair<QString, QString>> packages;
    // For example "package:com.example versionCode:42" gives ("com.example", "42"). A line without
    // a version code gives an empty second value.
    static const QRegularExpression line(QStringLiteral("^package:(\\S+)(?:\\s+versionCode:(\\d+))?\\s*$"));
    for (const QString &raw : text.split(u'\n')) {
        const QRegularExpressionMatch m = line.match(raw.trimmed());
        if (m.hasMatch() && isPackageName(m.captured(1)))
            packages.append({m.captured(1), m.captured(2)});
    }
    // Sorting brings identical pairs together so unique can drop them. The same name with two
    // different version codes stays twice.
    std::sort(packages.begin(), packages.end());
    // A device with several users lists an app once for each.
    packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
    return packages;
}

QStringList QVAdb::parsePaths(const QString &text)
{
    QStringList paths;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (!line.startsWith(u"package:"))
            continue;
        // Eight characters are dropped, the length of "package:".
        const QString path = line.mid(8);
        // Kept only if absolute and ending in ".apk", with no "/../" or "/./" segment and no
        // character a terminal acts on. A path already taken is skipped.
        const bool plain = path.startsWith(u'/') && path.endsWith(u".apk") && !path.contains(u"/../")
            && !path.contains(u"/./") && std::none_of(path.begin(), path.end(), [](QChar c) {
                   return QVStringUtils::actsOnTerminal(c.unicode());
               });
        if (!plain || paths.contains(path))
            continue;
        // Each base.apk goes to the front. Given "split_config.arm64.apk" then "base.apk",
        // base.apk comes first.
        if (path.endsWith(u"/base.apk"))
            paths.prepend(path);
        else
            paths.append(path);
    }
    return paths;
}

QString QVAdb::safeFileName(const QString &devicePath)
{
    // The last path segment, which must start with a letter, digit or underscore. Up to 200
    // letters, digits, underscores or dots follow, then ".apk". "/data/app/x/base.apk" gives
    // "base.apk", while ".hidden.apk" or "-x.apk" give a null text.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.]{0,200}\\.apk$"));
    const QString name = devicePath.section(u'/', -1);
    return re.match(name).hasMatch() ? name : QString();
}

QString QVAdb::shown(const QString &value)
{
    return QVStringUtils::oneLine(value);
}

QString QVAdb::shownLines(const QString &text)
{
    return keepingLines(text);
}
