#include "cli/cli.h"

#include "catalogue/app_config.h"
#include "catalogue/command.h"
#include "catalogue/console_session.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"

#include <QDir>

namespace Cli {

namespace {

QString typeList(const QVTypeList &list)
{
    if (!list)
        return QStringLiteral("(none)");
    QStringList shown;
    for (const QString &t : *list)
        shown << (t.isEmpty() ? QStringLiteral("(no file)") : t);
    return shown.join(QLatin1Char(','));
}

// Relative to the working folder; the text is otherwise kept as typed (a trailing "/" too).
QString absolutePath(const QString &path)
{
    return path.isEmpty() || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

} // namespace

// Prepares a session as the console would after the user picked KEY, typed SOURCE and,
// when one is given, TARGET.
int prepareSession(const QStringList &args, const QStringList &flagOptions, int maxPositional,
                   QVConsoleSession &session, Args &parsed)
{
    parsed = parse(args, {QStringLiteral("--apktool"), QStringLiteral("--aapt")}, flagOptions);
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (parsed.positional.size() < 2)
        return usageError(QStringLiteral("missing argument: KEY and SOURCE are needed"));
    if (parsed.positional.size() > maxPositional)
        return usageError(QStringLiteral("too many arguments"));
    const QString apktool = parsed.values.value(QStringLiteral("--apktool"));
    if (!apktool.isEmpty() && !QVConsoleSession::apktools().contains(apktool))
        return usageError(QStringLiteral("--apktool takes apktool or shakaapktool, not %1").arg(apktool));
    // Which aapt a build uses; the command line stays the same, the launcher reads it.
    const QString aapt = parsed.values.value(QStringLiteral("--aapt"));
    if (parsed.values.contains(QStringLiteral("--aapt")) && aapt != u"1" && aapt != u"2")
        return usageError(QStringLiteral("--aapt takes 1 or 2, not %1").arg(aapt));

    if (!apktool.isEmpty()) {
        QVConsoleSession::switchApktool(apktool);
        // Where the choice is made: as provisioned, it changes nothing.
        if (const QString same = QVConsoleSession::apktoolChoiceNote(); !same.isNull())
            err() << "apkdesk-cli: note: " << same << '\n';
    }
    if (!aapt.isEmpty())
        QVAppConfig::setAaptVersion(aapt.toInt());
    const QString key = parsed.positional.at(0);
    if (!session.switchFunction(key))
        return usageError(QStringLiteral("unknown function key %1").arg(key));
    // Absolute, so that a relative "-x.apk" cannot read as a tool's option.
    session.setSourcePath(absolutePath(parsed.positional.at(1)));
    if (parsed.positional.size() >= 3)
        session.setTargetPath(absolutePath(parsed.positional.at(2)));
    return 0;
}

int functions(const QStringList &args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("functions takes no arguments"));
    for (const QString &key : QVWraskUtils::functionKeys()) {
        const auto func = QVWraskUtils::radioFuncWithKey(key);
        out() << key << '\t' << func->funcID() << '\t' << typeList(func->funcInType()) << '\t'
              << typeList(func->funcOutType()) << '\t' << func->funcCmd()->toolName() << '\n';
    }
    return 0;
}

int target(const QStringList &args)
{
    QVConsoleSession session;
    Args parsed;
    if (args.size() > (args.contains(QStringLiteral("--")) ? 3 : 2))
        return usageError(QStringLiteral("target takes KEY and SOURCE"));
    if (const int rc = prepareSession(args, {}, 2, session, parsed))
        return rc;
    out() << session.qvCmd()->outPath() << '\n';
    return 0;
}

int command(const QStringList &args)
{
    QVConsoleSession session;
    Args parsed;
    if (const int rc = prepareSession(args, {QStringLiteral("--echo")}, 3, session, parsed))
        return rc;
    if (refuseChainFunction(session))
        return 2;
    out() << (parsed.flags.contains(QStringLiteral("--echo")) ? session.echoedCommandLine() : session.commandLine())
          << '\n';
    return 0;
}

} // namespace Cli
