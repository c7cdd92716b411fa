/*
 * Verifies the JAR (v1) signatures of an APK and reports every problem as an issue. verify reads
 * META-INF/MANIFEST.MF and each .SF with its signature block. It checks each block's PKCS#7
 * signature over its .SF, then checks the .SF digests against the whole manifest or against single
 * sections, then digests every other entry against its manifest section. ManifestReader splits
 * manifests while they inflate, within byte and count limits. verifyPkcs7 and unsupportedLevels
 * share the first signer's algorithms through a per-thread memo keyed by the block bytes. Entry
 * digests may run on several threads, each with its own reopened archive, and their findings go
 * into per-entry slots that verify merges in entry order.
 */
#include "apk/v1_verifier.h"

#include "apk/der_memo.h"
#include "apk/zip_archive.h"

#include <QHash>
#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Issue = QVSignatureIssue;

// A signature block is a few kilobytes.
constexpr qint64 kMaxBlock = 1024 * 1024;
// The most signers the platform accepts in one scheme.
constexpr qsizetype kMaxSigners = 10;
// Kept as bytes so that its size can serve as the offset of the file name inside a member name. It
// is wrapped in QLatin1StringView for prefix tests.
const QByteArray kMetaInf = "META-INF/";
const QString kManifest = QStringLiteral("META-INF/MANIFEST.MF");

// "SHA-256" from "sha-256-digest" style names; null for algorithms JAR signing does not use.
const EVP_MD *mdFor(const QByteArray &lowerAlgorithm)
{
    // Attribute names are lowercased when read, so only lowercase spellings arrive here. Both
    // "sha1" and "sha-1" map to SHA-1.
    if (lowerAlgorithm == "sha1" || lowerAlgorithm == "sha-1")
        return EVP_sha1();
    if (lowerAlgorithm == "sha-256")
        return EVP_sha256();
    if (lowerAlgorithm == "sha-384")
        return EVP_sha384();
    if (lowerAlgorithm == "sha-512")
        return EVP_sha512();
    if (lowerAlgorithm == "md5")
        return EVP_md5();
    return nullptr;
}

QByteArray digestOf(const EVP_MD *md, const QByteArray &bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest sets size to the real digest length, for example 32 for SHA-256, never more than
    // EVP_MAX_MD_SIZE.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), out, &size, md, nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(size));
}

// Every "<alg><suffix>" attribute of a section whose algorithm is known: (name, md, value).
struct Claimed
{
    QByteArray algorithm;
    // A static libcrypto digest method, not owned by this struct.
    const EVP_MD *md;
    QByteArray digest;
};
QList<Claimed> claimedDigests(const QVV1Verifier::Section &section, const QByteArray &suffix)
{
    QList<Claimed> out;
    for (const auto &[name, value] : section.attributes) {
        if (!name.endsWith(suffix))
            continue;
        // For example, the name "sha-256-digest" with the suffix "-digest" gives the algorithm
        // "sha-256".
        const QByteArray algorithm = name.chopped(suffix.size());
        // Strict base64, as the platform decodes it: a character outside the alphabet
        // spoils the digest rather than being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        // Attributes with an algorithm mdFor does not know are dropped, so a section whose only
        // digests are unknown yields an empty list. A value that fails to decode is kept as an
        // empty digest.
        if (const EVP_MD *md = mdFor(algorithm))
            out.append({algorithm.toUpper(), md, decoded ? *decoded : QByteArray()});
    }
    return out;
}

// Which platforms verify a JAR signature block, by the SignerInfo's digest and signature
// algorithm: older releases knew fewer pairs, and 21 to 23 accepted some pairs by mistake.
// Ranges are inclusive; an open end is written as kNoEnd.
constexpr int kNoEnd = std::numeric_limits<int>::max();
struct LevelRange
{
    int from;
    int to;
};
struct AlgorithmSupport
{
    int digest;    // NID of the digest algorithm
    int signature; // NID of the signature algorithm
    LevelRange first;
    LevelRange second; // {0, -1}: none
};
constexpr LevelRange kNone{0, -1};
constexpr LevelRange kBuggy{21, 23};

// unsupportedLevels looks up a row by an exact (digest, signature) match and collects both of its
// ranges. For example, SHA-256 with rsaEncryption covers 0 to 8 and 18 onward, which leaves 9 to
// 17 uncovered.
constexpr AlgorithmSupport kJarAlgorithms[] = {
    // RSA
    {NID_md5, NID_rsaEncryption, {0, kNoEnd}, kNone},
    {NID_md5, NID_md5WithRSAEncryption, {0, 8}, {21, kNoEnd}},
    {NID_md5, NID_sha1WithRSAEncryption, kBuggy, kNone},
    {NID_md5, NID_sha224WithRSAEncryption, kBuggy, kNone},
    {NID_md5, NID_sha256WithRSAEncryption, kBuggy, kNone},
    {NID_md5, NID_sha384WithRSAEncryption, kBuggy, kNone},
    {NID_md5, NID_sha512WithRSAEncryption, kBuggy, kNone},
    {NID_sha1, NID_rsaEncryption, {0, kNoEnd}, kNone},
    {NID_sha1, NID_md5WithRSAEncryption, kBuggy, kNone},
    {NID_sha1, NID_sha1WithRSAEncryption, {0, kNoEnd}, kNone},
    {NID_sha1, NID_sha224WithRSAEncryption, kBuggy, kNone},
    {NID_sha1, NID_sha256WithRSAEncryption, kBuggy, kNone},
    {NID_sha1, NID_sha384WithRSAEncryption, kBuggy, kNone},
    {NID_sha1, NID_sha512WithRSAEncryption, kBuggy, kNone},
    {NID_sha224, NID_rsaEncryption, {0, 8}, {21, kNoEnd}},
    {NID_sha224, NID_md5WithRSAEncryption, kBuggy, kNone},
    {NID_sha224, NID_sha1WithRSAEncryption, kBuggy, kNone},
    {NID_sha224, NID_sha224WithRSAEncryption, {0, 8}, {21, kNoEnd}},
    {NID_sha224, NID_sha256WithRSAEncryption, {21, 21}, kNone},
    {NID_sha224, NID_sha384WithRSAEncryption, kBuggy, kNone},
    {NID_sha224, NID_sha512WithRSAEncryption, kBuggy, kNone},
    {NID_sha256, NID_rsaEncryption, {0, 8}, {18, kNoEnd}},
    {NID_sha256, NID_md5WithRSAEncryption, kBuggy, kNone},
    {NID_sha256, NID_sha1WithRSAEncryption, {21, 21}, kNone},
    {NID_sha256, NID_sha224WithRSAEncryption, kBuggy, kNone},
    {NID_sha256, NID_sha256WithRSAEncryption, {0, 8}, {18, kNoEnd}},
    {NID_sha256, NID_sha384WithRSAEncryption, kBuggy, kNone},
    {NID_sha256, NID_sha512WithRSAEncryption, kBuggy, kNone},
    {NID_sha384, NID_rsaEncryption, {18, kNoEnd}, kNone},
    {NID_sha384, NID_md5WithRSAEncryption, kBuggy, kNone},
    {NID_sha384, NID_sha1WithRSAEncryption, kBuggy, kNone},
    {NID_sha384, NID_sha224WithRSAEncryption, kBuggy, kNone},
    {NID_sha384, NID_sha256WithRSAEncryption, kBuggy, kNone},
    {NID_sha384, NID_sha384WithRSAEncryption, {21, kNoEnd}, kNone},
    {NID_sha384, NID_sha512WithRSAEncryption, kBuggy, kNone},
    {NID_sha512, NID_rsaEncryption, {18, kNoEnd}, kNone},
    {NID_sha512, NID_md5WithRSAEncryption, kBuggy, kNone},
    {NID_sha512, NID_sha1WithRSAEncryption, kBuggy, kNone},
    {NID_sha512, NID_sha224WithRSAEncryption, kBuggy, kNone},
    {NID_sha512, NID_sha256WithRSAEncryption, kBuggy, kNone},
    {NID_sha512, NID_sha384WithRSAEncryption, {21, 21}, kNone},
    {NID_sha512, NID_sha512WithRSAEncryption, {21, kNoEnd}, kNone},
    // DSA
    {NID_md5, NID_dsaWithSHA1, kBuggy, kNone},
    {NID_md5, NID_dsa_with_SHA224, kBuggy, kNone},
    {NID_md5, NID_dsa_with_SHA256, kBuggy, kNone},
    {NID_sha1, NID_dsa, {0, kNoEnd}, kNone},
    {NID_sha1, NID_dsaWithSHA1, {9, kNoEnd}, kNone},
    {NID_sha1, NID_dsa_with_SHA224, kBuggy, kNone},
    {NID_sha1, NID_dsa_with_SHA256, kBuggy, kNone},
    {NID_sha224, NID_dsa, {22, kNoEnd}, kNone},
    {NID_sha224, NID_dsaWithSHA1, kBuggy, kNone},
    {NID_sha224, NID_dsa_with_SHA224, {21, kNoEnd}, kNone},
    {NID_sha224, NID_dsa_with_SHA256, kBuggy, kNone},
    {NID_sha256, NID_dsa, {22, kNoEnd}, kNone},
    {NID_sha256, NID_dsaWithSHA1, kBuggy, kNone},
    {NID_sha256, NID_dsa_with_SHA224, kBuggy, kNone},
    {NID_sha256, NID_dsa_with_SHA256, {21, kNoEnd}, kNone},
    {NID_sha384, NID_dsaWithSHA1, kBuggy, kNone},
    {NID_sha384, NID_dsa_with_SHA224, kBuggy, kNone},
    {NID_sha384, NID_dsa_with_SHA256, kBuggy, kNone},
    {NID_sha512, NID_dsaWithSHA1, kBuggy, kNone},
    {NID_sha512, NID_dsa_with_SHA224, kBuggy, kNone},
    {NID_sha512, NID_dsa_with_SHA256, kBuggy, kNone},
    // EC
    {NID_sha1, NID_X9_62_id_ecPublicKey, {18, kNoEnd}, kNone},
    {NID_sha224, NID_X9_62_id_ecPublicKey, {21, kNoEnd}, kNone},
    {NID_sha256, NID_X9_62_id_ecPublicKey, {18, kNoEnd}, kNone},
    {NID_sha384, NID_X9_62_id_ecPublicKey, {18, kNoEnd}, kNone},
    {NID_sha512, NID_X9_62_id_ecPublicKey, {18, kNoEnd}, kNone},
    {NID_sha1, NID_ecdsa_with_SHA1, {18, kNoEnd}, kNone},
    {NID_sha224, NID_ecdsa_with_SHA224, {21, kNoEnd}, kNone},
    {NID_sha256, NID_ecdsa_with_SHA256, {21, kNoEnd}, kNone},
    {NID_sha384, NID_ecdsa_with_SHA384, {21, kNoEnd}, kNone},
    {NID_sha512, NID_ecdsa_with_SHA512, {21, kNoEnd}, kNone},
};

// The other digest and ECDSA pairs: accepted on 21 to 23 only.
bool buggyEcdsaPair(int digest, int signature)
{
    // Only consulted when no row of kJarAlgorithms matches, so a pair listed there never gets the
    // 21 to 23 range from here.
    static constexpr int kDigests[] = {NID_md5, NID_sha1, NID_sha224, NID_sha256, NID_sha384, NID_sha512};
    static constexpr int kEcdsa[] = {NID_ecdsa_with_SHA1, NID_ecdsa_with_SHA224, NID_ecdsa_with_SHA256,
                                     NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512};
    return std::find(std::begin(kDigests), std::end(kDigests), digest) != std::end(kDigests)
        && std::find(std::begin(kEcdsa), std::end(kEcdsa), signature) != std::end(kEcdsa);
}

QString friendlyName(int nid)
{
    // Plain digest and key algorithms get a short name. Combined signature NIDs go on to kPairs.
    switch (nid) {
    case NID_md5: return QStringLiteral("MD5");
    case NID_sha1: return QStringLiteral("SHA-1");
    case NID_sha224: return QStringLiteral("SHA-224");
    case NID_sha256: return QStringLiteral("SHA-256");
    case NID_sha384: return QStringLiteral("SHA-384");
    case NID_sha512: return QStringLiteral("SHA-512");
    case NID_rsaEncryption: return QStringLiteral("RSA");
    case NID_dsa: return QStringLiteral("DSA");
    case NID_X9_62_id_ecPublicKey: return QStringLiteral("ECDSA");
    default: break;
    }
    struct Pair
    {
        int signature;
        int digest;
        const char *family;
    };
    static constexpr Pair kPairs[] = {
        {NID_md5WithRSAEncryption, NID_md5, "RSA"},       {NID_sha1WithRSAEncryption, NID_sha1, "RSA"},
        {NID_sha224WithRSAEncryption, NID_sha224, "RSA"}, {NID_sha256WithRSAEncryption, NID_sha256, "RSA"},
        {NID_sha384WithRSAEncryption, NID_sha384, "RSA"}, {NID_sha512WithRSAEncryption, NID_sha512, "RSA"},
        {NID_dsaWithSHA1, NID_sha1, "DSA"},               {NID_dsa_with_SHA224, NID_sha224, "DSA"},
        {NID_dsa_with_SHA256, NID_sha256, "DSA"},         {NID_ecdsa_with_SHA1, NID_sha1, "ECDSA"},
        {NID_ecdsa_with_SHA224, NID_sha224, "ECDSA"},     {NID_ecdsa_with_SHA256, NID_sha256, "ECDSA"},
        {NID_ecdsa_with_SHA384, NID_sha384, "ECDSA"},     {NID_ecdsa_with_SHA512, NID_sha512, "ECDSA"},
    };
    // A combined NID names its digest through a recursive call. For example,
    // NID_sha256WithRSAEncryption becomes "SHA-256 with RSA".
    for (const Pair &p : kPairs)
        if (p.signature == nid)
            return QStringLiteral("%1 with %2").arg(friendlyName(p.digest), QLatin1StringView(p.family));
    // Any other NID gets libcrypto's short name, or a fixed phrase when libcrypto has none.
    const char *name = OBJ_nid2sn(nid);
    return name ? QString::fromLatin1(name) : QStringLiteral("an unknown algorithm");
}

// One entry whose digests the manifest claims, and where its findings go.
struct DigestWork
{
    const QVZipArchive::Entry *entry;
    QList<Claimed> claimed;
    // Points into verify's per-entry slot for this entry, so threads working on different entries
    // never write the same list.
    QList<Issue> *issues;
    QList<Issue> *warnings;
};

void checkDigest(QVZipArchive &apk, const DigestWork &w)
{
    const QVZipArchive::Entry &e = *w.entry;
    // One context per claimed algorithm, so a single pass over the inflated bytes feeds them all.
    // The shared_ptr deleter frees each context when the list goes.
    QList<std::shared_ptr<EVP_MD_CTX>> contexts;
    for (const Claimed &c : w.claimed) {
        contexts << std::shared_ptr<EVP_MD_CTX>(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(contexts.last().get(), c.md, nullptr);
    }
    bool crcMismatch = false;
    // Content is hashed as it streams and never kept whole, so no size cap is passed. A CRC
    // mismatch becomes only a warning, and the digests decide.
    const bool read = apk.streamUncheckedCrc(
        e, std::numeric_limits<qint64>::max(),
        [&](const char *data, qint64 length) {
            for (const auto &ctx : contexts)
                EVP_DigestUpdate(ctx.get(), data, size_t(length));
            return true;
        },
        &crcMismatch);
    // An unreadable entry gets one issue and no digest comparison.
    if (!read) {
        *w.issues << Issue{Issue::EntryUnreadable, e.name, apk.error()};
        return;
    }
    if (crcMismatch)
        *w.warnings << Issue{Issue::CrcMismatch, e.name, {}};
    // contexts and w.claimed share their indices, so each final digest is compared with the one
    // claimed for the same algorithm. Each mismatch adds its own issue naming that algorithm.
    for (qsizetype i = 0; i < w.claimed.size(); ++i) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(contexts.at(i).get(), out, &size);
        if (QByteArray(reinterpret_cast<const char *>(out), int(size)) != w.claimed.at(i).digest)
            *w.issues << Issue{Issue::EntryDigestMismatch, e.name, QString::fromLatin1(w.claimed.at(i).algorithm)};
    }
}

// Below this much to inflate, a second thread costs more than it saves.
constexpr quint64 kParallelBytes = 4ull * 1024 * 1024;

// Digests every entry of work; each thread reads through an archive of its own.
void checkDigests(QVZipArchive &apk, const QList<DigestWork> &work)
{
    // Sums the declared uncompressed sizes. For example, 3 MiB in all stays on one thread, while
    // 10 MiB uses idealThreadCount clamped to 1..4.
    quint64 total = 0;
    for (const DigestWork &w : work)
        total += w.entry->size;
    const int threads = total < kParallelBytes ? 1 : std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<std::unique_ptr<QVZipArchive>> others;
    // A failed reopen just means one thread fewer, since the calling thread drains the work as
    // well.
    for (int t = 1; t < threads; ++t)
        if (auto copy = apk.reopen())
            others.push_back(std::move(copy));
    // Each thread claims the next index atomically, so each work item is checked exactly once
    // whatever the thread count. Results land in that item's own lists, so no locking is needed.
    std::atomic<qsizetype> next{0};
    auto drain = [&](QVZipArchive &archive) {
        for (qsizetype i = next++; i < work.size(); i = next++)
            checkDigest(archive, work.at(i));
    };
    std::vector<std::thread> running;
    for (const auto &other : others)
        running.emplace_back([&drain, archive = other.get()] { drain(*archive); });
    // The calling thread works through the original archive.
    drain(apk);
    for (std::thread &t : running)
        t.join();
}

bool needsDigest(const QString &name)
{
    // Directory entries carry no content and are never digested.
    if (name.endsWith(u'/'))
        return false;
    // Anything outside META-INF, or in a folder below it, is digested. For example,
    // META-INF/services/x needs a digest, but META-INF/CERT.RSA does not.
    if (!name.startsWith(QLatin1StringView(kMetaInf)) || name.indexOf(u'/', kMetaInf.size()) >= 0)
        return true;
    const QString file = name.mid(kMetaInf.size()).toLower();
    // The file name is compared case-insensitively. The manifest, .SF and block files, and names
    // starting "sig-" are left out.
    return !(file == u"manifest.mf" || file.endsWith(u".sf") || file.endsWith(u".rsa") || file.endsWith(u".dsa")
             || file.endsWith(u".ec") || file.startsWith(u"sig-"));
}

// The digest and signature algorithm of a block's first signer; -1 for both when the
// block has none. Kept per block, so that the level check needs no second parse.
using SignerAlgorithms = std::pair<int, int>;
QVDerMemo<SignerAlgorithms> &signerAlgorithmMemo()
{
    // thread_local, so concurrent verifications need no lock. verifyPkcs7 and unsupportedLevels
    // both call get with the block bytes as the key.
    thread_local QVDerMemo<SignerAlgorithms> memo;
    return memo;
}

SignerAlgorithms signerAlgorithms(PKCS7 *p7)
{
    // A block that is not signed data, or that has no signer or lacks its algorithm fields, yields
    // (-1, -1). unsupportedLevels then reports nothing.
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign)
        return {-1, -1};
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(infos) < 1)
        return {-1, -1};
    const PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    if (!info->digest_alg || !info->digest_enc_alg)
        return {-1, -1};
    // Only the first SignerInfo counts. An OID libcrypto does not know gives NID_undef, which
    // matches no table row.
    return {OBJ_obj2nid(info->digest_alg->algorithm), OBJ_obj2nid(info->digest_enc_alg->algorithm)};
}

} // namespace

namespace {

// A section's entry name: its Name attribute, whatever its case; none when it has none.
std::optional<QByteArray> nameOf(const QVV1Verifier::Section &section)
{
    // Names were lowercased when read, so "Name", "NAME" and "name" all match, and the first such
    // attribute wins.
    for (const auto &[name, value] : section.attributes)
        if (name == "name")
            return value;
    return std::nullopt;
}

// From Android 7.0 on, a SignerInfo with signed attributes must name its content type,
// and name it data, the content a JAR signature signs, and carry exactly one message
// digest. Empty when it does, or has no signed attributes; else what is wrong.
QString signedAttributeProblem(const QByteArray &block)
{
    const auto *p = reinterpret_cast<const unsigned char *>(block.constData());
    // Parsed afresh from the block. A block that does not parse already fails verifyPkcs7, and
    // verify records this problem only for a signer with no errors.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, block.size()), PKCS7_free);
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign)
        return QString();
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7.get());
    // Every SignerInfo is checked, not only the first, and the first rule broken decides the
    // message.
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        STACK_OF(X509_ATTRIBUTE) *attributes = sk_PKCS7_SIGNER_INFO_value(infos, i)->auth_attr;
        if (sk_X509_ATTRIBUTE_num(attributes) <= 0)
            continue;
        // Counts the attributes of one type by resuming the search after each hit.
        // X509at_get_attr_by_NID returns -1 when none remain.
        auto count = [attributes](int nid) {
            int n = 0;
            for (int at = X509at_get_attr_by_NID(attributes, nid, -1); at >= 0;
                 at = X509at_get_attr_by_NID(attributes, nid, at))
                ++n;
            return n;
        };
        const int contentTypes = count(NID_pkcs9_contentType);
        if (contentTypes == 0)
            return QStringLiteral("signed attributes without a content type");
        const X509_ATTRIBUTE *contentType =
            X509at_get_attr(attributes, X509at_get_attr_by_NID(attributes, NID_pkcs9_contentType, -1));
        const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE *>(contentType), 0);
        // The content type must be a single attribute holding a single value, and that value must
        // be an OID equal to pkcs7-data.
        if (contentTypes > 1 || X509_ATTRIBUTE_count(contentType) != 1 || !value || value->type != V_ASN1_OBJECT
            || OBJ_obj2nid(value->value.object) != NID_pkcs7_data)
            return QStringLiteral("a signed content type other than data");
        const int digests = count(NID_pkcs9_messageDigest);
        // Two messageDigest attributes give "several signed message digests". One attribute with
        // two values also fails, and since digests is then 1, it reads "several" too.
        if (digests != 1
            || X509_ATTRIBUTE_count(X509at_get_attr(attributes, X509at_get_attr_by_NID(attributes, NID_pkcs9_messageDigest, -1)))
                != 1)
            return QStringLiteral("%1 signed message digests").arg(digests == 0 ? QStringLiteral("no") : QStringLiteral("several"));
    }
    return QString();
}

} // namespace

// Compares exactly against the stored lowercase names, so callers pass the name in lowercase. An
// absent attribute gives a null array.
QByteArray QVV1Verifier::Section::value(const QByteArray &lowerName) const
{
    for (const auto &[name, v] : attributes)
        if (name == lowerName)
            return v;
    return QByteArray();
}

namespace {

// Splits a manifest into sections while it inflates, holding no more sections and
// attributes than the limits allow: a hostile manifest of tiny sections would otherwise
// cost a hundred times its size in bookkeeping.
class ManifestReader
{
public:
    struct Limits
    {
        qint64 maxBytes;
        qsizetype maxSections;
        qsizetype maxAttributes; // in all sections together
    };
    ManifestReader(const QString &name, const Limits &limits) : m_name(name), m_limits(limits) {}

    // False once the bytes pass a limit; error() says which.
    bool feed(const char *data, qint64 length)
    {
        // Once a limit has been passed, every later feed returns false at once.
        if (!m_error.isNull())
            return false;
        // Written as a subtraction so that a huge length cannot overflow a sum. For example, with
        // 32 MiB allowed and 10 bytes short of that held, an 11-byte piece fails.
        if (length > m_limits.maxBytes - m_bytes.size())
            return fail(QStringLiteral("%1 is larger than %2 bytes").arg(m_name).arg(m_limits.maxBytes));
        m_bytes.append(data, length);
        // Only complete lines are parsed now. A trailing partial line stays in m_bytes for the
        // next feed.
        return parseLines(false);
    }
    bool finish()
    {
        // Parses the last line even when it has no line end, then closes the last attribute and
        // section. A manifest that does not end in a blank line still yields its final section,
        // whose raw text runs to the end of the bytes.
        if (!m_error.isNull() || !parseLines(true) || !flushAttribute())
            return false;
        if (!m_current.attributes.isEmpty()) {
            m_current.raw = m_bytes.mid(m_start);
            return addSection();
        }
        return true;
    }
    const QByteArray &bytes() const { return m_bytes; }
    // Moves the sections out, so a second call returns an empty list.
    QList<QVV1Verifier::Section> takeSections() { return std::move(m_sections); }
    QString error() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }
    bool addSection()
    {
        // Counted as each section completes. limitsFor sets this to one more than the archive's
        // entries.
        if (m_sections.size() >= m_limits.maxSections)
            return fail(QStringLiteral("%1 has more than %2 sections, more than the APK has members")
                            .arg(m_name)
                            .arg(m_limits.maxSections));
        m_sections.append(std::move(m_current));
        // Reset after the move so that the next section starts empty.
        m_current = QVV1Verifier::Section();
        return true;
    }
    // An attribute is "name: value", split at the first colon and space once its
    // continuation lines are joined; a line without them is a name with an empty value.
    // Neither part is trimmed: "Name:x" names no entry, "Name: x " another one.
    bool flushAttribute()
    {
        if (!m_pending)
            return true;
        m_pending = false;
        // For example, "SHA-256-Digest: abc=" gives the name sha-256-digest and the value abc=.
        // "Name:x" has no ": ", so the whole line is the name and the value is empty.
        const qsizetype split = m_line.indexOf(": ");
        QByteArray name = split < 0 ? m_line : m_line.left(split);
        // Empty rather than null, so an attribute that is present but empty differs from
        // Section::value's null for an absent one.
        QByteArray value = split < 0 ? QByteArray("") : m_line.mid(split + 2);
        m_current.attributes.append({name.toLower(), value});
        m_line.clear();
        return true;
    }
    bool startAttribute(const QByteArray &line)
    {
        if (!flushAttribute())
            return false;
        // The count runs across all sections. Continuation lines join the pending attribute
        // without adding to it.
        if (++m_attributes > m_limits.maxAttributes)
            return fail(QStringLiteral("%1 has more than %2 attributes").arg(m_name).arg(m_limits.maxAttributes));
        m_line = line;
        m_pending = true;
        return true;
    }
    // Every complete line from m_at on; at the end, the last one too.
    bool parseLines(bool atEnd)
    {
        const qsizetype size = m_bytes.size();
        const char *bytes = m_bytes.constData();
        while (m_at < size) {
            // m_scan resumes the end-of-line search where the previous feed stopped, so a long
            // line arriving in many pieces is scanned once, not from its start on each feed.
            qsizetype end = qMax(m_at, m_scan);
            while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
                ++end;
            // A line still inflating, or a CR whose LF may come in the next piece.
            if (!atEnd && (end == size || (bytes[end] == '\r' && end + 1 == size))) {
                m_scan = end;
                return true;
            }
            m_scan = 0;
            qsizetype next = end;
            // CRLF, a lone CR and a lone LF each end one line. For example, "a\r\rb" gives "a",
            // then an empty line, then "b", and that empty line ends a section.
            if (next < size && bytes[next] == '\r')
                ++next;
            if (next < size && bytes[next] == '\n' && (next == end || bytes[next - 1] == '\r'))
                ++next;
            if (next == end && end < size) // a lone "\n"
                ++next;
            const QByteArray line = m_bytes.mid(m_at, end - m_at);
            // A blank line ends the current section, and its raw bytes include the blank line's
            // own terminator. Consecutive blank lines add no empty sections, because an empty
            // m_current is not added.
            if (line.isEmpty()) {
                flushAttribute();
                if (!m_current.attributes.isEmpty()) {
                    m_current.raw = m_bytes.mid(m_start, next - m_start);
                    if (!addSection())
                        return false;
                }
                m_start = next;
            } else if (line.startsWith(' ') && m_pending) {
                m_line += line.mid(1);
            } else if (!startAttribute(line)) {
                return false;
            }
            m_at = next;
        }
        return true;
    }

    QString m_name;
    Limits m_limits;
    QString m_error;
    QByteArray m_bytes;
    QList<QVV1Verifier::Section> m_sections;
    QVV1Verifier::Section m_current;
    qsizetype m_at = 0;    // the first byte not parsed yet
    qsizetype m_scan = 0;  // how far the line starting at m_at was searched for its end
    qsizetype m_start = 0; // where the section being read starts
    // Attributes started so far across all sections, checked against maxAttributes.
    qsizetype m_attributes = 0;
    QByteArray m_line;     // the attribute being read, continuation lines joined
    // Whether m_line holds an attribute not yet appended to m_current.
    bool m_pending = false;
};

// A manifest or .SF larger than this is refused (one for 65,535 members with two digests
// each is a few megabytes); each section names one member, and one has few attributes.
constexpr qint64 kMaxManifestBytes = 32ll * 1024 * 1024;
constexpr qsizetype kAttributesPerSection = 8;
constexpr qsizetype kAttributeAllowance = 1024;

ManifestReader::Limits limitsFor(const QVZipArchive &apk)
{
    // One section per entry plus the main section. For example, 100 entries allow 101 sections and
    // 101 * 8 + 1024 = 1832 attributes.
    const qsizetype sections = apk.entries().size() + 1;
    return {kMaxManifestBytes, sections, sections * kAttributesPerSection + kAttributeAllowance};
}

// Reads and splits a manifest or .SF as it inflates; false with the reason when the
// member is unreadable or passes a limit.
bool readManifest(QVZipArchive &apk, const QVZipArchive::Entry &entry, QByteArray &bytes,
                  QList<QVV1Verifier::Section> &sections, QString &why, QList<QVSignatureIssue> &warnings)
{
    // A non-null reason from implausibleRatio refuses the member before any byte is inflated.
    if (why = QVZipArchive::implausibleRatio(entry); !why.isNull())
        return false;
    ManifestReader reader(entry.name, limitsFor(apk));
    // The declared size is refused up front. feed's own byte limit still applies to what actually
    // inflates.
    if (entry.size > quint64(kMaxManifestBytes)) {
        why = QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(kMaxManifestBytes);
        return false;
    }
    bool crcMismatch = false;
    const bool read = apk.streamUncheckedCrc(
        entry, kMaxManifestBytes, [&reader](const char *data, qint64 length) { return reader.feed(data, length); },
        &crcMismatch);
    if (crcMismatch)
        warnings << QVSignatureIssue{QVSignatureIssue::CrcMismatch, entry.name, {}};
    if (!read || !reader.finish()) {
        // The reader's reason wins when it stopped the stream; otherwise the archive's error
        // explains the failed read.
        why = reader.error().isNull() ? apk.error() : reader.error();
        return false;
    }
    bytes = reader.bytes();
    sections = reader.takeSections();
    return true;
}

// A signature block's bytes, its CRC unchecked as the platform leaves it; null when unreadable.
QByteArray readBlock(QVZipArchive &apk, const QVZipArchive::Entry &entry, qint64 maxSize,
                     QList<QVSignatureIssue> &warnings)
{
    QByteArray bytes;
    bool crcMismatch = false;
    // Reserves only when the declared size is within the limit, so a large declared size cannot
    // force a large allocation.
    if (entry.size <= quint64(maxSize))
        bytes.reserve(qsizetype(entry.size));
    const bool read = apk.streamUncheckedCrc(
        entry, maxSize,
        [&bytes](const char *data, qint64 length) {
            bytes.append(data, length);
            return true;
        },
        &crcMismatch);
    if (!read)
        return QByteArray();
    if (crcMismatch)
        warnings << QVSignatureIssue{QVSignatureIssue::CrcMismatch, entry.name, {}};
    // An empty but readable block becomes non-null, so callers can tell it apart from an
    // unreadable one with isNull.
    return bytes.isNull() ? QByteArray("") : bytes;
}

} // namespace

QList<QVV1Verifier::Section> QVV1Verifier::parseManifest(const QByteArray &bytes)
{
    // Only the byte limit applies here. Any failure returns an empty list, the same result as a
    // manifest with no sections.
    ManifestReader reader(QStringLiteral("the manifest"),
                          {kMaxManifestBytes, std::numeric_limits<qsizetype>::max(), std::numeric_limits<qsizetype>::max()});
    if (!reader.feed(bytes.constData(), bytes.size()) || !reader.finish())
        return {};
    return reader.takeSections();
}

QList<QVCertificateInfo> QVV1Verifier::verifyPkcs7(const QByteArray &block, const QByteArray &signedBytes, bool *malformed)
{
    *malformed = false;
    QList<QVCertificateInfo> chain;
    const auto *p = reinterpret_cast<const unsigned char *>(block.constData());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, block.size()), PKCS7_free);
    // Records the first signer's algorithms for this block before any check, so unsupportedLevels
    // can reuse them. A block that does not parse records (-1, -1).
    signerAlgorithmMemo().get(block, [&p7] { return signerAlgorithms(p7.get()); });
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) {
        *malformed = true;
        return chain;
    }
    // A digest libcrypto does not know sends PKCS7_verify down an error path that leaks:
    // such a block is refused before.
    for (int i = 0; i < sk_X509_ALGOR_num(p7->d.sign->md_algs); ++i) {
        if (!EVP_get_digestbyobj(sk_X509_ALGOR_value(p7->d.sign->md_algs, i)->algorithm)) {
            *malformed = true;
            return chain;
        }
    }
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7.get());
    // Each SignerInfo's own digest algorithm must be known as well, for the same reason.
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        const PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(infos, i);
        if (!info->digest_alg || !EVP_get_digestbyobj(info->digest_alg->algorithm)) {
            *malformed = true;
            return chain;
        }
    }
    // A certificate whose RSA modulus is encoded as a negative number is read as Android
    // reads it: its key corrected, its own bytes kept for who signed.
    QHash<X509 *, QByteArray> originals;
    STACK_OF(X509) *carried = p7->d.sign->cert;
    // Only the first 16 carried certificates are examined, both here and when the chain is built.
    for (int i = 0; carried && i < sk_X509_num(carried) && i < 16; ++i) {
        X509 *cert = sk_X509_value(carried, i);
        unsigned char *spki = nullptr;
        const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
        const QByteArray corrected = spkiLength > 0
            ? QVCertificateInfo::correctedRsaKey(QByteArray(reinterpret_cast<const char *>(spki), spkiLength))
            : QByteArray();
        OPENSSL_free(spki);
        // A null result leaves the certificate as it is.
        if (corrected.isNull())
            continue;
        const auto *k = reinterpret_cast<const unsigned char *>(corrected.constData());
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &k, corrected.size()), EVP_PKEY_free);
        // The copy carries the corrected key, so PKCS7_verify checks the signature with it.
        // originals maps the copy to the DER of the certificate as carried.
        X509 *copy = key ? X509_dup(cert) : nullptr;
        if (!copy || X509_set_pubkey(copy, key.get()) != 1) {
            X509_free(copy);
            continue;
        }
        unsigned char *out = nullptr;
        const int length = i2d_X509(cert, &out);
        originals.insert(copy, QByteArray(reinterpret_cast<const char *>(out), qMax(length, 0)));
        OPENSSL_free(out);
        // The copy replaces the carried certificate in the block's own stack, which then owns it.
        // The replaced certificate is freed, since the stack no longer holds it.
        sk_X509_set(carried, i, copy);
        X509_free(cert);
    }
    // Finds each SignerInfo's certificate among those carried, and failing to find one counts as
    // malformed. The returned stack is freed at the end, but its certificates are not.
    STACK_OF(X509) *signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (!signers || sk_X509_num(signers) < 1) {
        sk_X509_free(signers);
        *malformed = true;
        return chain;
    }
    X509 *signer = sk_X509_value(signers, 0);
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(signedBytes.constData(), int(signedBytes.size())), BIO_free);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    // Android trusts no authority here: the certificate is whatever the block carries.
    const bool ok = data && store && PKCS7_verify(p7.get(), nullptr, store.get(), data.get(), nullptr,
                                                  PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOCHAIN) == 1;
    // On success the chain starts with the signer, followed by the other carried certificates in
    // block order. A failed verify returns an empty chain with malformed still false, and verify
    // reports that as a signature that did not verify.
    if (ok) {
        // A corrected copy reports its original DER, so the reported certificate is the one whose
        // bytes the block carries.
        auto der = [&originals](X509 *cert) {
            if (const auto it = originals.constFind(cert); it != originals.constEnd())
                return *it;
            unsigned char *out = nullptr;
            const int length = i2d_X509(cert, &out);
            QByteArray bytes = length > 0 ? QByteArray(reinterpret_cast<const char *>(out), length) : QByteArray();
            OPENSSL_free(out);
            return bytes;
        };
        chain << QVCertificateInfo::fromDer(der(signer));
        STACK_OF(X509) *certs = p7->d.sign->cert;
        for (int i = 0; certs && i < sk_X509_num(certs) && i < 16; ++i)
            if (X509_cmp(sk_X509_value(certs, i), signer) != 0)
                chain << QVCertificateInfo::fromDer(der(sk_X509_value(certs, i)));
    }
    sk_X509_free(signers);
    return chain;
}

QString QVV1Verifier::unsupportedLevels(const QByteArray &block, int minSdk, int maxSdk, QString *algorithms)
{
    // Reuses the pair verifyPkcs7 recorded for the same bytes. The lambda parses the block itself
    // if the memo has to compute the pair.
    const auto [digest, signature] = signerAlgorithmMemo().get(block, [&block] {
        const auto *p = reinterpret_cast<const unsigned char *>(block.constData());
        std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, block.size()), PKCS7_free);
        return signerAlgorithms(p7.get());
    });
    // No report for a block without a usable signer; verifyPkcs7 reports that block.
    if (digest < 0)
        return QString();
    QList<LevelRange> supported;
    // Collects both ranges of the matching row. kNone has from greater than to, so it covers no
    // level.
    for (const AlgorithmSupport &a : kJarAlgorithms)
        if (a.digest == digest && a.signature == signature)
            supported << a.first << a.second;
    // A pair found neither in the table nor in the ECDSA list leaves the list empty, and every
    // level from minSdk up to the horizon is then uncovered.
    if (supported.isEmpty() && buggyEcdsaPair(digest, signature))
        supported << kBuggy;
    // The levels asked for that no range covers, as runs.
    QStringList runs;
    int runStart = -1;
    auto close = [&](int last) {
        if (runStart >= 0)
            runs << (runStart == last ? QString::number(runStart) : QStringLiteral("%1-%2").arg(runStart).arg(last));
        runStart = -1;
    };
    // Past the newest range start everything is alike: the check stops there.
    int horizon = minSdk;
    for (const LevelRange &r : std::as_const(supported))
        horizon = qMax(horizon, qMin(r.to == kNoEnd ? r.from : r.to + 1, maxSdk));
    horizon = qMin(qMax(horizon, 24), maxSdk);
    for (int level = minSdk; level <= horizon; ++level) {
        const bool covered = std::any_of(supported.cbegin(), supported.cend(),
                                         [level](const LevelRange &r) { return level >= r.from && level <= r.to; });
        if (!covered && runStart < 0)
            runStart = level;
        else if (covered)
            close(level - 1);
    }
    // A run still open at the horizon stands for every level up to maxSdk. For example, MD5 with
    // ecdsa-with-SHA256, minSdk 19 and no upper limit leaves 19-20 uncovered and 24 onward
    // uncovered, and reports "19-20, 24+".
    if (runStart >= 0) {
        const bool openEnded = horizon < maxSdk;
        if (openEnded && maxSdk == std::numeric_limits<int>::max())
            runs << QStringLiteral("%1+").arg(runStart);
        else
            close(openEnded ? maxSdk : horizon);
    }
    if (runs.isEmpty())
        return QString();
    *algorithms = QStringLiteral("digest algorithm %1 and signature algorithm %2").arg(friendlyName(digest), friendlyName(signature));
    return runs.join(QStringLiteral(", "));
}

bool QVV1Verifier::present(const QVZipArchive &apk)
{
    // A .SF anywhere below META-INF, matched with an uppercase extension, or the manifest itself
    // counts as v1 signing being present.
    for (const QVZipArchive::Entry &e : apk.entries())
        if (e.name.startsWith(QLatin1StringView(kMetaInf)) && e.name.endsWith(u".SF"))
            return true;
    return apk.find(kManifest) != nullptr;
}

QVSchemeResult QVV1Verifier::verify(QVZipArchive &apk, const QSet<int> &foundSchemes, int minSdk, int maxSdk)
{
    QVSchemeResult result;
    result.state = QVSchemeResult::Failed;
    const QVZipArchive::Entry *manifestEntry = apk.find(kManifest);
    QHash<QString, const QVZipArchive::Entry *> blocks;
    QList<const QVZipArchive::Entry *> signatureFiles;
    // Extensions are matched in uppercase only. Whole names are kept as keys so blockOf can look
    // blocks up by the .SF's base name.
    for (const QVZipArchive::Entry &e : apk.entries()) {
        if (!e.name.startsWith(QLatin1StringView(kMetaInf)))
            continue;
        if (e.name.endsWith(u".SF"))
            signatureFiles << &e;
        else if (e.name.endsWith(u".RSA") || e.name.endsWith(u".DSA") || e.name.endsWith(u".EC"))
            blocks.insert(e.name, &e);
    }
    if (!manifestEntry) {
        result.errors << Issue{Issue::NoManifest, {}, {}};
        return result;
    }
    QByteArray manifestBytes;
    QList<Section> manifest;
    if (QString why; !readManifest(apk, *manifestEntry, manifestBytes, manifest, why, result.warnings)) {
        result.errors << Issue{Issue::EntryUnreadable, kManifest, why};
        return result;
    }
    // Every individual section names one entry, and no entry twice.
    QHash<QByteArray, qsizetype> sectionByName;
    // Section 0 is the main section and is not checked for a name. Each later section must name an
    // entry, and the first section naming an entry is the one kept.
    for (qsizetype i = 1; i < manifest.size(); ++i) {
        const std::optional<QByteArray> name = nameOf(manifest.at(i));
        if (!name)
            result.errors << Issue{Issue::UnnamedManifestSection, kManifest, QString::number(i)};
        else if (sectionByName.contains(*name))
            result.errors << Issue{Issue::DuplicateManifestSection, kManifest, QString::fromUtf8(*name)};
        else
            sectionByName.insert(*name, i);
    }

    // Each signer: its block signs its .SF, its .SF signs the manifest (or its sections).
    QList<QSet<QByteArray>> signedNames; // per signer that verified, the entries its .SF covers
    QStringList signerNames;
    // A block shares its .SF's base name. When several exist, .RSA is preferred, then .DSA, then
    // .EC.
    auto blockOf = [&blocks](const QVZipArchive::Entry *sf) {
        const QString base = sf->name.chopped(3);
        const QVZipArchive::Entry *block = nullptr;
        for (const char *ext : {".RSA", ".DSA", ".EC"})
            if (!block)
                block = blocks.value(base + QLatin1StringView(ext), nullptr);
        return block;
    };
    // The platform takes no more signers than this; counted before any is read.
    const qsizetype signerCount = std::count_if(signatureFiles.cbegin(), signatureFiles.cend(), blockOf);
    if (signerCount > kMaxSigners) {
        result.errors << Issue{Issue::TooManySigners, QString::number(kMaxSigners), QString::number(signerCount)};
        return result;
    }
    for (const QVZipArchive::Entry *sf : std::as_const(signatureFiles)) {
        const QString base = sf->name.chopped(3);
        const QVZipArchive::Entry *block = blockOf(sf);
        QVSignatureSigner signer;
        signer.name = base.mid(kMetaInf.size());
        // A .SF without a block gives a warning, and the signer is not added to result.signers.
        if (!block) {
            result.warnings << Issue{Issue::MissingSignatureBlock, sf->name, {}};
            continue;
        }
        QByteArray sfBytes;
        QList<Section> sfSections;
        QString sfWhy;
        const bool sfRead = readManifest(apk, *sf, sfBytes, sfSections, sfWhy, signer.warnings);
        // The block is read even when the .SF fails, so warnings from both members reach the
        // signer.
        const QByteArray blockBytes = readBlock(apk, *block, kMaxBlock, signer.warnings);
        bool malformed = false;
        if (!sfRead || blockBytes.isNull()) {
            signer.errors << Issue{Issue::EntryUnreadable, !sfRead ? sf->name : block->name, !sfRead ? sfWhy : apk.error()};
        } else {
            signer.certificates = verifyPkcs7(blockBytes, sfBytes, &malformed);
            if (malformed)
                signer.errors << Issue{Issue::MalformedSignatureBlock, block->name, {}};
            else if (signer.certificates.isEmpty())
                signer.errors << Issue{Issue::JarSignatureDidNotVerify, block->name, sf->name};
            QString algorithms;
            // Added only when the signature itself verified, so a signer that already failed does
            // not also report its algorithms.
            if (const QString levels = unsupportedLevels(blockBytes, minSdk, maxSdk, &algorithms);
                signer.errors.isEmpty() && !levels.isEmpty())
                signer.errors << Issue{Issue::JarAlgorithmUnsupported, block->name, algorithms, levels};
            // Signed-attribute rules start at level 24, so the block is parsed for them only when
            // maxSdk reaches 24. For example, minSdk 21 and maxSdk 30 report "24-30".
            if (const QString problem = maxSdk >= 24 ? signedAttributeProblem(blockBytes) : QString();
                signer.errors.isEmpty() && !problem.isNull()) {
                const int from = qMax(minSdk, 24);
                const QString levels = maxSdk == std::numeric_limits<int>::max() ? QStringLiteral("%1+").arg(from)
                                       : from == maxSdk ? QString::number(from)
                                                        : QStringLiteral("%1-%2").arg(from).arg(maxSdk);
                signer.errors << Issue{Issue::JarSignedAttributes, block->name, problem, levels};
            }
        }
        // Checked whatever the signer's errors, as long as a certificate came back.
        if (const QVCertificateInfo *c = signer.certificate(); c && c->negativeModulus)
            signer.warnings << Issue{Issue::RsaNegativeModulus, c->sha256, {}};
        QSet<QByteArray> covered;
        if (signer.errors.isEmpty()) {
            // value(0) gives an empty section for a .SF that has none, so lookups in it find
            // nothing.
            const Section main = sfSections.value(0);
            // Stripping protection: the .SF names the newer schemes the APK was signed with.
            if (maxSdk >= 24) {
                // For example, "X-Android-APK-Signed: 2, 3" with only scheme 2 found reports
                // scheme 3 as stripped. Ids that do not parse, or are neither 2 nor 3, are
                // ignored.
                for (const QByteArray &id : main.value("x-android-apk-signed").split(',')) {
                    bool ok = false;
                    const int scheme = id.trimmed().toInt(&ok);
                    if (ok && (scheme == 2 || scheme == 3) && !foundSchemes.contains(scheme))
                        signer.errors << Issue{Issue::StrippedScheme, sf->name, QString::number(scheme)};
                }
            }
            const QList<Claimed> whole = claimedDigests(main, "-digest-manifest");
            // Every whole-manifest digest the .SF names must match, and at least one must be
            // present. When they match, per-section digests are not compared.
            bool wholeOk = !whole.isEmpty();
            for (const Claimed &c : whole)
                wholeOk = wholeOk && digestOf(c.md, manifestBytes) == c.digest;
            if (!wholeOk) {
                // Only when the whole digest fails is the main section's raw text checked. A .SF
                // with no main-attributes digest adds no error here.
                for (const Claimed &c : claimedDigests(main, "-digest-manifest-main-attributes"))
                    if (digestOf(c.md, manifest.value(0).raw) != c.digest)
                        signer.errors << Issue{Issue::ManifestDigestMismatch, sf->name, {}};
            }
            // The entries this signer signs are those its .SF names, whether the whole
            // manifest's digest holds or each section's does.
            for (qsizetype i = 1; i < sfSections.size(); ++i) {
                const std::optional<QByteArray> sfName = nameOf(sfSections.at(i));
                if (!sfName) {
                    signer.errors << Issue{Issue::UnnamedManifestSection, sf->name, QString::number(i)};
                    // The first unnamed or duplicate section ends this .SF's walk through its
                    // sections.
                    break;
                }
                if (covered.contains(*sfName)) {
                    signer.errors << Issue{Issue::DuplicateManifestSection, sf->name, QString::fromUtf8(*sfName)};
                    break;
                }
                covered.insert(*sfName);
                if (!wholeOk) {
                    const QByteArray &name = *sfName;
                    const auto it = sectionByName.constFind(name);
                    if (it == sectionByName.constEnd()) {
                        signer.errors << Issue{Issue::NoManifestSectionForSfEntry, sf->name, QString::fromUtf8(name)};
                        // A name with no manifest section is an error, but the remaining names are
                        // still checked.
                        continue;
                    }
                    const QList<Claimed> claimed = claimedDigests(sfSections.at(i), "-digest");
                    bool ok = !claimed.isEmpty();
                    for (const Claimed &c : claimed)
                        ok = ok && digestOf(c.md, manifest.at(*it).raw) == c.digest;
                    if (!ok)
                        signer.errors << Issue{Issue::ManifestSectionDigestMismatch, sf->name, QString::fromUtf8(name)};
                }
            }
        }
        // Only signers without errors add their covered names, and every entry must appear in each
        // of those sets.
        if (signer.errors.isEmpty()) {
            signedNames << covered;
            signerNames << signer.name;
        }
        result.signers << signer;
    }
    // result.signers holds every signer whose block was found, failed ones included, so it is
    // empty only when no .SF had a block.
    if (result.signers.isEmpty()) {
        result.errors << Issue{Issue::NoJarSignatures, {}, {}};
        return result;
    }

    // Every entry: listed in the manifest, its digest right, signed by every signer.
    // The checks run in entry order; the digests, which are most of the time, may run on
    // several threads, and their findings are put back in that order.
    const QList<QVZipArchive::Entry> &entries = apk.entries();
    // Sized before any work is queued, so the pointers DigestWork keeps into these slots stay
    // valid while threads fill them.
    QList<QList<Issue>> found(entries.size()), foundWarnings(entries.size());
    QList<DigestWork> work;
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVZipArchive::Entry &e = entries.at(i);
        if (!needsDigest(e.name))
            continue;
        QList<Issue> &issues = found[i];
        // Duplicates are compared by raw name, the bytes that manifest Name values are matched
        // against. The second occurrence is flagged and not digested.
        if (seen.contains(e.rawName)) {
            issues << Issue{Issue::DuplicateEntry, e.name, {}};
            continue;
        }
        seen.insert(e.rawName);
        const auto it = sectionByName.constFind(e.rawName);
        if (it == sectionByName.constEnd()) {
            issues << Issue{Issue::EntryNotInManifest, e.name, {}};
            continue;
        }
        // Each verified signer's .SF must cover the entry. With no verified signer this adds
        // nothing.
        for (qsizetype s = 0; s < signedNames.size(); ++s)
            if (!signedNames.at(s).contains(e.rawName))
                issues << Issue{Issue::EntryNotSigned, e.name, signerNames.at(s)};
        const QList<Claimed> claimed = claimedDigests(manifest.at(*it), "-digest");
        if (claimed.isEmpty()) {
            issues << Issue{Issue::EntryDigestMissing, e.name, {}};
            continue;
        }
        work.append(DigestWork{&e, claimed, &issues, &foundWarnings[i]});
    }
    // Every digest has finished before the slots are read below.
    checkDigests(apk, work);
    for (const QList<Issue> &issues : std::as_const(found))
        result.errors << issues;
    for (const QList<Issue> &warnings : std::as_const(foundWarnings))
        result.warnings << warnings;
    // A manifest section whose name matches no archive member is an error. These errors come in
    // the hash's iteration order.
    for (auto it = sectionByName.cbegin(); it != sectionByName.cend(); ++it)
        if (!apk.find(QString::fromUtf8(it.key())))
            result.errors << Issue{Issue::EntryInManifestMissing, QString::fromUtf8(it.key()), {}};
    result.state = result.hasErrors() ? QVSchemeResult::Failed : QVSchemeResult::Verified;
    return result;
}
