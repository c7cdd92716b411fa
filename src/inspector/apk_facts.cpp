/*
 * Gathers what can be read off an APK beside its badging report: file size and SHA-256, the dex
 * and native-library members with their alignment, manifest switches and build values, and a
 * signature verdict. Signature checking takes two calls on one PendingSignature. startSignature
 * may launch `apksigner verify` on its own thread. finishSignature then runs the in-process
 * verifier, shapes its result through fromResult, and, when asked, compares it with apksigner's
 * output as read by parseApksigner. Any disagreement becomes an error. addJson writes everything
 * collected into a JSON object.
 */
#include "apk/dex_header.h"
#include "inspector/apk_facts.h"
#include "inspector/badging_report.h"

#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "apk/apk_verifier.h"
#include "apk/zip_archive.h"
#include "process/process_run.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <future>

namespace {

// A tool that runs longer than this is taken to hang; it is killed and the fact is left out.
constexpr int kToolTimeoutMs = 5 * 60 * 1000;

// Looks in the resource folder first and searches PATH only when pathForResource gives a null
// string; an empty result from both means the tool is absent, which startSignature tests with
// isEmpty().
QString resourceOrPath(const QString &name)
{
    const QString inFolder = QVWraskUtils::pathForResource(name, QString());
    return inFolder.isNull() ? QStandardPaths::findExecutable(name) : inFolder;
}

// An unset optional becomes JSON null rather than false, so a reader can tell "unknown" or "not
// checked" apart from a real no.
QJsonValue optionalBool(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

// aapt comes from the tool catalogue, while aapt2 and apksigner are looked up in the resources or
// on PATH. The release table is loaded only when its cfg resource exists; otherwise releases stays
// empty and releaseName returns "" for every level.
QVApkFacts::Tools QVApkFacts::Tools::fromCatalogue()
{
    Tools tools;
    tools.aapt = QVWraskUtils::toolPath(QVTool::Aapt);
    tools.aapt2 = resourceOrPath(QStringLiteral("aapt2"));
    tools.apksigner = resourceOrPath(QStringLiteral("apksigner"));
    const QString table = QVWraskUtils::pathForResource(QStringLiteral("android-releases"), QStringLiteral("cfg"));
    if (!table.isNull())
        tools.releases = loadReleases(table);
    return tools;
}

// An unreadable file gives an empty table. Each line is cut at its first '#', trimmed and split at
// its first space, so "34 Android 14  # note" becomes level 34 with name "Android 14". Lines with
// no space, a non-numeric level or a level of zero or less are skipped. A repeated level replaces
// the earlier name, as QHash::insert overwrites.
QHash<int, QString> QVApkFacts::loadReleases(const QString &path)
{
    QHash<int, QString> table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).section(u'#', 0, 0).trimmed();
        const qsizetype space = line.indexOf(u' ');
        bool ok = false;
        // space > 0 also rejects a line holding only a number, where indexOf gives -1, so no level
        // is entered with an empty name.
        const int level = space > 0 ? line.left(space).toInt(&ok) : 0;
        if (ok && level > 0)
            table.insert(level, line.mid(space + 1).trimmed());
    }
    return table;
}

// "34" returns whatever name the table holds for 34; a level missing from the table, or text that
// is not an integer such as "Q" or "", returns an empty string.
QString QVApkFacts::releaseName(const QHash<int, QString> &releases, const QString &apiLevel)
{
    bool ok = false;
    const int level = apiLevel.toInt(&ok);
    return ok ? releases.value(level, QStringLiteral("")) : QStringLiteral("");
}

// The digest is fed from the open device, which QCryptographicHash reads in chunks. fileSize and
// sha256 are written only on success; a failed open or read leaves fileSize at -1, which showFacts
// takes as no facts at all.
bool QVApkFacts::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    fileSize = file.size();
    sha256 = QString::fromLatin1(hash.result().toHex());
    return true;
}

// One pass over the archive's entries collects three things. Dex members are kept with their
// member number. The 4-byte alignment of stored members is checked. Native libraries at
// lib/<abi>/<name>.so are kept with their ABI, storage method and 16 KB alignment. After the loop
// the dex list is ordered by member number and the ABI list is sorted, so the entry order in the
// archive decides neither.
void QVApkFacts::readContents(QVZipArchive &apk)
{
    QList<QPair<int, DexFile>> dex;
    // Starts true and falls to false at the first stored member whose data is off a 4-byte
    // boundary; after that the && skips further offset lookups for this check. An archive with no
    // stored members counts as aligned, and names ending in '/' are skipped as folders.
    bool aligned4 = true;
    for (const QVZipArchive::Entry &e : apk.entries()) {
        // zipalign -c 4 looks at stored members only: compressed ones are read through zlib anyway.
        if (e.method == 0 && aligned4 && !e.name.endsWith(u'/')) {
            const qint64 offset = apk.dataOffset(e);
            // A negative offset from dataOffset counts as misaligned.
            aligned4 = offset >= 0 && offset % 4 == 0;
        }
        // A member number of zero leaves the entry out of the dex list; a nonzero one is kept
        // beside the entry so the list can be sorted by it below.
        if (const int n = QVDexHeader::memberNumber(e.name))
            dex.append({n, DexFile{e.name, e.size}});
        const QStringList parts = e.name.split(u'/');
        // Exactly three path parts are required: "lib/arm64-v8a/libfoo.so" is taken, while
        // "lib/libfoo.so", "lib/x86/sub/libfoo.so" and "lib//libfoo.so" with its empty ABI are
        // skipped. The dex test above has already seen every entry, skipped or not.
        if (parts.size() != 3 || parts.at(0) != u"lib" || parts.at(1).isEmpty() || !parts.at(2).endsWith(u".so"))
            continue;
        // Each ABI is listed once however many libraries it holds; the sort comes after the loop.
        if (!abis.contains(parts.at(1)))
            abis.append(parts.at(1));
        const qint64 offset = apk.dataOffset(e);
        // aligned16k is worked out for compressed libraries too, though the verdict below ignores
        // it for them; a negative offset gives false.
        nativeLibs.append(NativeLib{e.name, e.size, e.method == 0, offset >= 0 && offset % 16384 == 0});
    }
    storedAligned4 = aligned4;
    // stable_sort keeps members with the same number in directory order, so the listed order
    // depends only on the archive's content.
    std::stable_sort(dex.begin(), dex.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &d : dex)
        dexFiles.append(d.second);
    // Alphabetic order. pageAligned16k stays unset when no library was found, which the tab shows
    // as having no native code and the JSON as null.
    abis.sort();
    // Compressed libraries are extracted at install time, so only stored ones must sit on
    // a 16 KB boundary to be mapped straight from the APK.
    if (!nativeLibs.isEmpty())
        pageAligned16k = std::all_of(nativeLibs.cbegin(), nativeLibs.cend(),
                                     [](const NativeLib &l) { return !l.stored || l.aligned16k; });
}

// Carries what startSignature set up into finishSignature: the APK and .idsig paths, the options,
// whether an apksigner path was known, and the running apksigner job. The destructor stops and
// waits only for a job whose future was never read, as get() leaves it invalid. The wait matters
// because the job holds a pointer to stop, which must outlive it.
struct QVApkFacts::PendingSignature
{
    // apksigner, when asked for; a scan dropped before it is read stops it.
    QVCaptureStop stop;
    std::future<QVProcessResult> apksigner;
    QString apkPath;
    QString idsig;
    SignatureOptions options;
    // Lets finishSignature tell "apksigner is not installed" from "apksigner did not start" when
    // no run took place.
    bool haveTool = false;
    ~PendingSignature()
    {
        if (apksigner.valid()) {
            stop.stop();
            apksigner.wait();
        }
    }
};

// Always returns a PendingSignature, and starts apksigner only when withApksigner is set and a
// tool path is known. The .idsig beside the APK is looked up either way, so the in-process check
// in finishSignature sees it too. With an .idsig and a minSdkOverride of 24, the arguments are:
// verify -v --print-certs --v4-signature-file app.apk.idsig --min-sdk-version 24 --in app.apk.
std::shared_ptr<QVApkFacts::PendingSignature> QVApkFacts::startSignature(const QString &apkPath, const Tools &tools,
                                                                          const SignatureOptions &options)
{
    auto pending = std::make_shared<PendingSignature>();
    pending->apkPath = apkPath;
    pending->options = options;
    // The file looked for is the APK path with ".idsig" appended, so "/a/app.apk" gives
    // "/a/app.apk.idsig"; a missing file, or a folder of that name, leaves idsig empty.
    const QString idsig = apkPath + QStringLiteral(".idsig");
    if (QFileInfo(idsig).isFile())
        pending->idsig = idsig;
    pending->haveTool = !tools.apksigner.isEmpty();
    if (options.withApksigner && pending->haveTool) {
        QStringList args{QStringLiteral("verify"), QStringLiteral("-v"), QStringLiteral("--print-certs")};
        if (!pending->idsig.isEmpty())
            args << QStringLiteral("--v4-signature-file") << pending->idsig;
        if (options.minSdkOverride)
            args << QStringLiteral("--min-sdk-version") << QString::number(*options.minSdkOverride);
        if (options.maxSdkOverride)
            args << QStringLiteral("--max-sdk-version") << QString::number(*options.maxSdkOverride);
        // apksigner writes its verdict on stdout and the errors that explain it on stderr.
        QVProcessCommand command = QVProcessCommand::tool(tools.apksigner, args << QStringLiteral("--in") << apkPath);
        command.environment = QVToolEnvironment::forTool(QStringLiteral("apksigner"));
        QVRunLimits limits;
        // finishSignature parses only run.out, so with errors merged the ERROR lines reach
        // parseApksigner, which turns them into errors and failed schemes.
        limits.errors = QVRunLimits::Errors::Merge;
        limits.timeoutMs = kToolTimeoutMs;
        // The job reaches the stop through this pointer into pending; the PendingSignature
        // destructor waits for the job, so the pointer stays valid for the whole run.
        limits.stop = &pending->stop;
        // command and limits are copied into the lambda, and launch::async starts a thread at once
        // instead of deferring the run until get().
        pending->apksigner = std::async(std::launch::async, [command, limits] { return QVProcessRun::run(command, limits); });
    }
    return pending;
}

namespace {

// An invalid date gives a null string, so a certificate without dates shows empty fields.
QString isoUtc(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// Copies the certificate's own fields only; fromResult adds the schemes, SDK range and lineage,
// which come from the signer block rather than the certificate.
QVApkFacts::Signer signerOf(const QVCertificateInfo &c)
{
    QVApkFacts::Signer s;
    s.subject = c.subject;
    s.issuer = c.issuer;
    s.sha256 = c.sha256;
    s.sha1 = c.sha1;
    s.notBefore = isoUtc(c.notBefore);
    s.notAfter = isoUtc(c.notAfter);
    s.keyAlgorithm = c.keyAlgorithm;
    s.keySize = c.keySize;
    return s;
}

// apksigner's way of saying where an issue belongs.
QString wherePrefix(const QString &scheme, const QVSignatureSigner &signer)
{
    // Mirrors apksigner's wording so the two tools' messages read alike. Scheme "v2" with signer
    // name "1" gives "APK Signature Scheme v2 signer #1: ", scheme "v31" gives "v3.1" in that
    // place, and "v1" gives "JAR signer <name>: ".
    if (scheme == u"v1")
        return QStringLiteral("JAR signer %1: ").arg(signer.name);
    const QString name = scheme == u"v31" ? QStringLiteral("v3.1") : scheme.mid(1);
    return QStringLiteral("APK Signature Scheme v%1 signer #%2: ").arg(name, signer.name);
}

// v1 issues carry no prefix; "v3" gives "APK Signature Scheme v3: ". Unlike wherePrefix, the
// scheme name keeps its leading "v".
QString schemePrefix(const QString &scheme)
{
    if (scheme == u"v1")
        return QString();
    return QStringLiteral("APK Signature Scheme %1: ").arg(scheme == u"v31" ? QStringLiteral("v3.1") : scheme);
}

} // namespace

// Marks the signature as checked and as verified in-process, copies the overall verdict and the
// per-scheme results, and leaves v4 unset unless the v4 scheme is present. Issues are gathered at
// three levels: overall without a prefix, per scheme and per signer with the prefixes above.
// Signers are merged by certificate SHA-256, so one certificate used by both the v2 and v3 blocks
// appears once with schemes "v2" and "v3".
QVApkFacts::Signature QVApkFacts::fromResult(const QVSignatureResult &result)
{
    Signature sig;
    sig.checked = true;
    sig.verifiedWith = QStringLiteral("apkdesk");
    sig.signedApk = result.signedApk();
    sig.verifies = result.verified;
    sig.minSdk = result.minSdk;
    sig.maxSdk = result.maxSdk;
    sig.v1 = result.v1.verified();
    sig.v2 = result.v2.verified();
    sig.v3 = result.v3.verified();
    sig.v31 = result.v31.verified();
    if (result.v4.present())
        sig.v4 = result.v4.verified();
    for (const QVSignatureIssue &i : result.errors)
        sig.errors << i.text();
    for (const QVSignatureIssue &i : result.warnings)
        sig.warnings << i.text();
    // The fixed order v1 to v4 decides several things: the order of the error and warning lists,
    // the order of each signer's schemes, and which block supplies a merged signer's SDK range and
    // lineage.
    const std::pair<QString, const QVSchemeResult *> schemes[] = {{QStringLiteral("v1"), &result.v1},
                                                                  {QStringLiteral("v2"), &result.v2},
                                                                  {QStringLiteral("v3"), &result.v3},
                                                                  {QStringLiteral("v31"), &result.v31},
                                                                  {QStringLiteral("v4"), &result.v4}};
    // Maps a certificate digest to its index in sig.signers; an index rather than a reference, as
    // appending to the list may move its elements.
    QHash<QString, qsizetype> bySha;
    for (const auto &[name, scheme] : schemes) {
        sig.schemeStates.insert(name, QVSignatureResult::stateText(scheme->state));
        if (scheme->state == QVSchemeResult::Failed)
            sig.failedSchemes << name;
        for (const QVSignatureIssue &i : scheme->errors)
            sig.errors << schemePrefix(name) + i.text();
        for (const QVSignatureIssue &i : scheme->warnings)
            sig.warnings << schemePrefix(name) + i.text();
        for (const QVSignatureSigner &s : scheme->signers) {
            for (const QVSignatureIssue &i : s.errors)
                sig.errors << wherePrefix(name, s) + i.text();
            for (const QVSignatureIssue &i : s.warnings)
                sig.warnings << wherePrefix(name, s) + i.text();
            const QVCertificateInfo *c = s.certificate();
            // A signer block without a certificate still contributes its issues above, but no
            // Signer entry.
            if (!c)
                continue;
            auto it = bySha.constFind(c->sha256);
            if (it == bySha.constEnd()) {
                bySha.insert(c->sha256, sig.signers.size());
                sig.signers << signerOf(*c);
                // Looked up again after the insert so the iterator points at the entry just added.
                it = bySha.constFind(c->sha256);
            }
            Signer &out = sig.signers[*it];
            out.schemes << (name == u"v31" ? QStringLiteral("v3.1") : name);
            // The first block with an SDK range (a minSdk of 0 or more) sets it; later blocks of
            // the same certificate do not overwrite it, and -1 stays when none has one.
            if (s.minSdk >= 0 && out.minSdk < 0) {
                out.minSdk = s.minSdk;
                out.maxSdk = s.maxSdk;
            }
            // The lineage likewise comes from the first block of this certificate that has one.
            if (out.lineage.isEmpty())
                for (const QVCertificateInfo &l : s.lineage)
                    out.lineage << signerOf(l);
        }
    }
    return sig;
}

// The in-process verifier runs every time, over the SDK range from the override or else the APK's
// own minSdk. When apksigner was asked for, it then waits on the job, which blocks until apksigner
// ends or times out. It compares the verdicts, the schemes and the first signer; a mismatch, or a
// run that did not start or finish, sets verifies to false. It needs the PendingSignature that
// startSignature returned for the same APK.
void QVApkFacts::finishSignature(const std::shared_ptr<PendingSignature> &pending, QVZipArchive &apk, int apkMinSdk)
{
    QVApkVerifier::Options options;
    options.minSdk = pending->options.minSdkOverride.value_or(apkMinSdk);
    if (pending->options.maxSdkOverride)
        options.maxSdk = *pending->options.maxSdkOverride;
    options.v4SignaturePath = pending->idsig;
    signature = fromResult(QVApkVerifier::verify(apk, options));
    if (!pending->options.withApksigner)
        return;

    // The second opinion: any difference between apksigner and us is an error.
    signature.verifiedWith = QStringLiteral("apkdesk+apksigner");
    // When no job was launched, a default-built result stands in, and the started check below
    // picks its message by haveTool.
    const QVProcessResult run = pending->apksigner.valid() ? pending->apksigner.get() : QVProcessResult();
    if (!run.started) {
        signature.errors << (pending->haveTool ? QStringLiteral("apksigner did not start")
                                               : QStringLiteral("apksigner is not installed"));
        signature.verifies = false;
        return;
    }
    // A run that timed out, was stopped or died on a signal gives no verdict to compare, so the
    // combined verdict fails outright.
    if (!run.ended() || run.signal != 0) {
        signature.errors << QStringLiteral("apksigner did not answer");
        signature.verifies = false;
        return;
    }
    // The exit code goes in as well, so a nonzero exit never reads as verifying, even when stdout
    // begins with "Verifies".
    const Signature theirs = parseApksigner(QString::fromUtf8(run.out), run.exitCode);
    QStringList differences;
    // Adds one line per mismatch: ours true and apksigner false for v2 gives a line naming v2 with
    // both values; equal values add nothing.
    auto compare = [&](const char *what, bool ours, bool their) {
        if (ours != their)
            differences << QStringLiteral("%1: apkdesk says %2, apksigner %3")
                               .arg(QLatin1StringView(what), ours ? u"true" : u"false", their ? u"true" : u"false");
    };
    compare("verifies", signature.verifies, theirs.verifies);
    compare("v1", signature.v1, theirs.v1);
    compare("v2", signature.v2, theirs.v2);
    compare("v3", signature.v3, theirs.v3);
    // v4 is compared only when the in-process check looked at v4; a v4 line missing from
    // apksigner's output counts as false.
    if (signature.v4)
        compare("v4", *signature.v4, theirs.v4.value_or(false));
    // Only certificates that sign with v1, v2 or v3 count as ours here; one seen only in v3.1 or
    // v4 blocks is left out.
    QStringList ours, their;
    for (const Signer &s : std::as_const(signature.signers))
        if (s.schemes.contains(u"v3") || s.schemes.contains(u"v2") || s.schemes.contains(u"v1"))
            ours << s.sha256;
    for (const Signer &s : theirs.signers)
        their << s.sha256;
    // Only apksigner's first signer is checked, and only when apksigner says the APK verifies; a
    // digest of its that is not among ours is a disagreement.
    if (theirs.verifies && !their.isEmpty() && !ours.contains(their.constFirst()))
        differences << QStringLiteral("signer: apksigner names %1, which apkdesk does not").arg(their.constFirst());
    for (const QString &d : std::as_const(differences))
        signature.errors << QStringLiteral("apksigner disagrees: ") + d;
    // apksigner's own errors become warnings: they explain its verdict, while only a disagreement
    // above turns the combined verdict to false.
    for (const QString &e : theirs.errors)
        signature.warnings << QStringLiteral("apksigner: ") + e;
    if (!differences.isEmpty())
        signature.verifies = false;
}

// The verdict needs both exit code 0 and output that starts with "Verifies". Three kinds of line
// are read. "Verified using v2 scheme (APK Signature Scheme v2): true" sets v2. "Signer #1
// certificate SHA-256 digest: AB:CD" fills the first signer. "ERROR: ..." adds an error and marks
// the schemes it names as failed. Other lines are ignored, so v31 and the SDK range keep their
// defaults.
QVApkFacts::Signature QVApkFacts::parseApksigner(const QString &output, int exitCode)
{
    static const QRegularExpression scheme(QStringLiteral("^Verified using v([1-4]) scheme[^:]*: (true|false)$"));
    static const QRegularExpression signer(QStringLiteral("^Signer #([0-9]+) (certificate DN|certificate SHA-256 digest|"
                                                          "key algorithm|key size \\(bits\\)): (.*)$"));
    // Matches both "APK Signature Scheme v3" and "v3 scheme"; the digit lands in group 1 or group
    // 2, depending on which form matched.
    static const QRegularExpression named(QStringLiteral("APK Signature Scheme v([2-4])|\\bv([2-4]) scheme"));
    Signature s;
    s.checked = true;
    s.verifies = exitCode == 0 && output.startsWith(u"Verifies");
    for (const QString &raw : output.split(u'\n')) {
        // A line ending in CRLF loses its '\r' so the anchored patterns still match.
        const QString line = raw.endsWith(u'\r') ? raw.chopped(1) : raw;
        if (const QRegularExpressionMatch m = scheme.match(line); m.hasMatch()) {
            const bool ok = m.captured(2) == u"true";
            switch (m.captured(1).toInt()) {
            case 1: s.v1 = ok; break;
            case 2: s.v2 = ok; break;
            case 3: s.v3 = ok; break;
            // The pattern admits only 1 to 4, so the default case is v4.
            default: s.v4 = ok; break;
            }
        } else if (const QRegularExpressionMatch m = signer.match(line); m.hasMatch()) {
            const int index = m.captured(1).toInt();
            // Indexes outside 1 to 64 are ignored, so one line cannot grow the list without bound.
            // A first "Signer #3" line pads the list to three entries, the first two empty until
            // their own lines arrive.
            if (index < 1 || index > 64)
                continue;
            while (s.signers.size() < index)
                s.signers.append(Signer());
            Signer &sg = s.signers[index - 1];
            const QString field = m.captured(2);
            const QString value = m.captured(3);
            if (field == u"certificate DN")
                sg.subject = value;
            else if (field.startsWith(u"certificate SHA-256"))
                sg.sha256 = value.toLower().remove(u':');
            else if (field == u"key algorithm")
                sg.keyAlgorithm = value;
            else
                sg.keySize = value.toInt();
        } else if (line.startsWith(u"ERROR: ")) {
            const QString text = line.mid(7);
            s.errors << text;
            // The scheme an error names failed; JAR signature errors about nothing else are v1's.
            QStringList schemes;
            for (auto it = named.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                // "APK Signature Scheme v2 signer #1: ..." yields "v2"; a text naming both v2 and
                // v3 marks both.
                schemes << u'v' + (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
            }
            // "JAR signer CERT.RSA: ..." names no v2 to v4 scheme but contains "JAR", so it counts
            // against v1.
            if (schemes.isEmpty() && (text.contains(u"JAR") || text.contains(u"META-INF")))
                schemes << QStringLiteral("v1");
            for (const QString &name : std::as_const(schemes))
                if (!s.failedSchemes.contains(name))
                    s.failedSchemes << name;
        }
    }
    // Duplicates were kept out above; sorting gives the same list whatever order the errors came
    // in.
    s.failedSchemes.sort();
    return s;
}

// Copies the manifest's switches, component list and build values as the manifest reader gives
// them; flags.read becomes true even when every switch is unset.
void QVApkFacts::readManifest(const QVApkManifest &manifest)
{
    const QVApkManifest::Flags f = manifest.flags();
    flags.debuggable = f.debuggable;
    flags.testOnly = f.testOnly;
    flags.extractNativeLibs = f.extractNativeLibs;
    flags.usesCleartextTraffic = f.usesCleartextTraffic;
    flags.allowBackup = f.allowBackup;
    flags.read = true;
    components = manifest.components();
    const QVApkManifest::Badging b = manifest.badging();
    compileSdkVersion = b.compileSdkVersion;
    compileSdkVersionCodename = b.compileSdkVersionCodename;
    platformBuildVersion = b.platformBuildVersion;
    platformBuildVersionCode = b.platformBuildVersionCode;
    maxSdkVersion = b.maxSdkVersion;
    features = b.features;
    glEsVersion = b.glEsVersion;
}

QString QVApkFacts::buildVersion(const QVBadgingReport &report) const
{
    return !platformBuildVersion.isEmpty() ? platformBuildVersion : report.buildVersion();
}

// The keys are fixed, and only contentsError is left out when empty. Unset optionals are written
// as null: v4 is null when no v4 check ran, pageAligned16k when there is no native code, and
// storedAligned4 when readContents never set it.
void QVApkFacts::addJson(QJsonObject &object) const
{
    object.insert(QStringLiteral("fileSize"), fileSize);
    object.insert(QStringLiteral("sha256"), sha256);

    // Shared by signers and their lineage; lineage entries get only these certificate fields,
    // without schemes or SDK range.
    const auto signerJson = [](const Signer &s) {
        return QJsonObject{{QStringLiteral("subject"), s.subject},
                           {QStringLiteral("issuer"), s.issuer},
                           {QStringLiteral("sha256"), s.sha256},
                           {QStringLiteral("sha1"), s.sha1},
                           {QStringLiteral("notBefore"), s.notBefore},
                           {QStringLiteral("notAfter"), s.notAfter},
                           {QStringLiteral("keyAlgorithm"), s.keyAlgorithm},
                           {QStringLiteral("keySize"), s.keySize}};
    };
    QJsonArray signers;
    for (const Signer &s : signature.signers) {
        QJsonObject o = signerJson(s);
        o.insert(QStringLiteral("schemes"), QJsonArray::fromStringList(s.schemes));
        // minSdk -1 means no v3 block gave a range; both keys are then left out rather than
        // written as -1.
        if (s.minSdk >= 0) {
            o.insert(QStringLiteral("minSdk"), s.minSdk);
            o.insert(QStringLiteral("maxSdk"), s.maxSdk);
        }
        QJsonArray lineage;
        for (const Signer &l : s.lineage)
            lineage.append(signerJson(l));
        o.insert(QStringLiteral("lineage"), lineage);
        signers.append(o);
    }
    QJsonObject states;
    // QJsonObject keeps its keys sorted, so the hash's iteration order does not show in the
    // output.
    for (auto it = signature.schemeStates.cbegin(); it != signature.schemeStates.cend(); ++it)
        states.insert(it.key(), it.value());
    object.insert(QStringLiteral("signature"),
                  QJsonObject{{QStringLiteral("signed"), signature.signedApk},
                              {QStringLiteral("verifies"), signature.verifies},
                              {QStringLiteral("v1"), signature.v1},
                              {QStringLiteral("v2"), signature.v2},
                              {QStringLiteral("v3"), signature.v3},
                              {QStringLiteral("v4"), optionalBool(signature.v4)},
                              {QStringLiteral("v31"), signature.v31},
                              {QStringLiteral("schemes"), states},
                              {QStringLiteral("minSdk"), signature.minSdk},
                              {QStringLiteral("maxSdk"), signature.maxSdk},
                              {QStringLiteral("verifiedWith"), signature.verifiedWith},
                              {QStringLiteral("failed"), QJsonArray::fromStringList(signature.failedSchemes)},
                              {QStringLiteral("errors"), QJsonArray::fromStringList(signature.errors)},
                              {QStringLiteral("warnings"), QJsonArray::fromStringList(signature.warnings)},
                              {QStringLiteral("signers"), signers}});

    QJsonArray dex;
    for (const DexFile &d : dexFiles)
        dex.append(QJsonObject{{QStringLiteral("name"), d.name}, {QStringLiteral("size"), qint64(d.size)}});
    QJsonArray libs;
    for (const NativeLib &l : nativeLibs)
        libs.append(QJsonObject{{QStringLiteral("path"), l.path},
                                {QStringLiteral("size"), qint64(l.size)},
                                {QStringLiteral("stored"), l.stored},
                                {QStringLiteral("aligned16k"), l.aligned16k}});
    object.insert(QStringLiteral("dexFiles"), dex);
    object.insert(QStringLiteral("abis"), QJsonArray::fromStringList(abis));
    object.insert(QStringLiteral("nativeLibs"), libs);
    object.insert(QStringLiteral("pageAligned16k"), optionalBool(pageAligned16k));
    object.insert(QStringLiteral("storedAligned4"), optionalBool(storedAligned4));
    if (!contentsError.isEmpty())
        object.insert(QStringLiteral("contentsError"), contentsError);

    object.insert(QStringLiteral("flags"),
                  QJsonObject{{QStringLiteral("debuggable"), optionalBool(flags.debuggable)},
                              {QStringLiteral("testOnly"), optionalBool(flags.testOnly)},
                              {QStringLiteral("extractNativeLibs"), optionalBool(flags.extractNativeLibs)},
                              {QStringLiteral("usesCleartextTraffic"), optionalBool(flags.usesCleartextTraffic)},
                              {QStringLiteral("allowBackup"), optionalBool(flags.allowBackup)}});
    QJsonArray list;
    for (const QVApkManifest::Component &c : components) {
        QJsonObject o{{QStringLiteral("kind"), c.kind},
                      {QStringLiteral("name"), c.name},
                      {QStringLiteral("exported"), c.exported},
                      {QStringLiteral("exportedExplicit"), c.exportedExplicit},
                      {QStringLiteral("permission"), c.permission},
                      {QStringLiteral("actions"), QJsonArray::fromStringList(c.actions)}};
        // Kind-specific keys: targetActivity only for aliases, and read and write permissions only
        // for providers.
        if (c.kind == u"activity-alias")
            o.insert(QStringLiteral("targetActivity"), c.targetActivity);
        if (c.kind == u"provider") {
            o.insert(QStringLiteral("readPermission"), c.readPermission);
            o.insert(QStringLiteral("writePermission"), c.writePermission);
        }
        list.append(o);
    }
    object.insert(QStringLiteral("components"), list);

    // The build's values replace any a badging tool gave: one set everywhere.
    object.insert(QStringLiteral("compileSdkVersion"), compileSdkVersion);
    object.insert(QStringLiteral("compileSdkVersionCodename"), compileSdkVersionCodename);
    object.insert(QStringLiteral("platformBuildVersion"), platformBuildVersion);
    object.insert(QStringLiteral("platformBuildVersionCode"), platformBuildVersionCode);
    object.insert(QStringLiteral("maxSdkVersion"), maxSdkVersion);
    QJsonArray featureList;
    for (const QVApkManifest::Feature &f : features) {
        QJsonObject o{{QStringLiteral("name"), f.name},
                      {QStringLiteral("required"), f.required},
                      {QStringLiteral("implied"), f.implied}};
        // sdk23 and reasons are written only for implied features.
        if (f.implied) {
            o.insert(QStringLiteral("sdk23"), f.sdk23);
            o.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(f.reasons));
        }
        // Each feature also carries its badging lines, as badgingLines() gives them.
        o.insert(QStringLiteral("badging"), QJsonArray::fromStringList(f.badgingLines()));
        featureList.append(o);
    }
    object.insert(QStringLiteral("features"), featureList);
    object.insert(QStringLiteral("glEsVersion"), glEsVersion);
}
