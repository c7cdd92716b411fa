/*
 * Scans argv by hand before any QApplication exists, so that help and version can answer without a
 * display. It also cuts argv at "--", so that Qt never reads the words after it. Later, paths()
 * runs QCommandLineParser over what Qt left and appends the words that came after "--".
 */
#include "shell/launch_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

QVLaunchOptions QVLaunchOptions::read(int argc, char *argv[])
{
    QVLaunchOptions options;
    // With no "--", Qt may read every word.
    options.qtArgc = argc;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView word(argv[i]);
        if (word == "--") {
            // For "apkdesk -reverse -- -x.apk", i is 2: Qt reads "apkdesk -reverse" and
            // pathsAfterDashes is ["-x.apk"].
            options.qtArgc = i;
            for (int j = i + 1; j < argc; ++j)
                options.pathsAfterDashes << QString::fromLocal8Bit(argv[j]);
            break;
        }
        // The first help or version word wins, so "-v -h" gives Version; the loop still goes on to
        // find "--".
        if (options.action != Action::Open)
            continue;
        if (word == "--help" || word == "-h" || word == "-?" || word == "--help-all")
            options.action = Action::Help;
        else if (word == "--version" || word == "-v")
            options.action = Action::Version;
    }
    return options;
}

QString QVLaunchOptions::helpText()
{
    return QStringLiteral("Usage: apkdesk [options] [path]\n"
                          "Takes Android application packages apart and puts them back together.\n\n"
                          "Options:\n"
                          "  -h, --help     Displays help on commandline options.\n"
                          "  -v, --version  Displays version information.\n"
                          "  --             Every word after it is a path, even one that starts with \"-\".\n\n"
                          "Arguments:\n"
                          "  path           An APK (.apk, .apks, .xapk) to inspect, or a file or folder for the\n"
                          "                 tool console.\n");
}

QString QVLaunchOptions::versionText()
{
    return QStringLiteral("APK Desk %1\n").arg(QCoreApplication::applicationVersion());
}

QStringList QVLaunchOptions::paths(const QStringList &remaining, QString *error) const
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    // An unknown option fails the parse; error must be non-null, and it is written only on
    // failure.
    if (!parser.parse(remaining)) {
        *error = parser.errorText();
        return {};
    }
    const QStringList paths = parser.positionalArguments() + pathsAfterDashes;
    // Too many paths sets the error but still returns the list, so callers check the error first;
    // "a.apk b.apk" gives "one path at most, not 2".
    if (paths.size() > 1)
        *error = QStringLiteral("one path at most, not %1").arg(paths.size());
    return paths;
}
