#include "apk/apk_verifier.h"

#include "apk/apk_manifest.h"
#include "apk/signing_block.h"
#include "apk/v1_verifier.h"
#include "apk/zip_archive.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

using Issue = QVSignatureIssue;
// Android 8.0, which requires v2 for a sandbox version of 2, and Android 11, from whose
// target SDK on an app needs v2 or later.
constexpr int kO = 26, kR = 30;
// An .idsig's header (all but its hash tree) is a few kilobytes.
constexpr qint64 kMaxV4Header = 4 * 1024 * 1024;

struct Parsed
{
    QList<QVSigningBlock::ParsedSigner> signers;
    QList<Issue> errors;
};

void finish(QVSchemeResult &scheme, const QList<QVSigningBlock::ParsedSigner> &signers)
{
    for (const QVSigningBlock::ParsedSigner &p : signers)
        scheme.signers << p.signer;
    if (scheme.signers.isEmpty() && scheme.errors.isEmpty())
        scheme.errors << Issue{Issue::NoSignatures, {}, {}};
    scheme.state = scheme.hasErrors() ? QVSchemeResult::Failed : QVSchemeResult::Verified;
}

// v3 signers, sorted by their first SDK, must follow one another without a gap and cover
// the range asked about. A signer for a development release may start where the one
// before it ends: that release still carries the previous SDK level.
void checkSdkCoverage(QVSchemeResult &scheme, const QList<QVSigningBlock::ParsedSigner> &signers, int minSdk,
                      int maxSdk)
{
    QList<const QVSigningBlock::ParsedSigner *> sorted;
    for (const QVSigningBlock::ParsedSigner &p : signers)
        sorted << &p;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) {
        return a->signer.minSdk < b->signer.minSdk;
    });
    if (sorted.isEmpty())
        return;
    qint64 lastMax = -1;
    for (const QVSigningBlock::ParsedSigner *p : std::as_const(sorted)) {
        const qint64 min = p->signer.minSdk;
        if (lastMax >= 0 && min != lastMax + 1 && !(min == lastMax && p->devRelease)) {
            scheme.errors << Issue{Issue::InconsistentSdkVersions, {}, {}};
            return;
        }
        lastMax = p->signer.maxSdk;
    }
    if (sorted.constFirst()->signer.minSdk > minSdk || lastMax < maxSdk)
        scheme.errors << Issue{Issue::MissingSdkVersions, QString::number(sorted.constFirst()->signer.minSdk),
                               QString::number(lastMax)};
}

QSet<QString> firstCertificates(const QVSchemeResult &scheme)
{
    QSet<QString> set;
    for (const QVSignatureSigner &s : scheme.signers)
        if (const QVCertificateInfo *c = s.certificate())
            set.insert(c->sha256);
    return set;
}

void verifyV4(QVSignatureResult &result, QVZipArchive &apk, const QString &path,
              const QList<QVSigningBlock::ParsedSigner> &v2, const QList<QVSigningBlock::ParsedSigner> &v3)
{
    QVSchemeResult &v4 = result.v4;
    v4.state = QVSchemeResult::Failed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        v4.errors << Issue{Issue::V4Malformed, file.errorString(), {}};
        return;
    }
    const QByteArray head = file.read(kMaxV4Header);
    auto le = [](const QByteArray &b, qsizetype at, int size) {
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v |= quint64(uchar(b[at + i])) << (8 * i);
        return v;
    };
    // version, hashing info and signing info, each length-prefixed part checked against the file.
    qsizetype at = 0;
    auto prefixed = [&](const QByteArray &b, qsizetype &pos, bool &ok) {
        if (!ok || b.size() - pos < 4) {
            ok = false;
            return QByteArray();
        }
        const quint64 length = le(b, pos, 4);
        pos += 4;
        if (quint64(b.size() - pos) < length) {
            ok = false;
            return QByteArray();
        }
        const QByteArray part = b.mid(pos, qsizetype(length));
        pos += qsizetype(length);
        return part;
    };
    bool ok = head.size() >= 4 && le(head, 0, 4) == 2;
    at = 4;
    const QByteArray hashing = prefixed(head, at, ok);
    const QByteArray signing = prefixed(head, at, ok);
    qsizetype h = 0, s = 0;
    bool hashOk = ok && hashing.size() >= 5;
    const quint32 hashAlgorithm = hashOk ? quint32(le(hashing, 0, 4)) : 0;
    const int log2Block = hashOk ? uchar(hashing[4]) : 0;
    h = 5;
    const QByteArray salt = prefixed(hashing, h, hashOk);
    const QByteArray rootHash = prefixed(hashing, h, hashOk);
    bool signOk = ok;
    const QByteArray apkDigest = prefixed(signing, s, signOk);
    const QByteArray certificate = prefixed(signing, s, signOk);
    const QByteArray additional = prefixed(signing, s, signOk);
    const QByteArray publicKey = prefixed(signing, s, signOk);
    quint32 algorithm = 0;
    if (signOk && signing.size() - s >= 4) {
        algorithm = quint32(le(signing, s, 4));
        s += 4;
    } else {
        signOk = false;
    }
    const QByteArray signature = prefixed(signing, s, signOk);
    if (!ok || !hashOk || !signOk || hashAlgorithm != 1 || log2Block != 12 || salt.size() > 32) {
        v4.errors << Issue{Issue::V4Malformed, {}, {}};
        return;
    }

    QVSignatureSigner signer;
    signer.name = QStringLiteral("1");
    const QVCertificateInfo info = QVCertificateInfo::fromDer(certificate);
    if (info.isValid())
        signer.certificates << info;
    else
        signer.errors << Issue{Issue::MalformedCertificate, QStringLiteral("1"), {}};
    // What the signature covers: sizes, the hashing info and the signing info but its key and signature.
    QByteArray data;
    auto put = [&data](quint64 v, int size) {
        for (int i = 0; i < size; ++i)
            data.append(char((v >> (8 * i)) & 0xff));
    };
    auto putBytes = [&](const QByteArray &b) {
        put(quint64(b.size()), 4);
        data.append(b);
    };
    const quint64 size = 4 + 8 + 4 + 1 + 4 + salt.size() + 4 + rootHash.size() + 4 + apkDigest.size() + 4
        + certificate.size() + 4 + additional.size();
    put(size, 4);
    put(quint64(apk.fileSize()), 8);
    put(hashAlgorithm, 4);
    put(quint64(log2Block), 1);
    putBytes(salt);
    putBytes(rootHash);
    putBytes(apkDigest);
    putBytes(certificate);
    putBytes(additional);
    if (!QVSigningBlock::digestOf(algorithm) || !QVSigningBlock::verifySignature(algorithm, publicKey, data, signature))
        signer.errors << Issue{Issue::V4SignatureDidNotVerify, QVSigningBlock::algorithmName(algorithm), {}};
    if (info.isValid() && info.publicKey != publicKey)
        signer.errors << Issue{Issue::PublicKeyMismatch, {}, {}};

    // It belongs to the APK's v3 signer (v2's without v3): same certificate, one of its digests.
    const QList<QVSigningBlock::ParsedSigner> &owners = !v3.isEmpty() ? v3 : v2;
    if (owners.isEmpty()) {
        v4.errors << Issue{Issue::V4NoV2V3, {}, {}};
    } else {
        bool digestFound = false, certificateFound = false;
        for (const QVSigningBlock::ParsedSigner &p : owners) {
            for (const QByteArray &d : p.digests)
                digestFound = digestFound || d == apkDigest;
            if (const QVCertificateInfo *c = p.signer.certificate())
                certificateFound = certificateFound || c->der == info.der;
        }
        if (!digestFound)
            signer.errors << Issue{Issue::V4DigestMismatch, {}, {}};
        if (!certificateFound)
            signer.errors << Issue{Issue::V4CertificateMismatch, {}, {}};
    }
    QByteArray tree;
    if (QVSigningBlock::merkleRoot(apk, salt, &tree) != rootHash)
        signer.errors << Issue{Issue::V4RootHashMismatch, {}, {}};
    // The tree the file carries after its signing info is what the platform streams the
    // APK's blocks against: it must be the APK's own.
    const qint64 treeAt = 4 + 4 + hashing.size() + 4 + signing.size();
    QByteArray stored;
    if (file.seek(treeAt) && file.bytesAvailable() >= 4) {
        const QByteArray size = file.read(4);
        const quint64 length = le(size, 0, 4);
        if (length == quint64(tree.size()))
            stored = file.read(qint64(length));
    }
    // As apksigner has it: the v4 signature does not verify, yet the APK's own signatures
    // still stand (only an incremental install reads the tree).
    const bool treeOk = stored == tree;
    if (!treeOk)
        v4.warnings << Issue{Issue::V4TreeMismatch, {}, {}};
    v4.signers << signer;
    v4.state = v4.hasErrors() || !treeOk ? QVSchemeResult::Failed : QVSchemeResult::Verified;
}

// What the app's manifest asks of its signature: its target SDK (a codename counts as the
// newest) and its sandbox version. Nothing when the manifest cannot be read, as for a
// split without one.
struct SchemeNeeds
{
    int targetSdk = 0;
    int targetSandboxVersion = 1;
};
std::optional<SchemeNeeds> schemeNeeds(QVZipArchive &apk)
{
    const QVZipArchive::Entry *entry = apk.find(QStringLiteral("AndroidManifest.xml"));
    if (!entry)
        return std::nullopt;
    const QByteArray xml = apk.read(*entry, QVApkManifest::kMaxManifestBytes);
    QVApkManifest manifest;
    if (xml.isNull() || !manifest.parse(xml, QByteArray()))
        return std::nullopt;
    SchemeNeeds needs;
    needs.targetSdk = manifest.targetSdk();
    constexpr quint32 kTargetSandboxVersion = 0x0101054c;
    if (const QVBinaryXml::Attribute *a = manifest.xml().root()->attribute(kTargetSandboxVersion, u"targetSandboxVersion");
        a && a->value.type >= QVResValue::IntDec && a->value.type <= QVResValue::IntHex)
        needs.targetSandboxVersion = a->value.toInt();
    return needs;
}

} // namespace

QVSignatureResult QVApkVerifier::verify(const QString &apkPath, const Options &options)
{
    QVZipArchive zip;
    if (!zip.open(apkPath)) {
        QVSignatureResult result;
        result.minSdk = options.minSdk;
        result.maxSdk = options.maxSdk;
        result.errors << Issue{Issue::NotAZip, zip.error(), {}};
        return result;
    }
    return verify(zip, options);
}

QVSignatureResult QVApkVerifier::verify(QVZipArchive &apk, const Options &options)
{
    QVSignatureResult result;
    const int minSdk = qMax(1, options.minSdk);
    const int maxSdk = options.maxSdk;
    result.minSdk = minSdk;
    result.maxSdk = maxSdk;
    if (minSdk > maxSdk) {
        result.errors << Issue{Issue::BadSdkRange, QString::number(minSdk), QString::number(maxSdk)};
        return result;
    }

    const QVZipArchive::Layout &layout = apk.layout();
    QVSigningBlock block;
    QVSigningBlock::Found found = QVSigningBlock::Found::None;
    // The signatures cover the archive as it lies in the file: anything before, after or
    // between its records is something the platform refuses.
    const bool layoutOk = layout.prefixBytes == 0 && layout.trailingBytes == 0 && !layout.zip64
        && layout.centralDirectoryOffset + layout.centralDirectorySize == layout.endRecordOffset;
    found = block.read(apk);
    if (!layoutOk) {
        result.errors << Issue{Issue::ZipLayout,
                               layout.prefixBytes ? QStringLiteral("data before the archive")
                               : layout.trailingBytes ? QStringLiteral("data after the End of Central Directory record")
                                                      : QStringLiteral("the Central Directory is not immediately followed by "
                                                                       "the End of Central Directory record"),
                               {}};
        if (found == QVSigningBlock::Found::Block) {
            result.v2.state = block.value(QVSigningBlock::kV2Id) ? QVSchemeResult::Failed : QVSchemeResult::Absent;
            result.v3.state = block.value(QVSigningBlock::kV3Id) ? QVSchemeResult::Failed : QVSchemeResult::Absent;
        }
        if (QVV1Verifier::present(apk))
            result.v1.state = QVSchemeResult::Failed;
        return result;
    }
    if (found == QVSigningBlock::Found::Malformed)
        result.errors << Issue{Issue::MalformedSigningBlock, {}, {}};
    // The platform reads every member through its local header, whatever the scheme: one
    // that disagrees with the directory makes the APK malformed.
    for (const QVZipArchive::Entry &e : apk.entries()) {
        if (const QString why = apk.localHeaderMismatch(e); !why.isNull()) {
            result.errors << Issue{Issue::MalformedZipEntry, e.name, why};
            break;
        }
    }

    QSet<int> foundSchemes;
    QList<QVSigningBlock::ParsedSigner> v2, v3, v31;
    const auto v2Value = block.value(QVSigningBlock::kV2Id);
    const auto v3Value = block.value(QVSigningBlock::kV3Id);
    const auto v31Value = block.value(QVSigningBlock::kV31Id);
    if (checksV2Plus(maxSdk)) {
        if (v31Value && checksV31(maxSdk)) {
            v31 = QVSigningBlock::parseScheme(*v31Value, true, result.v31.errors, qMax(minSdk, kT), maxSdk);
            foundSchemes.insert(31);
        } else if (v31Value) {
            result.v31.state = QVSchemeResult::NotRequired;
        }
        if (v3Value && checksV3(maxSdk)) {
            v3 = QVSigningBlock::parseScheme(*v3Value, true, result.v3.errors, qMax(minSdk, kP), maxSdk);
            foundSchemes.insert(3);
        } else if (v3Value) {
            result.v3.state = QVSchemeResult::NotRequired;
        }
        if (v2Value && checksV2(minSdk, foundSchemes.contains(3))) {
            v2 = QVSigningBlock::parseScheme(*v2Value, false, result.v2.errors, qMax(minSdk, kN), maxSdk);
            foundSchemes.insert(2);
        } else if (v2Value) {
            result.v2.state = QVSchemeResult::NotRequired;
        }
    } else {
        for (auto [value, scheme] : {std::pair{v2Value, &result.v2}, {v3Value, &result.v3}, {v31Value, &result.v31}})
            if (value)
                scheme->state = QVSchemeResult::NotRequired;
    }

    // One pass over the file computes every digest any signer claims.
    QList<int> wanted;
    for (const auto *list : {&v2, &v3, &v31})
        for (const QVSigningBlock::ParsedSigner &p : *list)
            for (auto it = p.digests.cbegin(); it != p.digests.cend(); ++it)
                if (!wanted.contains(it.key()))
                    wanted << it.key();
    const QHash<int, QByteArray> digests =
        wanted.isEmpty() ? QHash<int, QByteArray>() : QVSigningBlock::contentDigests(apk, block.offset(), wanted);
    // The verity digest is a tree over 4 KB blocks with the signing block left out: the
    // block must start and end on a block's edge.
    const bool verityAligned = block.offset() % 4096 == 0
        && (layout.centralDirectoryOffset - block.offset()) % 4096 == 0;
    for (auto *list : {&v2, &v3, &v31}) {
        for (QVSigningBlock::ParsedSigner &p : *list) {
            if (p.digests.contains(QVSigningBlock::VerityChunkedSha256) && !verityAligned)
                p.signer.errors << Issue{Issue::VerityUnaligned, {}, {}};
            for (auto it = p.digests.cbegin(); it != p.digests.cend(); ++it) {
                if (digests.value(it.key()) != it.value())
                    p.signer.errors << Issue{Issue::ContentDigestMismatch,
                                             it.key() == QVSigningBlock::ChunkedSha256   ? QStringLiteral("CHUNKED_SHA256")
                                             : it.key() == QVSigningBlock::ChunkedSha512 ? QStringLiteral("CHUNKED_SHA512")
                                                                                         : QStringLiteral("VERITY_CHUNKED_SHA256"),
                                             {}};
            }
        }
    }
    // v3.1's signers need cover only the newest level asked about: a rotation may target a
    // release later than the first that reads v3.1, and v3.0 covers the levels before it.
    const bool v31Found = foundSchemes.contains(31);
    int rotationMinSdk = 0;
    if (v31Found) {
        finish(result.v31, v31);
        checkSdkCoverage(result.v31, v31, maxSdk, maxSdk);
        result.v31.state = result.v31.hasErrors() ? QVSchemeResult::Failed : QVSchemeResult::Verified;
        for (const QVSigningBlock::ParsedSigner &p : std::as_const(v31))
            rotationMinSdk = rotationMinSdk == 0 ? p.signer.minSdk : qMin(rotationMinSdk, p.signer.minSdk);
        if (!v3Value)
            result.errors << Issue{Issue::V31WithoutV3, {}, {}};
    }
    if (foundSchemes.contains(3)) {
        finish(result.v3, v3);
        checkSdkCoverage(result.v3, v3, qMax(minSdk, kP), v31Found && rotationMinSdk > 0 ? rotationMinSdk - 1 : maxSdk);
        // The v3.0 signer's stripping protection for v3.1: the first SDK of the rotation.
        for (qsizetype i = 0; i < v3.size(); ++i) {
            const QVSigningBlock::ParsedSigner &p = v3.at(i);
            QVSignatureSigner &signer = result.v3.signers[i];
            if (p.devRelease)
                signer.warnings << Issue{Issue::V31DevReleaseOnV3, {}, {}};
            if (!checksV31(maxSdk))
                continue;
            if (p.announcesRotation && !v31Found)
                signer.errors << Issue{Issue::V31BlockMissing, QString::number(p.rotationMinSdk), {}};
            else if (p.announcesRotation && p.rotationMinSdk != rotationMinSdk)
                signer.errors << Issue{Issue::V31RotationMinSdkMismatch, QString::number(p.rotationMinSdk),
                                       QString::number(rotationMinSdk)};
            else if (!p.announcesRotation && v31Found)
                signer.warnings << Issue{Issue::V31RotationMinSdkAttrMissing, QString::number(rotationMinSdk), {}};
        }
        result.v3.state = result.v3.hasErrors() ? QVSchemeResult::Failed : QVSchemeResult::Verified;
    }
    // A v2 signer that names v3 on a platform that reads v3: someone removed the v3 block.
    if (foundSchemes.contains(2) && checksV3(maxSdk) && !foundSchemes.contains(3)) {
        for (const QVSigningBlock::ParsedSigner &p : std::as_const(v2))
            if (p.strippingProtection == 3) {
                result.v2.errors << Issue{Issue::V2StrippedV3, {}, {}};
                break;
            }
    }
    if (foundSchemes.contains(2))
        finish(result.v2, v2);
    if (!options.v4SignaturePath.isEmpty() && checksV2Plus(maxSdk))
        verifyV4(result, apk, options.v4SignaturePath, v2, v3);

    const bool v1Present = QVV1Verifier::present(apk);
    if (checksV1(minSdk, !foundSchemes.isEmpty())) {
        // Platforms before 24 read nothing but a JAR signature. An APK that carries no
        // signature at all is unsigned, which says it all.
        if (v1Present)
            result.v1 = QVV1Verifier::verify(apk, foundSchemes, minSdk, maxSdk);
        else if (!foundSchemes.isEmpty())
            result.errors << Issue{Issue::NoManifest, {}, {}};
    } else if (v1Present) {
        result.v1.state = QVSchemeResult::NotRequired;
    }
    if (layout.duplicateNames > 0)
        for (const QVZipArchive::Entry &e : apk.entries())
            if (apk.count(e.name) > 1 && apk.find(e.name) != &e) {
                result.errors << Issue{Issue::DuplicateEntry, e.name, {}};
                break;
            }

    // An app for a sandbox version of 2 or more installs from Android 8.0 only with a
    // v2 or later signature; one that targets Android 11 or later, only with a verified one.
    if (const std::optional<SchemeNeeds> needs = schemeNeeds(apk)) {
        if (maxSdk >= kO && needs->targetSandboxVersion > 1 && foundSchemes.isEmpty())
            result.errors << Issue{Issue::NoSchemeForTargetSandbox, QString::number(needs->targetSandboxVersion), {}};
        if (needs->targetSdk >= kR && maxSdk >= needs->targetSdk && !result.v2.verified() && !result.v3.verified()
            && !result.v31.verified())
            result.errors << Issue{Issue::MinSchemeForTargetSdk, QString::number(needs->targetSdk), {}};
    }

    // The schemes must agree on who signed.
    if (result.v1.verified() && result.v2.verified() && firstCertificates(result.v1) != firstCertificates(result.v2))
        result.errors << Issue{Issue::V1V2SignersMismatch, {}, {}};
    if (result.v2.verified() && result.v3.verified()) {
        const QVSignatureSigner *oldest = nullptr;
        for (const QVSignatureSigner &s : std::as_const(result.v3.signers))
            if (!oldest || s.minSdk < oldest->minSdk)
                oldest = &s;
        QSet<QString> expected;
        if (oldest && !oldest->lineage.isEmpty())
            expected.insert(oldest->lineage.constFirst().sha256);
        else if (oldest && oldest->certificate())
            expected.insert(oldest->certificate()->sha256);
        if (firstCertificates(result.v2) != expected)
            result.errors << Issue{Issue::V2V3SignersMismatch, {}, {}};
    }

    const bool anyVerified = result.v1.verified() || result.v2.verified() || result.v3.verified()
        || result.v31.verified();
    result.verified = anyVerified && result.allErrors().isEmpty();
    return result;
}
