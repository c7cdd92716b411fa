/*
 * Gathers, for one side of a comparison, the facts of an APK or of a bundle's base APK. read()
 * checks the path and, for a bundle, writes the base into a temporary folder and records each
 * split's CRC and size from the outer archive. It then opens the archive and reads the binary
 * manifest, and only after that the certificates, since their verification uses the manifest's
 * minSdk. The aapt or aapt2 badging is a fallback used only when the manifest reader refuses the
 * file and the zip-bomb check returns null. The archive and the temporary folder sit behind shared
 * pointers, so every copy of the facts keeps them open for the later byte comparison.
 */
#include "apk/dex_header.h"
#include "inspector/apk_compare_facts.h"

#include "apk/apk_manifest.h"
#include "apk/apk_verifier.h"
#include "inspector/badging_report.h"
#include "inspector/inspector_scan.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

bool QVCompareFacts::readArchive(const QString &apkPath)
{
    // A fresh archive replaces any earlier one; on failure `error` is set and memberIndex and dex
    // are left as they were.
    archive = std::make_shared<QVZipArchive>();
    if (!archive->open(apkPath)) {
        error = QStringLiteral("not an APK: %1").arg(archive->error());
        return false;
    }
    const QList<QVZipArchive::Entry> &entries = archive->entries();
    memberIndex.reserve(entries.size());
    QList<QPair<int, int>> dexOrder;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &name = entries.at(i).name;
        // Only the first entry of a repeated name is indexed or counted as dex, so a second
        // "classes.dex" entry is ignored by both.
        if (memberIndex.contains(name))
            continue;
        memberIndex.insert(name, i);
        if (const int n = QVDexHeader::memberNumber(name))
            dexOrder.append({n, i});
    }
    // Pairs sort by the number memberNumber gave, then by entry index, so `dex` follows that
    // numbering rather than archive order.
    std::sort(dexOrder.begin(), dexOrder.end());
    for (const auto &[number, index] : std::as_const(dexOrder)) {
        Dex d;
        d.entry = index;
        QVDexHeader header;
        // A dex whose header cannot be read is still listed, with `header` left absent.
        if (header.read(*archive, index))
            d.header = header;
        dex.append(d);
    }
    return true;
}

void QVCompareFacts::readCertificates()
{
    // The signers the platform checks an update against, verified for the APK's own SDK
    // range; the lineage tells a rotated key from a different one.
    QVApkVerifier::Options options;
    bool ok = false;
    const int level = minSdk.toInt(&ok);
    // minSdk is text; only a positive integer reaches the verifier, so an empty value or a
    // codename leaves its default range.
    if (ok && level > 0)
        options.minSdk = level;
    const QVSignatureResult result = QVApkVerifier::verify(*archive, options);
    signersRead = true;
    signersVerified = result.verified;
    QStringList carried;
    // Present schemes are named in the fixed order v1, v2, v3, v3.1 and joined with spaces, e.g.
    // "v1 v3".
    for (const auto &[scheme, name] : {std::pair{&result.v1, "v1"}, {&result.v2, "v2"}, {&result.v3, "v3"}, {&result.v31, "v3.1"}})
        if (scheme->present())
            carried << QLatin1StringView(name);
    schemes = carried.join(u' ');
    signers.clear();
    lineage.reset();
    QStringList seen;
    for (const QVSignatureSigner &signer : result.effectiveSigners()) {
        const QVCertificateInfo *c = signer.certificate();
        // Skips signers without a certificate or digest, and repeats of a digest already seen
        // under another scheme.
        if (!c || c->sha256.isEmpty() || seen.contains(c->sha256))
            continue;
        seen << c->sha256;
        signers.append(Signer{c->sha256, c->subject});
        if (!signer.lineage.isEmpty()) {
            QStringList chain;
            for (const QVCertificateInfo &link : signer.lineage)
                chain << link.sha256;
            // If several signers carry a lineage, the last one read wins.
            lineage = chain;
        }
    }
    // Without rotation the lineage is just the signer itself: an empty chain says "read,
    // and nothing was rotated", as against "no reader could tell".
    if (!lineage && result.signedApk())
        lineage = QStringList();
}

bool QVCompareFacts::readManifest()
{
    QVApkManifest manifest;
    if (!manifest.read(*archive))
        return false;
    const QVApkManifest::Badging b = manifest.badging();
    // badgingRead needs a package name, while manifestRead is true whenever the reader accepted
    // the manifest.
    badgingRead = !b.packageName.isEmpty();
    packageName = b.packageName;
    versionCode = b.versionCode;
    versionName = b.versionName;
    minSdk = b.sdkVersion;
    targetSdk = b.targetSdkVersion;
    manifestRead = true;
    // Empty when the version is not positive; with version 34 and codename X the result is "34
    // (X)".
    compileSdk = b.compileSdkVersion > 0 ? QString::number(b.compileSdkVersion) : QString();
    if (!b.compileSdkVersionCodename.isEmpty())
        compileSdk += QStringLiteral(" (%1)").arg(b.compileSdkVersionCodename);
    maxSdk = b.maxSdkVersion;
    permissions.clear();
    permissionMaxSdk.clear();
    // What the manifest requests: a permission the platform implies beside another one
    // comes and goes with that one.
    for (const QVApkManifest::Permission &p : b.permissions) {
        // A repeated permission keeps its first maxSdkVersion; a negative one is stored as "".
        if (p.implied || permissions.contains(p.name))
            continue;
        permissions << p.name;
        permissionMaxSdk.insert(p.name, p.maxSdkVersion >= 0 ? QString::number(p.maxSdkVersion) : QString());
    }
    const QVApkManifest::Flags f = manifest.flags();
    flags.debuggable = f.debuggable;
    flags.testOnly = f.testOnly;
    flags.extractNativeLibs = f.extractNativeLibs;
    flags.usesCleartextTraffic = f.usesCleartextTraffic;
    flags.allowBackup = f.allowBackup;
    flags.read = true;
    QList<Component> list;
    for (const QVApkManifest::Component &c : manifest.components()) {
        // A provider may be guarded for reading and writing apart.
        QString guard = c.permission;
        if (guard.isEmpty() && c.kind == u"provider") {
            QStringList both;
            for (const QString &p : {c.readPermission, c.writePermission})
                if (!p.isEmpty() && !both.contains(p))
                    both << p;
            // Read A with write A gives "A"; read A with write B gives "A B".
            guard = both.join(u' ');
        }
        list.append({c.kind, c.name, c.exported, guard});
    }
    components = list;
    return true;
}

void QVCompareFacts::applyBadging(const QVBadgingReport &report)
{
    // Sets identity and permissions only; manifestRead, flags, components and compileSdk keep
    // whatever they held. An empty report clears identity and sets badgingRead false.
    badgingRead = !report.isEmpty();
    packageName = report.packageName();
    versionCode = report.versionCode();
    versionName = report.versionName();
    minSdk = report.sdkVersion();
    targetSdk = report.targetSDK();
    permissions = report.permissions();
    permissions.removeDuplicates();
}

QVCompareFacts QVCompareFacts::read(const QString &path, const QVApkFacts::Tools &tools)
{
    QVCompareFacts facts;
    facts.path = path;
    const QFileInfo info(path);
    if (!info.isFile()) {
        // Tells a missing path apart from one that exists but is a folder or other non-file.
        facts.error = info.exists() ? QStringLiteral("not a file") : QStringLiteral("no such file");
        return facts;
    }
    facts.fileSize = info.size();

    QString apk = path;
    if (QVApkBundle::isBundle(path)) {
        // aapt reads files only: the base is written to a folder of our own.
        facts.bundle = true;
        facts.extracted = std::make_shared<QTemporaryDir>();
        if (!facts.extracted->isValid()) {
            facts.error = QStringLiteral("no temporary folder for the base APK: %1").arg(facts.extracted->errorString());
            return facts;
        }
        apk = facts.extracted->filePath(QStringLiteral("base.apk"));
        QVApkBundle bundle;
        if (!bundle.open(path, apk)) {
            facts.error = QStringLiteral("not a readable split bundle: %1").arg(bundle.error());
            return facts;
        }
        QVZipArchive outer;
        // If the outer archive cannot be opened, or a split is not found in it, that split is left
        // out without an error.
        if (outer.open(path)) {
            for (const QVApkBundle::Split &s : bundle.splits()) {
                if (const QVZipArchive::Entry *e = outer.find(s.file))
                    facts.splits.append(BundleMember{s, e->crc, e->size});
            }
        }
    }

    if (!facts.readArchive(apk))
        return facts;
    const bool manifestRead = facts.readManifest();
    // After the manifest: the schemes that must verify follow its minSdkVersion.
    facts.readCertificates();
    // Tools run only when the manifest was refused and zipBomb returned null; a non-null result
    // returns with only archive and certificate facts.
    if (manifestRead || !QVInspectorScan::zipBomb(*facts.archive).isNull())
        return facts;

    // The manifest reader refused it: aapt (and aapt2 after it) may still read its
    // identity and permissions; switches and components then stay unknown.
    QVBadgingReport report;
    if (!tools.aapt.isEmpty())
        report = QVInspectorScan::toolBadging(tools.aapt, apk);
    if (report.isEmpty() && !tools.aapt2.isEmpty())
        report = QVInspectorScan::toolBadging(tools.aapt2, apk);
    // When neither tool is configured or both give an empty report, applyBadging receives an empty
    // report.
    facts.applyBadging(report);
    return facts;
}
