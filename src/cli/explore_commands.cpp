// `apkdesk-cli files`, `dex`, `resources` and `xml`: what an APK is made of, read
// in-process, as text or one JSON object. Exit 0, 1 when the APK cannot be read, 2 for a
// wrong call, as inspect does.
#include "cli/cli.h"

#include "apk/obfuscation_map.h"
#include "inspector/apk_explore.h"
#include "text/string_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace Cli {

namespace {

// Shared by files and dex, which both take it as a flag without a value (parse's third list), not
// as an option with a value (its second list).
const QString kJson = QStringLiteral("--json");

// The one APK a command takes, or a usage error's status in *status.
bool oneApk(const Args &parsed, const QString &command, QString *apk, int *status)
{
    // A parse error is reported first, so its message wins over the count check below.
    if (!parsed.error.isEmpty()) {
        *status = usageError(parsed.error);
        return false;
    }
    // Exactly one positional: none and two both end as a usage error naming the command, e.g.
    // "files takes one APK".
    if (parsed.positional.size() != 1) {
        *status = usageError(QStringLiteral("%1 takes one APK").arg(command));
        return false;
    }
    const QFileInfo info(parsed.positional.constFirst());
    // A missing path and one that exists but is no regular file, such as a folder, get different
    // wordings. Both go through error, not usageError: the call was well formed, and the file is
    // what fails.
    if (!info.isFile()) {
        *status = error(QStringLiteral("%1: %2").arg(QVStringUtils::oneLine(parsed.positional.constFirst()),
                                                    info.exists() ? QStringLiteral("not a file")
                                                                  : QStringLiteral("no such file")));
        return false;
    }
    *apk = info.absoluteFilePath();
    return true;
}

// Right-aligns n in a field at least width wide. rightJustified does not cut a longer number, so
// 12345678901 in a width of 10 takes 11 characters and pushes the rest of its row one place right.
QString column(quint64 n, int width)
{
    return QString::number(n).rightJustified(width);
}

} // namespace

// With --json, prints the whole Files result as indented JSON. Otherwise it prints a table whose
// first row holds the totals, followed by one row per folder and one per member.
int files(const QStringList &args)
{
    const Args parsed = parse(args, {}, {kJson});
    QString apk;
    int status = 0;
    if (!oneApk(parsed, QStringLiteral("files"), &apk, &status))
        return status;
    const QVApkExplore::Files files = QVApkExplore::files(apk);
    // A non-null error means the archive could not be listed; nothing reaches standard output
    // then.
    if (!files.error.isNull())
        return error(QVStringUtils::oneLine(files.error));
    if (parsed.flags.contains(kJson)) {
        out() << QJsonDocument(QVApkExplore::toJson(files)).toJson(QJsonDocument::Indented);
        // The status comes from flushOut, so a write that fails, for example into a closed pipe,
        // ends with 1 even after every line was queued.
        return flushOut() ? 0 : 1;
    }
    // Folders first, each with what lies under it, then the members; names as text only.
    out() << "    stored      size  download  name (download: deflated as tightly as zlib's highest level)\n";
    // Three 10-wide number columns, two spaces, then the name: stored 1024, size 4096 and download
    // 900 give "      1024      4096       900  name".
    const auto line = [](quint64 stored, quint64 size, quint64 download, const QString &name) {
        out() << column(stored, 10) << column(size, 10) << column(download, 10) << "  "
              << QVStringUtils::oneLine(name) << '\n';
    };
    line(files.stored, files.size, files.download, QStringLiteral("(all)"));
    for (const QVApkExplore::Folder &f : files.folders)
        line(f.stored, f.size, f.download, f.name);
    for (const QVApkExplore::Member &m : files.members)
        line(m.stored, m.size, m.download, m.name);
    return flushOut() ? 0 : 1;
}

int dex(const QStringList &args)
{
    // Local names, since only dex takes these options.
    const QString kPackages = QStringLiteral("--packages");
    const QString kMapping = QStringLiteral("--mapping");
    const Args parsed = parse(args, {kMapping}, {kJson, kPackages});
    QString apk;
    int status = 0;
    if (!oneApk(parsed, QStringLiteral("dex"), &apk, &status))
        return status;
    QVObfuscationMap map;
    if (parsed.values.contains(kMapping)) {
        const QString path = parsed.values.value(kMapping);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return error(QStringLiteral("%1: %2").arg(QVStringUtils::oneLine(path), file.errorString()));
        // A file over kMaxSize fails without being read; otherwise at most kMaxSize + 1 bytes
        // reach parse. The message is map.error() when it has one and "too large" otherwise, which
        // is what the size check gives, since parse is not called then.
        if (file.size() > QVObfuscationMap::kMaxSize || !map.parse(file.read(QVObfuscationMap::kMaxSize + 1)))
            return error(QStringLiteral("%1: %2").arg(QVStringUtils::oneLine(path),
                                                     map.error().isEmpty() ? QStringLiteral("too large") : map.error()));
    }
    // An empty map goes in as nullptr, so a mapping file that holds nothing is treated like no
    // --mapping at all.
    QVApkExplore::Dex dex = QVApkExplore::dex(apk, map.isEmpty() ? nullptr : &map);
    if (!dex.error.isNull())
        return error(QVStringUtils::oneLine(dex.error));
    if (!parsed.flags.contains(kPackages))
        dex.packages.clear();
    if (parsed.flags.contains(kJson)) {
        out() << QJsonDocument(QVApkExplore::toJson(dex)).toJson(QJsonDocument::Indented);
        return flushOut() ? 0 : 1;
    }
    // An APK without dex members still succeeds, with this line in place of the list.
    if (dex.files.isEmpty())
        out() << "no dex files\n";
    for (const QVApkExplore::DexFile &f : dex.files)
        out() << f.member << ": version " << f.version << ", " << f.classes << " classes, " << f.definedMethods
              << " methods defined, " << f.referencedMethods << " referenced (of 65536), " << f.fields
              << " fields referenced, " << f.strings << " strings\n";
    // Shown only when a non-empty map was passed to dex.
    if (!map.isEmpty())
        out() << dex.renamedClasses << " classes under their original names from the mapping file\n";
    // Widths 8, 9 and 12 line the numbers up under the header's words; an empty package name
    // stands for the default package.
    if (!dex.packages.isEmpty()) {
        out() << " classes  defined  referenced  package (methods; subpackages included)\n";
        for (const QVApkExplore::Package &p : dex.packages)
            out() << column(quint64(p.classes), 8) << column(quint64(p.definedMethods), 9)
                  << column(quint64(p.referencedMethods), 12) << "  "
                  << (p.name.isEmpty() ? QStringLiteral("(default package)") : QVStringUtils::oneLine(p.name)) << '\n';
    }
    return flushOut() ? 0 : 1;
}

// Lists the resource table, narrowed to one type by an optional second positional and to one
// configuration by --config.
int resources(const QStringList &args)
{
    const QString kConfig = QStringLiteral("--config");
    const Args parsed = parse(args, {kConfig}, {kJson});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (parsed.positional.isEmpty() || parsed.positional.size() > 2)
        return usageError(QStringLiteral("resources takes an APK and a type at most"));
    // oneApk insists on exactly one positional, so it gets a copy holding only the APK; the type
    // stays in parsed.positional.
    Args one = parsed;
    one.positional = parsed.positional.mid(0, 1);
    QString apk;
    int status = 0;
    if (!oneApk(one, QStringLiteral("resources"), &apk, &status))
        return status;
    // "default" names the configuration without qualifiers, as "" would.
    QString config = parsed.values.value(kConfig);
    if (config == u"default")
        config = QStringLiteral("");
    // Without a type, value(1) is a null QString, and without --config so is config, while
    // "default" became an empty but non-null string above. This lets resources() tell "no
    // --config" from the configuration without qualifiers.
    const QVApkExplore::Resources table = QVApkExplore::resources(apk, parsed.positional.value(1), config);
    if (!table.error.isNull())
        return error(QVStringUtils::oneLine(table.error));
    if (parsed.flags.contains(kJson)) {
        out() << QJsonDocument(QVApkExplore::toJson(table)).toJson(QJsonDocument::Indented);
        return flushOut() ? 0 : 1;
    }
    out() << "package " << QVStringUtils::oneLine(table.package) << '\n';
    for (const QVApkExplore::Resource &r : table.resources) {
        // The id in hex padded with zeros to eight digits, e.g. 0x7f010000.
        out() << QStringLiteral("0x%1 ").arg(r.id, 8, 16, QLatin1Char('0')) << QVStringUtils::oneLine(r.type) << '/'
              << QVStringUtils::oneLine(r.name) << '\n';
        for (const QVApkExplore::Value &v : r.values) {
            // Each value sits four spaces deep with its configuration in parentheses; its items,
            // if any, follow eight spaces deep.
            out() << "    (" << v.config << ") " << QVStringUtils::oneLine(v.text);
            // parent is shown only when set, so a value without one prints no "parent=".
            if (!v.parent.isNull())
                out() << " parent=" << QVStringUtils::oneLine(v.parent);
            out() << '\n';
            for (const auto &[name, value] : v.items)
                out() << "        " << QVStringUtils::oneLine(name) << " = " << QVStringUtils::oneLine(value) << '\n';
        }
    }
    return flushOut() ? 0 : 1;
}

// Prints one member of the APK decoded as XML text. parse gets empty option lists, so any option
// is a parse error.
int xml(const QStringList &args)
{
    const Args parsed = parse(args, {}, {});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    // Exactly two positionals, the APK and the member's name inside it; the usage text shows an
    // example.
    if (parsed.positional.size() != 2)
        return usageError(QStringLiteral("xml takes an APK and a member: xml APK AndroidManifest.xml"));
    Args one = parsed;
    one.positional = parsed.positional.mid(0, 1);
    QString apk;
    int status = 0;
    if (!oneApk(one, QStringLiteral("xml"), &apk, &status))
        return status;
    QString why;
    // A null result means failure, with the reason in why. An empty but non-null text is printed
    // as it is.
    const QString text = QVApkExplore::xml(apk, parsed.positional.at(1), &why);
    if (text.isNull())
        return error(QVStringUtils::oneLine(why));
    // The document's own text is the APK's: no control character reaches the terminal raw.
    out() << QVStringUtils::terminalSafe(text);
    return flushOut() ? 0 : 1;
}

} // namespace Cli
