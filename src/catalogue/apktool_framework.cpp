/*
 * Finds apktool's framework file, reads its API level and release by running aapt's badging dump
 * on it, and tells whether it resolves to Debian's framework. buildNote combines these: it calls
 * file(), then level() and isDebians() on the path found. level yields an empty Level when aapt or
 * the file is missing or the dump has no package line, and the note then says "unknown".
 * installCommandLine only joins the tool's launch command with the quoted APK path.
 */
#include "catalogue/apktool_framework.h"

#include "catalogue/wrask_utils.h"
#include "process/process_run.h"
#include "process/task_utils.h"
#include "text/shell_word.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// isDebians compares canonical paths against this, so a link to it counts as Debian's framework
// too.
const char kDebianFramework[] = "/usr/share/android-framework-res/framework-res.apk";

QString tr(const char *text)
{
    return QCoreApplication::translate("QVApktoolFramework", text);
}

// Walks every name='value' pair in the line and returns the value of the first pair whose name
// equals `name` exactly, or null when none does. Example: in "package: name='x' versionCode='29'
// versionName='10.0.0'", versionCode gives "29".
QString quotedField(const QString &line, const QString &name)
{
    static const QRegularExpression any(QStringLiteral("(\\w+)='([^']*)'"));
    auto it = any.globalMatch(line);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1) == name)
            return m.captured(2);
    }
    return QString();
}
} // namespace

QString QVApktoolFramework::folder()
{
    // An empty XDG_DATA_HOME is treated like an unset one and falls back to the home folder.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.isEmpty())
        return QDir(data).filePath(QStringLiteral("apktool/framework"));
    return QDir::home().filePath(QStringLiteral(".local/share/apktool/framework"));
}

QString QVApktoolFramework::file()
{
    const QString path = QDir(folder()).filePath(QStringLiteral("1.apk"));
    // Null rather than empty when the file is absent, so callers can test isNull.
    return QFileInfo::exists(path) ? path : QString();
}

QVApktoolFramework::Level QVApktoolFramework::level(const QString &frameworkFile)
{
    const QString aapt = QVWraskUtils::toolPath(QVTool::Aapt);
    if (frameworkFile.isEmpty() || aapt.isNull())
        return {};
    // The framework's versionCode is what the note reports as its API level.
    const QString report = QVProcessRun::run(QVProcessCommand::tool(aapt, {QStringLiteral("dump"),
                                                                          QStringLiteral("badging"), frameworkFile}))
                               .outText();
    // Only the first "package: " line is read; a report without one yields an empty Level.
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1StringView("package: ")))
            return {quotedField(line, QStringLiteral("versionCode")), quotedField(line, QStringLiteral("versionName"))};
    }
    return {};
}

bool QVApktoolFramework::isDebians(const QString &frameworkFile)
{
    // canonicalFilePath is empty when the file does not exist, so without Debian's framework
    // nothing matches, not even an empty frameworkFile.
    const QString debian = QFileInfo(QString::fromLatin1(kDebianFramework)).canonicalFilePath();
    return !debian.isEmpty() && QFileInfo(frameworkFile).canonicalFilePath() == debian;
}

QString QVApktoolFramework::buildNote()
{
    const QString path = file();
    if (path.isNull())
        return tr("APK Desk: no framework in %1: apktool falls back on the one in its own jar, if it has one.\n")
            .arg(folder());
    const Level found = level(path);
    const QString api = found.apiLevel.isEmpty() ? tr("unknown") : found.apiLevel;
    const QString release = found.versionName.isEmpty() ? QString() : tr(" (Android %1)").arg(found.versionName);
    // The path is shown only in the second message, as %3; both messages share the API level and
    // the optional release.
    QString note = isDebians(path)
        ? tr("APK Desk: resources are linked against Debian's framework, API %1%2: the rebuilt APK says "
             "compileSdk %1 whatever the original said.")
              .arg(api, release)
        : tr("APK Desk: resources are linked against the framework you installed (%3), API %1%2: the rebuilt APK "
             "says compileSdk %1.")
              .arg(api, release, path);
    // The advice to install a newer framework is added only for Debian's.
    if (isDebians(path))
        note += tr(" Install a newer framework-res.apk (apktool's menu, Install framework…) for newer attributes.");
    return note + QLatin1Char('\n');
}

QString QVApktoolFramework::installCommandLine(const QString &apktoolName, const QString &frameworkApk)
{
    // Only the APK path is shell-quoted; the launch command goes in as it stands, followed by
    // apktool's `if` subcommand.
    return QVWraskUtils::toolCommandWithToolName(apktoolName) + QStringLiteral(" if ")
        + QVShellWord::quote(frameworkApk);
}
