// `apkdesk-cli inspect`: the inspector tab's scan, printed as text or one JSON object;
// several files or folders at once as JSON Lines.
#include "cli/cli.h"
#include "cli/image_module.h"

#include "catalogue/app_config.h"
#include "catalogue/output_file.h"
#include "catalogue/wrask_utils.h"
#include "process/stop_signals.h"
#include "inspector/inspector_scan.h"
#include "process/capture_stop.h"
#include "process/queued_call.h"
#include "text/string_utils.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QStringDecoder>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <ftw.h>
#include <QJsonArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace Cli {

namespace {

// Option names for parse and for the lookups below: the first six take a value, and kJson and
// kNoNotes are flags.
const QString kJson = QStringLiteral("--json");
const QString kNoNotes = QStringLiteral("--no-permission-notes");
const QString kIconOut = QStringLiteral("--icon-out");
const QString kJobs = QStringLiteral("--jobs");
const QString kVerifyWith = QStringLiteral("--verify-with");
const QString kMinSdk = QStringLiteral("--min-sdk");
const QString kMaxSdk = QStringLiteral("--max-sdk");
const QString kBadgingTool = QStringLiteral("--badging-tool");


// A short name for QVStringUtils::oneLine, used on most text taken from the APK before it is
// printed.
QString oneLine(const QString &value)
{
    return QVStringUtils::oneLine(value);
}

// Read only when notes are wanted: the catalogue can be large.
const QVWraskUtils::PermissionTable *catalogue(bool notes)
{
    return notes ? QVWraskUtils::permissionDic() : nullptr;
}

// Declared ahead because the scan's json overload below builds on this badging one.
QJsonObject json(const QVBadgingReport &report, bool notes);

// The scan's facts beside the badging values: what `inspect --json` adds to them.
QJsonObject json(const QVInspectorScan::Result &result, const QVApkFacts::Tools &tools, bool notes)
{
    // Keys are added after the badging ones, so a key set by both ends with the later value:
    // buildVersion from the facts replaces the report's.
    QJsonObject o = json(result.report, notes);
    o.insert(QStringLiteral("badgingTool"), result.badgingTool);
    // releaseName looks up an SDK level in the catalogue's release table; printFacts makes the
    // same two lookups for text.
    o.insert(QStringLiteral("sdkRelease"), QVApkFacts::releaseName(tools.releases, result.report.sdkVersion()));
    o.insert(QStringLiteral("targetRelease"), QVApkFacts::releaseName(tools.releases, result.report.targetSDK()));
    result.facts.addJson(o);
    o.insert(QStringLiteral("buildVersion"), result.facts.buildVersion(result.report));
    // splits appears only for a bundle: for a plain APK the key is absent, not an empty array.
    if (result.bundle) {
        QJsonArray splits;
        for (const QVApkBundle::Split &s : result.splits)
            splits.append(QJsonObject{{QStringLiteral("file"), s.file},
                                      {QStringLiteral("kind"), s.kind},
                                      {QStringLiteral("config"), s.config}});
        o.insert(QStringLiteral("splits"), splits);
    }
    return o;
}

// The badging values as one JSON object, with labels, icons and permissions as arrays of objects.
QJsonObject json(const QVBadgingReport &report, bool notes)
{
    QJsonArray labels;
    for (const QVBadgingReport::Label &l : report.labels())
        labels.append(QJsonObject{{QStringLiteral("locale"), l.locale}, {QStringLiteral("label"), l.label}});
    QJsonArray icons;
    for (const QVBadgingReport::Icon &i : report.icons())
        icons.append(QJsonObject{{QStringLiteral("density"), i.density}, {QStringLiteral("path"), i.path}});
    QJsonArray permissions;
    const QList<QVBadgingReport::Permission> details = report.permissionDetails();
    for (const QString &name : report.permissions()) {
        QJsonObject p{{QStringLiteral("name"), name}};
        // at is the index of the current name, because one entry is appended per name. Details are
        // matched by position, not searched for: with permissions A, B and details A, C, A gets
        // its details and B none.
        const qsizetype at = permissions.size();
        if (at < details.size() && details.at(at).name == name) {
            // maxSdkVersion is written only when 0 or above, and implied only when true, so an
            // absent key means unset or false.
            if (details.at(at).maxSdkVersion >= 0)
                p.insert(QStringLiteral("maxSdkVersion"), details.at(at).maxSdkVersion);
            if (details.at(at).implied)
                p.insert(QStringLiteral("implied"), true);
        }
        // permissionNote gets the catalogue only when notes are on. A null title or memo becomes
        // an empty string, so both keys are present whenever a note is.
        if (const QVApkPermission *note = QVBadgingReport::permissionNote(name, catalogue(notes), notes)) {
            p.insert(QStringLiteral("title"), note->title().isNull() ? QStringLiteral("") : note->title());
            p.insert(QStringLiteral("memo"), note->memo().isNull() ? QStringLiteral("") : note->memo());
        }
        permissions.append(p);
    }
    return {
        {QStringLiteral("packageName"), report.packageName()},
        {QStringLiteral("versionCode"), report.versionCode()},
        {QStringLiteral("versionName"), report.versionName()},
        {QStringLiteral("sdkVersion"), report.sdkVersion()},
        {QStringLiteral("targetSDK"), report.targetSDK()},
        {QStringLiteral("buildVersion"), report.buildVersion()},
        {QStringLiteral("compileSdkVersion"), report.compileSdkVersion()},
        {QStringLiteral("platformBuildVersion"), report.platformBuildVersion()},
        {QStringLiteral("platformBuildVersionCode"), report.platformBuildVersionCode()},
        {QStringLiteral("activityName"), report.activityName()},
        {QStringLiteral("appName"), report.appName()},
        {QStringLiteral("labels"), labels},
        {QStringLiteral("icons"), icons},
        {QStringLiteral("selectedIcon"), report.selectedIcon().density.isNull() ? QStringLiteral("")
                                                                                : report.selectedIcon().density},
        {QStringLiteral("permissions"), permissions},
    };
}

// An unset optional prints as "null", so a reader of the text can tell "not known" from false.
QString yesNo(const std::optional<bool> &value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

// The facts after today's lines, one value per line as well.
void printFacts(const QVInspectorScan::Result &result, const QVApkFacts::Tools &tools)
{
    const QVApkFacts &f = result.facts;
    const QVBadgingReport &r = result.report;
    out() << "sdkRelease: " << QVApkFacts::releaseName(tools.releases, r.sdkVersion()) << '\n'
          << "targetRelease: " << QVApkFacts::releaseName(tools.releases, r.targetSDK()) << '\n'
          << "badgingTool: " << result.badgingTool << '\n'
          << "fileSize: " << f.fileSize << '\n'
          << "sha256: " << f.sha256 << '\n';
    const QVApkFacts::Signature &sig = f.signature;
    // signedApk is tested first: an unsigned APK prints "unsigned" whatever verifies holds.
    out() << "signature: " << (!sig.signedApk ? "unsigned" : sig.verifies ? "verifies" : "does not verify")
          << " v1=" << yesNo(sig.v1) << " v2=" << yesNo(sig.v2) << " v3=" << yesNo(sig.v3)
          << " v4=" << yesNo(sig.v4) << '\n';
    out() << "signatureSdkRange: " << sig.minSdk << '-' << sig.maxSdk << '\n'
          << "signatureCheckedBy: " << sig.verifiedWith << '\n';
    // The five scheme names are fixed, so each gets a line on every run; a scheme missing from
    // schemeStates prints the map's default value.
    for (const char *scheme : {"v1", "v2", "v3", "v31", "v4"})
        out() << "signatureScheme[" << scheme << "]: " << sig.schemeStates.value(QLatin1StringView(scheme)) << '\n';
    if (!sig.failedSchemes.isEmpty())
        out() << "signatureFailed: " << sig.failedSchemes.join(u' ') << '\n';
    for (const QString &e : sig.errors)
        out() << "signatureError: " << oneLine(e) << '\n';
    for (const QString &w : sig.warnings)
        out() << "signatureWarning: " << oneLine(w) << '\n';
    // Used for each signer and for each certificate in its lineage; the label sets the first
    // line's indent.
    const auto printSigner = [](const char *label, const QVApkFacts::Signer &s) {
        out() << label << oneLine(s.subject) << '\n'
              << "    issuer: " << oneLine(s.issuer) << '\n'
              << "    sha256: " << s.sha256 << '\n'
              << "    sha1: " << s.sha1 << '\n'
              << "    valid: " << s.notBefore << " to " << s.notAfter << '\n'
              << "    key: " << oneLine(s.keyAlgorithm) << ' ' << s.keySize << '\n';
    };
    for (const QVApkFacts::Signer &s : sig.signers) {
        printSigner("signer: ", s);
        out() << "    schemes: " << s.schemes.join(u' ') << '\n';
        // A negative minSdk leaves this signer's sdk line out.
        if (s.minSdk >= 0)
            out() << "    sdk: " << s.minSdk << '-' << s.maxSdk << '\n';
        for (const QVApkFacts::Signer &l : s.lineage)
            printSigner("    lineage: ", l);
    }
    for (const QVApkFacts::DexFile &d : f.dexFiles)
        out() << "dex: " << oneLine(d.name) << ' ' << d.size << '\n';
    out() << "abis: " << oneLine(f.abis.join(u' ')) << '\n';
    for (const QVApkFacts::NativeLib &l : f.nativeLibs)
        out() << "nativeLib: " << oneLine(l.path) << ' ' << l.size << (l.stored ? " stored" : " compressed")
              << (l.aligned16k ? " aligned16k" : "") << '\n';
    out() << "pageAligned16k: " << yesNo(f.pageAligned16k) << '\n'
          << "storedAligned4: " << yesNo(f.storedAligned4) << '\n'
          << "debuggable: " << yesNo(f.flags.debuggable) << '\n'
          << "testOnly: " << yesNo(f.flags.testOnly) << '\n'
          << "extractNativeLibs: " << yesNo(f.flags.extractNativeLibs) << '\n'
          << "usesCleartextTraffic: " << yesNo(f.flags.usesCleartextTraffic) << '\n'
          << "allowBackup: " << yesNo(f.flags.allowBackup) << '\n';
    // The build's values as the manifest has them, the same as in the JSON and the tab.
    out() << "compileSdkVersion: " << f.compileSdkVersion << '\n'
          << "compileSdkVersionCodename: " << oneLine(f.compileSdkVersionCodename) << '\n'
          << "platformBuildVersion: " << oneLine(f.platformBuildVersion) << '\n'
          << "platformBuildVersionCode: " << f.platformBuildVersionCode << '\n'
          << "maxSdkVersion: " << oneLine(f.maxSdkVersion) << '\n';
    // Only a positive version is printed, in lowercase hex inside quotes: 196608 gives uses-gl-es:
    // '0x30000'.
    if (f.glEsVersion > 0)
        out() << "uses-gl-es: '0x" << QString::number(f.glEsVersion, 16) << "'\n";
    for (const QVApkManifest::Feature &feature : f.features) {
        for (const QString &line : feature.badgingLines())
            out() << oneLine(line) << '\n';
    }
    // Extra lines only for permissions with a maxSdkVersion or marked implied, after the plain
    // list that printText writes.
    for (const QVBadgingReport::Permission &p : r.permissionDetails()) {
        if (p.maxSdkVersion >= 0)
            out() << "permissionMaxSdk: " << oneLine(p.name) << ' ' << p.maxSdkVersion << '\n';
        if (p.implied)
            out() << "permissionImplied: " << oneLine(p.name) << '\n';
    }
    for (const QVApkManifest::Component &c : f.components) {
        out() << "component: " << c.kind << ' ' << oneLine(c.name)
              << " exported=" << (c.exported ? "true" : "false") << (c.exportedExplicit ? "" : " (implied)");
        if (!c.permission.isEmpty())
            out() << " permission=" << oneLine(c.permission);
        if (!c.readPermission.isEmpty())
            out() << " readPermission=" << oneLine(c.readPermission);
        if (!c.writePermission.isEmpty())
            out() << " writePermission=" << oneLine(c.writePermission);
        if (!c.targetActivity.isEmpty())
            out() << " target=" << oneLine(c.targetActivity);
        if (!c.actions.isEmpty())
            out() << " actions=" << oneLine(c.actions.join(u','));
        out() << '\n';
    }
    for (const QVApkBundle::Split &s : result.splits)
        out() << "split: " << s.kind << ' ' << oneLine(s.config) << ' ' << oneLine(s.file) << '\n';
}

// buildVersion: the manifest's platform build version, as the facts and the tab show it.
void printText(const QVBadgingReport &report, const QString &buildVersion, bool notes)
{
    // A list rather than a map keeps the keys in this order in the output.
    const QList<QPair<const char *, QString>> scalars{
        {"packageName", report.packageName()}, {"versionCode", report.versionCode()},
        {"versionName", report.versionName()}, {"sdkVersion", report.sdkVersion()},
        {"targetSDK", report.targetSDK()},     {"buildVersion", buildVersion},
        {"activityName", report.activityName()}, {"appName", report.appName()},
    };
    for (const auto &[key, value] : scalars)
        out() << key << ": " << oneLine(value) << '\n';
    for (const QVBadgingReport::Label &l : report.labels())
        out() << "label[" << oneLine(l.locale) << "]: " << oneLine(l.label) << '\n';
    for (const QVBadgingReport::Icon &i : report.icons())
        out() << "icon[" << oneLine(i.density) << "]: " << oneLine(i.path) << '\n';
    out() << "selectedIcon: " << oneLine(report.selectedIcon().density) << '\n';
    for (const QString &name : report.permissions()) {
        out() << "permission: " << oneLine(name) << '\n';
        // A note adds two indented lines under its permission: the title, then the memo in
        // parentheses.
        if (const QVApkPermission *note = QVBadgingReport::permissionNote(name, catalogue(notes), notes))
            out() << "    " << oneLine(note->title()) << "\n    (" << oneLine(note->memo()) << ")\n";
    }
}

// Where noteUndecodable collects its finds. nftw's callback takes no user pointer, so the list
// passes through this global, which is set only for the length of one undecodableFiles call.
QStringList *g_undecodable = nullptr;

// Called by nftw for each entry; only regular files count. The last path component (path +
// ftw->base) is decoded as UTF-8. The full path is kept when decoding fails and the lowercased
// suffix is one that inspectableExtensions lists. Returning 0 lets the walk go on.
int noteUndecodable(const char *path, const struct stat *, int type, struct FTW *ftw)
{
    if (type != FTW_F)
        return 0;
    const QByteArray name(path + ftw->base);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(name);
    const qsizetype dot = name.lastIndexOf('.');
    // The suffix is taken from the raw bytes as Latin-1, so it can be compared even when the rest
    // of the name is no UTF-8. A name without a dot has an empty suffix.
    const QString suffix = dot < 0 ? QString() : QString::fromLatin1(name.mid(dot + 1)).toLower();
    if (utf8.hasError() && QVApkBundle::inspectableExtensions().contains(suffix))
        g_undecodable->append(QString::fromUtf8(path));
    return 0;
}

QStringList undecodableFiles(const QString &folder)
{
    QStringList found;
    g_undecodable = &found;
    // 16 is the most directories nftw keeps open at once. FTW_PHYS does not follow symbolic links:
    // a link comes in as FTW_SL and the callback skips it.
    nftw(QFile::encodeName(folder).constData(), noteUndecodable, 16, FTW_PHYS);
    g_undecodable = nullptr;
    return found;
}

// Files to inspect, in the order given; a folder gives its bundles and APKs, sorted.
QStringList expandInputs(const QStringList &inputs)
{
    QStringList files;
    for (const QString &input : inputs) {
        // Anything that is not a folder, including a path that does not exist, goes on as given,
        // and inspectOne reports it later. A path given twice, or a file also found inside a given
        // folder, is scanned and listed twice.
        if (!QFileInfo(input).isDir()) {
            files << input;
            continue;
        }
        QStringList found;
        // Hidden files count too, and every subfolder is searched.
        QDirIterator it(input, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The suffix is compared lowercased, so ".APK" and ".apk" both count.
            if (QVApkBundle::inspectableExtensions().contains(QFileInfo(path).suffix().toLower()))
                found << path;
        }
        // Qt leaves out names that are no UTF-8; they are listed (lossily) so that each
        // gets an error line of its own.
        found << undecodableFiles(input);
        // The sort applies within each folder only; inputs keep their given order, so a folder
        // named after a file comes after it.
        found.sort();
        files << found;
    }
    return files;
}

// JSON Lines in input order while up to `jobs` scans run at once; 1 when any file failed.
// The workers and the writer meet on standard-library primitives only: every hand-over of
// a file, a line and the workers' end is then one the thread sanitizer sees as well.
int inspectMany(const QStringList &inputs, int jobs, bool notes, const QVApkFacts::SignatureOptions &signature,
                const QString &badgingTool)
{
    const QStringList files = expandInputs(inputs);
    // Read once and shared by every worker; the workers only read it.
    const QVApkFacts::Tools tools = QVApkFacts::Tools::fromCatalogue();
    // Read before the workers start, so none of them is the first to read it.
    catalogue(notes);
    // Indexed by position in files: a worker fills slot i and the writer empties slots in order.
    // All three lists are touched only under mutex.
    QList<QByteArray> lines(files.size());
    QList<bool> done(files.size(), false);
    QList<QString> failedAt(files.size()); // the reason, null when the scan worked
    std::mutex mutex;
    std::condition_variable ready;
    // A closed pipe, a hang-up or kill stops the batch: no file is taken up any more,
    // running scans are stopped with their tools, nothing more is written.
    std::atomic_bool stopping = false;
    // Each worker's nextFile++ returns a distinct index, so no file is scanned twice and files are
    // taken up in increasing order.
    std::atomic<qsizetype> nextFile = 0;
    QVCaptureStop scanStop;
    const QVStopSignals stopSignals([&] {
        stopping = true;
        scanStop.stop();
        // Notifying under the lock means a writer that checked stopping while holding the lock is
        // already waiting when the wake-up comes.
        const std::lock_guard lock(mutex);
        ready.notify_all();
    });
    // Runs on a worker. The scan and the JSON encoding run without the lock, which is held only to
    // store the result.
    const auto inspectOne = [&](qsizetype i) {
        const QString &file = files.at(i);
        QJsonObject o;
        bool failed = true;
        if (file.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(file)) {
            // The name's bytes are no UTF-8: it cannot be written back to open the file.
            o = QJsonObject{{QStringLiteral("error"), QStringLiteral("the file name is not valid UTF-8")}};
        } else if (!QFileInfo(file).isFile()) {
            // A path that exists but is not a regular file, such as a device, and a path that has
            // gone are told apart.
            o = QJsonObject{{QStringLiteral("error"), QFileInfo::exists(file) ? QStringLiteral("not a file")
                                                                               : QStringLiteral("no such file")}};
        } else {
            // Made absolute for the scan, with an empty command: unlike the single-APK run, no
            // badging command is prepared.
            QVInspectorScan::Request request{QFileInfo(file).absoluteFilePath(), QString(), tools, false, signature,
                                             badgingTool};
            const QVInspectorScan::Result result = QVInspectorScan::scan(request, &scanStop);
            // A scan without an error but with an empty report also fails, with a message of its
            // own.
            failed = !result.error.isEmpty() || result.report.isEmpty();
            o = !failed ? json(result, tools, notes)
                        : QJsonObject{{QStringLiteral("error"),
                                       result.error.isEmpty() ? QStringLiteral("no badging report: it is not an APK")
                                                              : result.error}};
        }
        // Inserted last, so every line names its input as given and not made absolute, replacing
        // any "file" key the scan's JSON holds.
        o.insert(QStringLiteral("file"), file);
        QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
        const std::lock_guard lock(mutex);
        lines[i] = std::move(line);
        done[i] = true;
        // failedAt stays null for a success; the writer tells the two apart with isNull.
        if (failed)
            failedAt[i] = o.value(QStringLiteral("error")).toString();
        ready.notify_all();
    };
    // Declared after everything they use: on every return they are joined first.
    std::vector<std::jthread> workers;
    // No more threads than files: jobs 8 with 3 files starts 3, and with no files none start and
    // the writer's loop ends at once.
    for (qsizetype w = 0; w < std::min<qsizetype>(jobs, files.size()); ++w) {
        workers.emplace_back([&] {
            // stopping is checked before each new file, so after a stop a worker ends with the
            // scan it already has, which scanStop cuts short.
            for (qsizetype i = nextFile++; i < files.size() && !stopping; i = nextFile++)
                inspectOne(i);
        });
    }

    bool failed = false;
    std::unique_lock lock(mutex);
    // Lines are written in file order. Line n waits for file n even when later files are done, so
    // a slow first file holds back the output but not the scans.
    for (qsizetype next = 0; next < files.size() && !stopping; ++next) {
        while (!done.at(next) && !stopping) {
            // Short waits let the signal handlers run on this thread's event queue.
            ready.wait_for(lock, std::chrono::milliseconds(50));
            // The lock is let go around processEvents, so workers can store results while handlers
            // run.
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        }
        if (stopping)
            break;
        // exchange frees each line once taken, so only lines waiting behind an earlier file stay
        // in memory.
        const QByteArray line = std::exchange(lines[next], QByteArray());
        const QString reason = failedAt.at(next);
        failed = failed || !reason.isNull();
        // Writing happens without the lock, so a slow reader does not keep workers from storing
        // results.
        lock.unlock();
        out() << QString::fromUtf8(line) << '\n';
        if (!flushOut())
            stopping = true; // the reader went away (EPIPE)
        else if (!reason.isNull()) // each failure also where a reader of the terminal looks
            error(QStringLiteral("%1: %2").arg(files.at(next), reason), 1);
        lock.lock();
    }
    lock.unlock();
    if (stopping) {
        // clear() destroys the jthreads, and each destructor joins its thread, so no scan is still
        // running when the message goes out. On the other paths the threads are joined when
        // workers leaves scope.
        workers.clear();
        error(QStringLiteral("inspect stopped before every file was written"), 0);
        return 1;
    }
    return failed ? 1 : 0;
}

} // namespace

// One APK is printed as text or JSON, and its icon can be written with --icon-out. Several inputs,
// a folder or --jobs make a batch written as JSON Lines.
int inspect(const QStringList &args)
{
    const Args parsed = parse(args, {kIconOut, kJobs, kVerifyWith, kMinSdk, kMaxSdk, kBadgingTool}, {kJson, kNoNotes});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    QVApkFacts::SignatureOptions signature;
    if (parsed.values.contains(kVerifyWith)) {
        if (parsed.values.value(kVerifyWith) != u"apksigner")
            return usageError(QStringLiteral("--verify-with takes apksigner"));
        signature.withApksigner = true;
    }
    for (const QString &option : {kMinSdk, kMaxSdk}) {
        if (!parsed.values.contains(option))
            continue;
        bool ok = false;
        // toInt fails on text and on numbers outside int; 0 and negative levels are refused as
        // well, so --min-sdk 0 is a usage error.
        const int level = parsed.values.value(option).toInt(&ok);
        if (!ok || level < 1)
            return usageError(QStringLiteral("%1 takes an API level (a number from 1)").arg(option));
        (option == kMinSdk ? signature.minSdkOverride : signature.maxSdkOverride) = level;
    }
    // Checked only when both are given: --min-sdk 30 --max-sdk 21 is refused, and equal levels
    // pass.
    if (signature.minSdkOverride && signature.maxSdkOverride && *signature.minSdkOverride > *signature.maxSdkOverride)
        return usageError(QStringLiteral("--min-sdk is above --max-sdk"));
    // Batch runs and JSON read the badging values in-process; text shows what the
    // catalogue's badging command says, as the tab does.
    QString badgingTool = parsed.values.value(kBadgingTool);
    // Null when the option is absent; the default is chosen later, and it differs between the
    // batch and the single run.
    if (!badgingTool.isNull() && badgingTool != u"aapt" && badgingTool != u"native")
        return usageError(QStringLiteral("--badging-tool takes aapt or native"));
    if (parsed.positional.isEmpty())
        return usageError(QStringLiteral("inspect takes an APK, or several files and folders with --json"));
    const bool notes = !parsed.flags.contains(kNoNotes);
    // --jobs alone, or a single folder, also selects the batch path, even for one file.
    const bool many = parsed.positional.size() > 1 || parsed.values.contains(kJobs)
        || QFileInfo(parsed.positional.constFirst()).isDir();
    if (many) {
        if (!parsed.flags.contains(kJson))
            return usageError(QStringLiteral("more than one APK or a folder needs --json (one JSON object per line)"));
        if (parsed.values.contains(kIconOut))
            return usageError(QStringLiteral("--icon-out takes one APK"));
        bool ok = true;
        // Without --jobs the count is the ideal thread count, at least 1. A value that is no
        // number leaves ok false, and 0 or 65 fall outside the range; all three are refused.
        const int jobs = parsed.values.contains(kJobs) ? parsed.values.value(kJobs).toInt(&ok)
                                                       : qMax(1, QThread::idealThreadCount());
        if (!ok || jobs < 1 || jobs > 64)
            return usageError(QStringLiteral("--jobs takes a number from 1 to 64"));
        QVAppConfig::setPermissionSwitch(notes);
        // A batch defaults to reading badging in-process.
        return inspectMany(parsed.positional, jobs, notes, signature,
                           badgingTool.isNull() ? QStringLiteral("native") : badgingTool);
    }

    const QString apk = QFileInfo(parsed.positional.constFirst()).absoluteFilePath();
    // A folder took the batch path above, so whatever fails here is missing or is no regular file.
    if (!QFileInfo(apk).isFile())
        return error(QStringLiteral("no such file: %1").arg(parsed.positional.constFirst()));

    // Checked before any scanning: an icon target that would overwrite the APK itself is refused
    // as a usage error.
    if (const QString loss = QVOutputFile::overwritesInput(parsed.values.value(kIconOut), {apk}); !loss.isNull())
        return usageError(loss);

    QVAppConfig::setPermissionSwitch(notes);
    // The catalogue is read on the other core while the APK is: a short inspection waits
    // for the longer of the two, not for both.
    const std::jthread catalogueReader([notes] { catalogue(notes); });
    const QVApkFacts::Tools tools = QVApkFacts::Tools::fromCatalogue();
    // A bundle gets no prepared command; only a plain APK does.
    const QString command = QVApkBundle::isBundle(apk) ? QString() : QVInspectorScan::prepareCommand(apk);
    if (badgingTool.isNull())
        badgingTool = parsed.flags.contains(kJson) ? QStringLiteral("native") : QStringLiteral("aapt");
    // The scan runs beside the main loop, so that Ctrl-C, kill or a hang-up stop its tools
    // and the temporary copy of a bundle's base goes with the result.
    QVInspectorScan::Result result;
    bool stopped = false;
    {
        QVCaptureStop stop;
        const QVInspectorScan::Request request{apk, command, tools, true, signature, badgingTool};
        QEventLoop loop;
        const QVStopSignals stopSignals([&] {
            stopped = true;
            stop.stop();
        });
        // Joined, not waited for inside Qt: the result is then handed over in an order the
        // thread sanitizer sees as well.
        std::thread worker([&] {
            result = QVInspectorScan::scan(request, &stop);
            // Quitting is posted to the loop rather than called from the worker thread, which does
            // not own the loop.
            QVQueuedCall::post(&loop, [&loop] { loop.quit(); });
        });
        loop.exec();
        // The loop has ended, but the worker may still be returning; joining makes the result
        // complete before it is read.
        worker.join();
    }
    if (stopped) {
        // The result is discarded at once, so whatever it holds is released before the error is
        // written.
        result = QVInspectorScan::Result();
        return error(QStringLiteral("inspect stopped"), 1);
    }
    if (result.report.isEmpty()) {
        // Missing aapt is reported instead of "not an APK".
        if (tools.aapt.isEmpty())
            return error(QStringLiteral("aapt is missing from the resource folder %1").arg(QVWraskUtils::resourceFolder()));
        // The status is fixed by the error line, which is written before any facts below.
        const int code = !result.error.isEmpty()
            ? error(QStringLiteral("no badging report for %1: it is not an APK (%2)")
                        .arg(parsed.positional.constFirst(), result.error))
            : error(QStringLiteral("no badging report for %1: it is not an APK").arg(parsed.positional.constFirst()));
        // The facts of the file as it is (its size and digest, unsigned, nothing set, no
        // native code) under the one-line error, as the tab shows them.
        if (!parsed.flags.contains(kJson) && result.facts.fileSize >= 0) {
            // The facts follow the error only in text mode and only when the scan measured the
            // file (fileSize 0 or more).
            printFacts(result, tools);
            flushOut();
        }
        return code;
    }

    if (parsed.flags.contains(kJson)) {
        out() << QJsonDocument(json(result, tools, notes)).toJson(QJsonDocument::Indented);
    } else {
        printText(result.report, result.facts.buildVersion(result.report), notes);
        printFacts(result, tools);
    }
    flushOut();
    // A problem with the permission catalogue is reported only after the output; the run still
    // goes on to the icon and can succeed.
    if (const QString problem = QVWraskUtils::takePermissionCatalogueProblem(); !problem.isNull()) {
        error(problem, 0);
    }

    if (parsed.values.contains(kIconOut)) {
        const QString target = parsed.values.value(kIconOut);
        // The report names no icon, so nothing can be written to the target.
        if (result.report.icons().isEmpty())
            return error(QStringLiteral("the report names no icon; nothing written to %1").arg(target));
        // Bytes with a problem still go on; only a problem with no bytes ends here.
        if (!result.icon.problem.isEmpty() && result.icon.bytes.isEmpty())
            return error(result.icon.problem);
        if (result.icon.bytes.isEmpty())
            return error(QStringLiteral("the icon %1 could not be read from the APK").arg(result.icon.member));
        // A PNG or nothing: an adaptive icon's XML, or bytes no image reader takes, never
        // lands in the file under a .png name.
        QByteArray png = result.icon.bytes;
        // Four cases, in order: a drawing is rendered; a non-image whose drawable failed is
        // refused; bytes not starting with the PNG signature are converted; bytes already in PNG
        // are written unchanged.
        if (result.icon.isDrawing) {
            QString why;
            png = ImageModule::drawingToPng(result.icon.drawing, &why);
            if (png.isEmpty())
                return error(QStringLiteral("the icon %1 could not be drawn (%2); nothing written to %3")
                                 .arg(result.icon.member, why.isEmpty() ? QStringLiteral("no PNG") : why, target));
        } else if (!result.icon.isImage && !result.icon.drawing.error.isNull()) {
            return error(QStringLiteral("the icon %1 is a drawable that cannot be drawn (%2); nothing written to %3")
                             .arg(result.icon.member, result.icon.drawing.error, target));
        } else if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
            QString problem;
            // A non-image whose drawable has no error gets a null PNG here, which leads to the
            // "drawable, not an image" message below.
            png = result.icon.isImage ? ImageModule::toPng(result.icon.bytes, &problem) : QByteArray();
            // problem is set only when the image module is missing or lacks the function; an
            // undecodable image leaves it empty.
            if (!problem.isEmpty())
                return error(QStringLiteral("the icon %1 could not be turned into a PNG: %2")
                                 .arg(result.icon.member, problem));
            if (png.isNull())
                return error(result.icon.isImage
                                 ? QStringLiteral("the icon %1 cannot be decoded; nothing written to %2")
                                       .arg(result.icon.member, target)
                                 : QStringLiteral("the icon %1 is a drawable, not an image, and no raster stands in "
                                                  "for it; nothing written to %2")
                                       .arg(result.icon.member, target));
        }
        // Reached only with a PNG in hand; a failed write names the target and the reason.
        if (const QString problem = QVOutputFile::write(target, png); !problem.isNull())
            return error(QStringLiteral("cannot write %1: %2").arg(target, problem));
    }
    return 0;
}

} // namespace Cli
