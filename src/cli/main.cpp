#include "cli/cli.h"

#include "catalogue/wrask_utils.h"

#include <QCoreApplication>

#include <functional>

namespace {

struct Subcommand
{
    const char *name;
    std::function<int(const QStringList &)> run;
    const char *help;
};

const QList<Subcommand> &subcommands()
{
    static const QList<Subcommand> list = {
        {"functions", Cli::functions,
         "functions\n"
         "    One line per function in table order: key, id, accepted types, output type, tool.\n"},
        {"target", Cli::target,
         "target KEY SOURCE\n"
         "    The target path the console derives for SOURCE (empty when SOURCE does not fit).\n"},
        {"command", Cli::command,
         "command KEY SOURCE [TARGET] [--apktool apktool|shakaapktool] [--echo]\n"
         "    The command line the console hands to the shell for SOURCE (and TARGET, else the\n"
         "    derived one). --echo prints it as the log shows it, without the resource folder.\n"},
        {"run", Cli::run,
         "run KEY SOURCE [TARGET] [--apktool apktool|shakaapktool]\n"
         "    Runs the function as the console does and writes what its log receives, as it\n"
         "    arrives: the markers, the command line, the tool's output. Exits with the tool's\n"
         "    status. Ctrl-C, SIGTERM, SIGHUP (the terminal closed) and a reader that went away\n"
         "    (`| head`) stop the tool and everything it started. Known failures in the output\n"
         "    are explained on stderr after the end marker.\n"},
        {"encode", Cli::encode,
         "encode [FILE]\n"
         "    Writes every UTF-16 unit of the UTF-8 text in FILE (else standard input) as a\n"
         "    \\uXXXX escape, with no line feed added.\n"},
        {"decode", Cli::decode,
         "decode [FILE]\n"
         "    Reads the escapes in FILE (else standard input) and writes the text they stand for\n"
         "    as UTF-8, with no line feed added; a lone surrogate is written as U+FFFD. Exits 1\n"
         "    with the reason when a backslash is followed by a double quote or ends the text.\n"},
        {"inspect", Cli::inspect,
         "inspect APK [--json] [--no-permission-notes] [--icon-out FILE]\n"
         "    The inspector's scan of APK: package, versions, SDKs, launchable activity, labels\n"
         "    per locale, icons per density and requested permissions with their catalogue notes.\n"
         "    --json prints one JSON object; --icon-out writes the bytes Save Icon would write\n"
         "    (a raster stand-in for an adaptive icon). Text output escapes a line feed as \\n\n"
         "    and a backslash as \\\\, as aapt does.\n"
         "    Exit status 1, with the reason on stderr, when there is no report or no icon.\n"},
        {"explain", Cli::explain,
         "explain [FILE] [--json]\n"
         "    Reads a tool's log from FILE (else standard input) and prints what went wrong and\n"
         "    what to do, one line per known failure found: the line it was found on, the cause,\n"
         "    the remedy. --json prints one JSON object. Exits 0 when something was found, 1\n"
         "    when nothing was.\n"},
    };
    return list;
}

int help()
{
    Cli::out() << "usage: apkdesk-cli [--resources DIR] SUBCOMMAND ...\n"
                  "       apkdesk-cli --version\n\n"
                  "Runs the tool catalogue and the Unicode converter of APK Desk from the command\n"
                  "line. The resource folder is the application's own unless --resources DIR names\n"
                  "another.\n\n"
                  "Subcommands:\n";
    for (const Subcommand &s : subcommands())
        Cli::out() << "  " << s.help;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(APKDESK_VERSION));
    QStringList args = app.arguments().mid(1);

    if (const qsizetype i = args.indexOf(QStringLiteral("--resources")); i >= 0) {
        if (i + 1 >= args.size())
            return Cli::usageError(QStringLiteral("--resources needs a folder"));
        QVWraskUtils::setResourceFolder(args.at(i + 1));
        args.remove(i, 2);
    }
    if (args.isEmpty())
        return Cli::usageError(QStringLiteral("missing subcommand (try --help)"));
    if (args.first() == u"--help" || args.first() == u"-h" || args.first() == u"help")
        return help();
    if (args.first() == u"--version") {
        Cli::out() << "apkdesk-cli " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }

    const QString name = args.takeFirst();
    for (const Subcommand &s : subcommands()) {
        if (name == QLatin1StringView(s.name)) {
            if (args.contains(QStringLiteral("--help"))) {
                Cli::out() << "usage: apkdesk-cli " << s.help;
                return 0;
            }
            const int rc = s.run(args);
            Cli::out().flush();
            return rc;
        }
    }
    return Cli::usageError(QStringLiteral("unknown subcommand %1 (try --help)").arg(name));
}
