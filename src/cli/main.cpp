/*
 * Entry point of the command-line tool. It rejects any argument that is not valid UTF-8, then
 * takes out the global --resources and --no-jvm-tuning options, and dispatches the first remaining
 * word to an entry of the static subcommand table. The same table supplies the full help and each
 * subcommand's own usage. The tool catalogue is set up and the Java archives are prepared only for
 * entries that use the catalogue, and only before the entry's run. Every dispatched run is
 * followed by QVTaskUtils::quit, and every exit status passes through Cli::finished or
 * Cli::usageError.
 */
#include "cli/cli.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "process/task_utils.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <functional>

namespace {

// One row of the dispatch table: a name matched exactly against the first non-option word, the
// function that does the work, and the text shown by help.
struct Subcommand
{
    // Compared through QLatin1StringView, so it must stay plain ASCII.
    const char *name;
    // Receives the arguments after the subcommand name, including any "--" and what follows it.
    // The returned int becomes the process exit status through Cli::finished.
    std::function<int(const QStringList &)> run;
    // Starts with the usage line and ends with a line feed. It is printed after two spaces in the
    // full help, or after "usage: apkdesk-cli " for a subcommand's --help, so continuation lines
    // carry their own indentation.
    const char *help;
    // Whether the subcommand works with the tool catalogue (the converter and the log
    // explainer do not, and so never set it up).
    bool catalogue = true;
};

// The table is a function-local static, built once on first use with thread-safe initialisation.
// Both help and main walk it, so its order is both the order of the help text and the order of
// lookup.
const QList<Subcommand> &subcommands()
{
    // Entries without a fourth initializer keep catalogue true. The seven marked false are encode,
    // decode, explain, files, dex, resources and xml, and for them main never calls
    // QVCatalogueSetup::run or prepareArchives.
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
         "run KEY SOURCE [TARGET] [--apktool apktool|shakaapktool] [--aapt 1|2] [--code-only] [--replace]\n"
         "    Runs the function as the console does and writes what its log receives, as it\n"
         "    arrives: the markers, the command line, the tool's output. Exits with the tool's\n"
         "    status. Ctrl-C, SIGTERM, SIGHUP (the terminal closed) and a reader that went away\n"
         "    (`| head`) stop the tool and everything it started. Known failures in the output\n"
         "    are explained on stderr after the end marker. Exits 2 with the reason,\n"
         "    running nothing, when a tool file or the resource folder is missing, when SOURCE\n"
         "    is missing or does not fit the function, and when TARGET exists and --replace\n"
         "    is not given (the message says what would be lost). A build (func2) links\n"
         "    resources with aapt2 unless --aapt 1 asks for the old aapt. A decode (func1)\n"
         "    with --code-only, or of an APK without a resource table of its own, decodes the\n"
         "    code only and keeps the resources as they are (apktool -r).\n"},
        {"finish", Cli::finish,
         "finish SOURCE [TARGET] [--ks KEYSTORE --ks-key-alias ALIAS] [--ks-pass env:VAR|file:PATH|stdin]\n"
         "       [--key-pass env:VAR|file:PATH|stdin] [--v4] [--page-size 4|16] [--replace]\n"
         "    Finish APK: align (stored members on 4 bytes, stored native libraries on 16 KB\n"
         "    pages, or 4 KB with --page-size 4), apksigner sign with the test key (or the keystore's key),\n"
         "    apksigner verify -v --print-certs; the log on standard output. TARGET defaults to\n"
         "    SOURCE with -F before .apk. Passwords come from the environment, a file's first line\n"
         "    or standard input (the default with --ks), never from the command line. Exit 0 only\n"
         "    when the verified APK is written; else the known causes and one line on stderr and\n"
         "    no TARGET written. An existing TARGET is replaced only with --replace, as by run.\n"},
        {"keygen", Cli::keygen,
         "keygen KEYSTORE --alias ALIAS --dname \"CN=...\" [--validity-years N] [--ks-pass env:VAR|file:PATH|stdin]\n"
         "    Makes a new PKCS#12 keystore with one RSA key pair (keytool), valid for N years\n"
         "    (25 unless given). The password is read like finish's; KEYSTORE must not exist\n"
         "    and is never replaced: of two keygens racing for one path, one fails.\n"},
        {"encode", Cli::encode,
         "encode [FILE]\n"
         "    Writes every UTF-16 unit of the UTF-8 text in FILE (else standard input) as a\n"
         "    \\uXXXX escape, with no line feed added.\n", false},
        {"decode", Cli::decode,
         "decode [FILE]\n"
         "    Reads the escapes in FILE (else standard input) and writes the text they stand for\n"
         "    as UTF-8, with no line feed added; a lone surrogate is written as U+FFFD. Exits 1\n"
         "    with the reason when a backslash is followed by a double quote or ends the text.\n", false},
        {"inspect", Cli::inspect,
         "inspect APK [--json] [--no-permission-notes] [--icon-out FILE]\n"
         "  inspect PATH... [--jobs N] --json [--no-permission-notes]\n"
         "    [--verify-with apksigner] [--min-sdk N] [--max-sdk N] (either form)\n"
         "    The inspector's scan of APK (or .apks, .xapk, .apkm bundle): package, versions,\n"
         "    SDKs with release names, launchable activity, labels per locale, icons per density,\n"
         "    requested permissions with their catalogue notes, file size and SHA-256, signature,\n"
         "    dex files, ABIs and native libraries, manifest flags and a bundle's splits.\n"
         "    Several files or folders (searched for APKs and bundles) give one JSON object per\n"
         "    line in input order, N at a time; a file that fails gives {\"file\", \"error\"}.\n"
         "    --json prints one JSON object; --icon-out writes the bytes Save Icon would write\n"
         "    (a raster stand-in for an adaptive icon, or a PNG drawn from its vectors when it has\n"
         "    no raster). Text output escapes a line feed as \\n\n"
         "    and a backslash as \\\\, as aapt does, and other control characters and\n"
         "    bidirectional overrides as \\uXXXX.\n"
         "    Signatures (v1 to v4, v3.1, key rotation) are verified in-process for the APK's\n"
         "    minSdkVersion up (--min-sdk/--max-sdk override the range); --verify-with apksigner\n"
         "    runs apksigner as well and reports any disagreement as a signature error.\n"
         "    Exit status 1, with the reason on stderr, when there is no report or no icon, or\n"
         "    when any file of several failed.\n"
         "    --badging-tool native|aapt: who reads the badging values. JSON and several files\n"
         "    read them in-process (aapt only for an APK the readers refuse); text runs the\n"
         "    catalogue's badging command. Components, with what exports and guards them, and\n"
         "    the manifest flags are always read in-process.\n"},
        {"explain", Cli::explain,
         "explain [FILE] [--json]\n"
         "    Reads a tool's log from FILE (else standard input) and prints what went wrong and\n"
         "    what to do, one line per known failure found: the line it was found on, the cause,\n"
         "    the remedy. --json prints one JSON object. Exits 0 when something was found, 1\n"
         "    when nothing was.\n", false},
        {"diff", Cli::diff,
         "diff OLD NEW [--json]\n"
         "    What changed between two APKs (or the base APKs of two bundles), most important\n"
         "    first: signers (whether NEW installs over OLD), identity, permissions with their\n"
         "    protection level, components, manifest flags, dex files with their class, method\n"
         "    and field counts, ABIs and native libraries, every member by CRC, size and bytes,\n"
         "    and a bundle's splits. --json prints one JSON object. Exit 0 when the two are\n"
         "    identical in content (member order aside), 1 when they differ, 2 on error.\n"},
        {"files", Cli::files,
         "files APK [--json]\n"
         "    Every member of the APK (or bundle) with its stored and uncompressed size and an\n"
         "    estimated download size (the member deflated as tightly as zlib's highest level, as a store's\n"
         "    compressed transfer would send it), and each folder with what lies under it.\n", false},
        {"dex", Cli::dex,
         "dex APK [--packages] [--mapping FILE] [--json]\n"
         "    The APK's dex files (in a bundle, each APK's): format version, classes, methods defined and\n"
         "    referenced (the 65,536 limit is on the referenced ones, per file), fields, strings.\n"
         "    --packages adds each package with its classes and methods, subpackages included;\n"
         "    --mapping reads an R8 or ProGuard mapping.txt and counts classes by original name.\n", false},
        {"resources", Cli::resources,
         "resources APK [TYPE] [--config C] [--json]\n"
         "    The resource table: every resource (of TYPE only, when given) with the value in each\n"
         "    configuration that defines it (only configuration C, \"default\" for the one without\n"
         "    qualifiers, when given); references by name, styles, arrays and plurals with their\n"
         "    items.\n", false},
        {"xml", Cli::xml,
         "xml APK MEMBER\n"
         "    Any binary XML member (AndroidManifest.xml, a layout, a drawable) as indented XML\n"
         "    text, references resolved to names (@string/app_name, @android:color/white).\n", false},
        {"devices", Cli::devices,
         "devices [--json]\n"
         "    The connected devices and emulators (adb): serial, state, model, Android release.\n"
         "    With none, how to connect one goes to stderr. The device commands below take\n"
         "    --serial SERIAL (or -s) when more than one is connected.\n"},
        {"install", Cli::install,
         "install FILE [--serial SERIAL] [--uninstall-first]\n"
         "    Installs an APK (adb install -r) or a bundle's base with the splits that fit the\n"
         "    device's ABI, density and languages (adb install-multiple -r), streaming the log.\n"
         "    Install failures are explained on stderr. --uninstall-first removes the installed\n"
         "    app first, with its data: needed when it is signed with another key.\n"},
        {"uninstall", Cli::uninstall,
         "uninstall PACKAGE|APK [--serial SERIAL]\n"
         "    Removes the app (named, or read from the APK) and its data from the device.\n"},
        {"launch", Cli::launch,
         "launch APK|PACKAGE [--activity NAME] [--serial SERIAL]\n"
         "    Starts the APK's launchable activity (from its badging report) on the device.\n"},
        {"logcat", Cli::logcat,
         "logcat PACKAGE|APK [--serial SERIAL]\n"
         "    Follows the device's log, keeping the app's own lines only (by its process id,\n"
         "    through restarts), until Ctrl-C or the device goes.\n"},
        {"pull", Cli::pull,
         "pull PACKAGE [FOLDER] [--serial SERIAL]\n"
         "  pull --list [--serial SERIAL]\n"
         "    Copies an installed app's APKs into FOLDER (the working folder unless given):\n"
         "    PACKAGE.apk, or PACKAGE.apks holding base and splits; an existing file is never\n"
         "    replaced. --list prints the device's third-party packages and version codes.\n"},
    };
    // The reference stays valid until static destruction, which is why main's use of it ends
    // before it returns.
    return list;
}

// Writes the general usage text and then every entry's help in table order. It returns 0 so that
// main can pass the result through Cli::finished like any subcommand's status.
int help()
{
    Cli::out() << "usage: apkdesk-cli [--resources DIR] [--no-jvm-tuning] SUBCOMMAND ...\n"
                  "       apkdesk-cli --version\n\n"
                  "Runs the tool catalogue and the Unicode converter of APK Desk from the command\n"
                  "line. The resource folder is the application's own unless --resources DIR names\n"
                  "another. Relative paths are taken from the working folder; \"--\" ends the options.\n"
                  "A failed write to standard output is an error (exit status 1 or the tool's).\n"
                  "--no-jvm-tuning (or APKDESK_JVM_TUNING=0) runs the Java tools with plain `java`:\n"
                  "no class-data-sharing archive, no options of ours.\n\n"
                  "Subcommands:\n";
    // Only the first line of each help text receives the two-space indent added here.
    for (const Subcommand &s : subcommands())
        Cli::out() << "  " << s.help;
    return 0;
}

// Qt shows bytes that are not UTF-8 as U+FFFD: a file name would reach the tools changed.
QString undecodableArgument(int argc, char *argv[])
{
    // Starts at 1, so the program name in argv[0] is never checked.
    for (int i = 1; i < argc; ++i) {
        // A new decoder for each argument keeps an error in one argument from carrying into the
        // next. Being stateless, it also reports a multi-byte sequence cut off at the end of an
        // argument as an error instead of holding it back.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoded text has U+FFFD in place of the bad bytes, and that is what the error
        // message shows.
        const QString text = decoder.decode(QByteArrayView(argv[i]));
        // The first argument that fails is returned; later ones are not examined.
        if (decoder.hasError())
            return text;
    }
    // A null string means every argument decoded. main tests isNull rather than isEmpty, so an
    // empty but valid argument is never mistaken for a failure.
    return QString();
}

} // namespace

// Arguments are handled in a fixed order: encoding check, global options, --help/--version, then
// subcommand lookup. A global option therefore counts even when it is written after the subcommand
// name, as long as it comes before "--".
int main(int argc, char *argv[])
{
    // The application object must exist before app.arguments() is read and before any Qt machinery
    // the subcommands rely on.
    QCoreApplication app(argc, argv);
    // APKDESK_VERSION must be defined as a macro at compile time. --version prints this value.
    QCoreApplication::setApplicationVersion(QStringLiteral(APKDESK_VERSION));
    // Runs before any option is read, so even --help fails when some argument is not valid UTF-8.
    if (const QString bad = undecodableArgument(argc, argv); !bad.isNull())
        return Cli::usageError(QStringLiteral("the argument %1 is not valid UTF-8 (U+FFFD stands in place of its "
                                              "bytes); rename the file")
                                   .arg(bad));
    // Drops the program name, leaving the options and the subcommand with its arguments.
    QStringList args = app.arguments().mid(1);

    // Options after "--" are the subcommand's arguments.
    const qsizetype optionsEnd = args.indexOf(QStringLiteral("--"));
    // Only the first --resources is taken, and only when it comes before "--". For example, "run
    // KEY SRC --resources D" sets folder D and leaves "run KEY SRC", while "run -- --resources D"
    // passes both words to run untouched.
    if (const qsizetype i = args.indexOf(QStringLiteral("--resources")); i >= 0 && (optionsEnd < 0 || i < optionsEnd)) {
        // A missing value, or an empty one such as --resources "", is a usage error rather than a
        // silent fallback to the application's folder.
        if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
            return Cli::usageError(QStringLiteral("--resources needs a folder"));
        QVWraskUtils::setResourceFolder(args.at(i + 1));
        // Removes both the option and its value, so the subcommand never sees them.
        args.remove(i, 2);
    }
    // The position of "--" is looked up again because removing --resources may have shifted it by
    // two, which would leave optionsEnd stale.
    if (const qsizetype i = args.indexOf(QStringLiteral("--no-jvm-tuning"));
        i >= 0 && (args.indexOf(QStringLiteral("--")) < 0 || i < args.indexOf(QStringLiteral("--")))) {
        QVToolEnvironment::setJvmTuning(false);
        // Removes just the flag, which takes no value.
        args.remove(i);
    }
    // Reached also when the only arguments were the global options just removed.
    if (args.isEmpty())
        return Cli::usageError(QStringLiteral("missing subcommand (try --help)"));
    // Help words are recognised only in first position. Later, --help is handled per subcommand
    // below.
    if (args.first() == u"--help" || args.first() == u"-h" || args.first() == u"help")
        return Cli::finished(help());
    // Also accepted only as the first word, and it prints without setting up the catalogue.
    if (args.first() == u"--version") {
        Cli::out() << "apkdesk-cli " << QCoreApplication::applicationVersion() << '\n';
        return Cli::finished(0);
    }

    // A first word that is not a subcommand, such as an unknown option, matches no entry and ends
    // at the unknown-subcommand error.
    const QString name = args.takeFirst();
    for (const Subcommand &s : subcommands()) {
        if (name == QLatin1StringView(s.name)) {
            // When there is no "--", indexOf gives -1 and mid(0, -1) yields the whole list. So
            // "run KEY --help" prints run's usage, while "run KEY -- --help" passes --help to run.
            if (args.mid(0, args.indexOf(QStringLiteral("--"))).contains(QStringLiteral("--help"))) {
                Cli::out() << "usage: apkdesk-cli " << s.help;
                return Cli::finished(0);
            }
            // Setup happens only once a known subcommand is about to run, so help, version and
            // usage errors never touch the catalogue.
            if (s.catalogue) {
                QVCatalogueSetup::run();
                // Reading APKs starts no JVM: the archives' check is left to runs that may.
                const bool readsOnly = (name == u"inspect" && !args.contains(QStringLiteral("--verify-with")))
                    || name == u"diff";
                if (!readsOnly)
                    QVToolEnvironment::prepareArchives();
            }
            // The subcommand parses its own options and reports its own usage errors.
            const int rc = s.run(args);
            // No tool left running, no run's thread left behind, before statics go.
            QVTaskUtils::quit();
            // Cli::finished turns the run's status into the process exit status.
            return Cli::finished(rc);
        }
    }
    // Reached only when no table entry matched the name. The name is echoed so a typo is visible.
    return Cli::usageError(QStringLiteral("unknown subcommand %1 (try --help)").arg(name));
}
