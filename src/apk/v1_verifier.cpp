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
#include <thread>
#include <vector>

namespace {

using Issue = QVSignatureIssue;

// A manifest or .SF larger than this is refused; a signature block is a few kilobytes.
constexpr qint64 kMaxManifest = 128ll * 1024 * 1024;
constexpr qint64 kMaxBlock = 1024 * 1024;
const QByteArray kMetaInf = "META-INF/";
const QString kManifest = QStringLiteral("META-INF/MANIFEST.MF");

// "SHA-256" from "sha-256-digest" style names; null for algorithms JAR signing does not use.
const EVP_MD *mdFor(const QByteArray &lowerAlgorithm)
{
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
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), out, &size, md, nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(size));
}

// Every "<alg><suffix>" attribute of a section whose algorithm is known: (name, md, value).
struct Claimed
{
    QByteArray algorithm;
    const EVP_MD *md;
    QByteArray digest;
};
QList<Claimed> claimedDigests(const QVV1Verifier::Section &section, const QByteArray &suffix)
{
    QList<Claimed> out;
    for (const auto &[name, value] : section.attributes) {
        if (!name.endsWith(suffix))
            continue;
        const QByteArray algorithm = name.chopped(suffix.size());
        if (const EVP_MD *md = mdFor(algorithm))
            out.append({algorithm.toUpper(), md, QByteArray::fromBase64(value.trimmed())});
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
    static constexpr int kDigests[] = {NID_md5, NID_sha1, NID_sha224, NID_sha256, NID_sha384, NID_sha512};
    static constexpr int kEcdsa[] = {NID_ecdsa_with_SHA1, NID_ecdsa_with_SHA224, NID_ecdsa_with_SHA256,
                                     NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512};
    return std::find(std::begin(kDigests), std::end(kDigests), digest) != std::end(kDigests)
        && std::find(std::begin(kEcdsa), std::end(kEcdsa), signature) != std::end(kEcdsa);
}

QString friendlyName(int nid)
{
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
    for (const Pair &p : kPairs)
        if (p.signature == nid)
            return QStringLiteral("%1 with %2").arg(friendlyName(p.digest), QLatin1StringView(p.family));
    const char *name = OBJ_nid2sn(nid);
    return name ? QString::fromLatin1(name) : QStringLiteral("an unknown algorithm");
}

// One entry whose digests the manifest claims, and where its findings go.
struct DigestWork
{
    const QVZipArchive::Entry *entry;
    QList<Claimed> claimed;
    QList<Issue> *issues;
};

void checkDigest(QVZipArchive &apk, const DigestWork &w)
{
    const QVZipArchive::Entry &e = *w.entry;
    QList<std::shared_ptr<EVP_MD_CTX>> contexts;
    for (const Claimed &c : w.claimed) {
        contexts << std::shared_ptr<EVP_MD_CTX>(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(contexts.last().get(), c.md, nullptr);
    }
    const bool read = apk.stream(e, std::numeric_limits<qint64>::max(), [&](const char *data, qint64 length) {
        for (const auto &ctx : contexts)
            EVP_DigestUpdate(ctx.get(), data, size_t(length));
        return true;
    });
    if (!read) {
        *w.issues << Issue{Issue::EntryUnreadable, e.name, apk.error()};
        return;
    }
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
    quint64 total = 0;
    for (const DigestWork &w : work)
        total += w.entry->size;
    const int threads = total < kParallelBytes ? 1 : std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<std::unique_ptr<QVZipArchive>> others;
    for (int t = 1; t < threads; ++t)
        if (auto copy = apk.reopen())
            others.push_back(std::move(copy));
    std::atomic<qsizetype> next{0};
    auto drain = [&](QVZipArchive &archive) {
        for (qsizetype i = next++; i < work.size(); i = next++)
            checkDigest(archive, work.at(i));
    };
    std::vector<std::thread> running;
    for (const auto &other : others)
        running.emplace_back([&drain, archive = other.get()] { drain(*archive); });
    drain(apk);
    for (std::thread &t : running)
        t.join();
}

bool needsDigest(const QString &name)
{
    if (name.endsWith(u'/'))
        return false;
    if (!name.startsWith(QLatin1StringView(kMetaInf)) || name.indexOf(u'/', kMetaInf.size()) >= 0)
        return true;
    const QString file = name.mid(kMetaInf.size()).toLower();
    return !(file == u"manifest.mf" || file.endsWith(u".sf") || file.endsWith(u".rsa") || file.endsWith(u".dsa")
             || file.endsWith(u".ec") || file.startsWith(u"sig-"));
}

// The digest and signature algorithm of a block's first signer; -1 for both when the
// block has none. Kept per block, so that the level check needs no second parse.
using SignerAlgorithms = std::pair<int, int>;
QVDerMemo<SignerAlgorithms> &signerAlgorithmMemo()
{
    thread_local QVDerMemo<SignerAlgorithms> memo;
    return memo;
}

SignerAlgorithms signerAlgorithms(PKCS7 *p7)
{
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign)
        return {-1, -1};
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(infos) < 1)
        return {-1, -1};
    const PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    if (!info->digest_alg || !info->digest_enc_alg)
        return {-1, -1};
    return {OBJ_obj2nid(info->digest_alg->algorithm), OBJ_obj2nid(info->digest_enc_alg->algorithm)};
}

} // namespace

QByteArray QVV1Verifier::Section::value(const QByteArray &lowerName) const
{
    for (const auto &[name, v] : attributes)
        if (name == lowerName)
            return v;
    return QByteArray();
}

QList<QVV1Verifier::Section> QVV1Verifier::parseManifest(const QByteArray &bytes)
{
    QList<Section> sections;
    Section current;
    qsizetype start = 0;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    while (at < size) {
        qsizetype end = at;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        const QByteArray line = bytes.mid(at, end - at);
        qsizetype next = end;
        if (next < size && bytes[next] == '\r')
            ++next;
        if (next < size && bytes[next] == '\n' && (next == end || bytes[next - 1] == '\r'))
            ++next;
        if (next == end && end < size) // a lone "\n"
            ++next;
        if (line.isEmpty()) {
            if (!current.attributes.isEmpty()) {
                current.raw = bytes.mid(start, next - start);
                sections.append(std::move(current));
                current = Section();
            }
            start = next;
        } else if (line.startsWith(' ') && !current.attributes.isEmpty()) {
            current.attributes.last().second += line.mid(1);
        } else {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                current.attributes.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
            else
                current.attributes.append({line.toLower(), QByteArray()});
        }
        at = next;
    }
    if (!current.attributes.isEmpty()) {
        current.raw = bytes.mid(start);
        sections.append(std::move(current));
    }
    return sections;
}

QList<QVCertificateInfo> QVV1Verifier::verifyPkcs7(const QByteArray &block, const QByteArray &signedBytes, bool *malformed)
{
    *malformed = false;
    QList<QVCertificateInfo> chain;
    const auto *p = reinterpret_cast<const unsigned char *>(block.constData());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, block.size()), PKCS7_free);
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
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        const PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(infos, i);
        if (!info->digest_alg || !EVP_get_digestbyobj(info->digest_alg->algorithm)) {
            *malformed = true;
            return chain;
        }
    }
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
    if (ok) {
        auto der = [](X509 *cert) {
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
    const auto [digest, signature] = signerAlgorithmMemo().get(block, [&block] {
        const auto *p = reinterpret_cast<const unsigned char *>(block.constData());
        std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, block.size()), PKCS7_free);
        return signerAlgorithms(p7.get());
    });
    if (digest < 0)
        return QString();
    QList<LevelRange> supported;
    for (const AlgorithmSupport &a : kJarAlgorithms)
        if (a.digest == digest && a.signature == signature)
            supported << a.first << a.second;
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
    const QByteArray manifestBytes = apk.read(*manifestEntry, kMaxManifest);
    if (manifestBytes.isNull()) {
        result.errors << Issue{Issue::EntryUnreadable, kManifest, apk.error()};
        return result;
    }
    const QList<Section> manifest = parseManifest(manifestBytes);
    QHash<QByteArray, qsizetype> sectionByName;
    for (qsizetype i = 1; i < manifest.size(); ++i) {
        const QByteArray name = manifest.at(i).value("name");
        if (!name.isEmpty() && !sectionByName.contains(name))
            sectionByName.insert(name, i);
    }

    // Each signer: its block signs its .SF, its .SF signs the manifest (or its sections).
    QList<QSet<QByteArray>> signedNames; // per signer that verified, the entries its .SF covers
    QStringList signerNames;
    for (const QVZipArchive::Entry *sf : std::as_const(signatureFiles)) {
        const QString base = sf->name.chopped(3);
        const QVZipArchive::Entry *block = nullptr;
        for (const char *ext : {".RSA", ".DSA", ".EC"})
            if (!block)
                block = blocks.value(base + QLatin1StringView(ext), nullptr);
        QVSignatureSigner signer;
        signer.name = base.mid(kMetaInf.size());
        if (!block) {
            result.warnings << Issue{Issue::MissingSignatureBlock, sf->name, {}};
            continue;
        }
        const QByteArray sfBytes = apk.read(*sf, kMaxManifest);
        const QByteArray blockBytes = apk.read(*block, kMaxBlock);
        bool malformed = false;
        if (sfBytes.isNull() || blockBytes.isNull()) {
            signer.errors << Issue{Issue::EntryUnreadable, sfBytes.isNull() ? sf->name : block->name, apk.error()};
        } else {
            signer.certificates = verifyPkcs7(blockBytes, sfBytes, &malformed);
            if (malformed)
                signer.errors << Issue{Issue::MalformedSignatureBlock, block->name, {}};
            else if (signer.certificates.isEmpty())
                signer.errors << Issue{Issue::JarSignatureDidNotVerify, block->name, sf->name};
            QString algorithms;
            if (const QString levels = unsupportedLevels(blockBytes, minSdk, maxSdk, &algorithms);
                signer.errors.isEmpty() && !levels.isEmpty())
                signer.errors << Issue{Issue::JarAlgorithmUnsupported, block->name, algorithms, levels};
        }
        QSet<QByteArray> covered;
        if (signer.errors.isEmpty()) {
            const QList<Section> sfSections = parseManifest(sfBytes);
            const Section main = sfSections.value(0);
            // Stripping protection: the .SF names the newer schemes the APK was signed with.
            if (maxSdk >= 24) {
                for (const QByteArray &id : main.value("x-android-apk-signed").split(',')) {
                    bool ok = false;
                    const int scheme = id.trimmed().toInt(&ok);
                    if (ok && (scheme == 2 || scheme == 3) && !foundSchemes.contains(scheme))
                        signer.errors << Issue{Issue::StrippedScheme, sf->name, QString::number(scheme)};
                }
            }
            const QList<Claimed> whole = claimedDigests(main, "-digest-manifest");
            bool wholeOk = !whole.isEmpty();
            for (const Claimed &c : whole)
                wholeOk = wholeOk && digestOf(c.md, manifestBytes) == c.digest;
            if (wholeOk) {
                for (auto it = sectionByName.cbegin(); it != sectionByName.cend(); ++it)
                    covered.insert(it.key());
            } else {
                for (const Claimed &c : claimedDigests(main, "-digest-manifest-main-attributes"))
                    if (digestOf(c.md, manifest.value(0).raw) != c.digest)
                        signer.errors << Issue{Issue::ManifestDigestMismatch, sf->name, {}};
                for (qsizetype i = 1; i < sfSections.size(); ++i) {
                    const QByteArray name = sfSections.at(i).value("name");
                    const auto it = sectionByName.constFind(name);
                    if (it == sectionByName.constEnd()) {
                        signer.errors << Issue{Issue::NoManifestSectionForSfEntry, sf->name, QString::fromUtf8(name)};
                        continue;
                    }
                    const QList<Claimed> claimed = claimedDigests(sfSections.at(i), "-digest");
                    bool ok = !claimed.isEmpty();
                    for (const Claimed &c : claimed)
                        ok = ok && digestOf(c.md, manifest.at(*it).raw) == c.digest;
                    if (ok)
                        covered.insert(name);
                    else
                        signer.errors << Issue{Issue::ManifestSectionDigestMismatch, sf->name, QString::fromUtf8(name)};
                }
            }
        }
        if (signer.errors.isEmpty()) {
            signedNames << covered;
            signerNames << signer.name;
        }
        result.signers << signer;
        if (result.signers.size() > 1024) // a thousand signers is already no real APK
            break;
    }
    if (result.signers.isEmpty()) {
        result.errors << Issue{Issue::NoJarSignatures, {}, {}};
        return result;
    }

    // Every entry: listed in the manifest, its digest right, signed by every signer.
    // The checks run in entry order; the digests, which are most of the time, may run on
    // several threads, and their findings are put back in that order.
    const QList<QVZipArchive::Entry> &entries = apk.entries();
    QList<QList<Issue>> found(entries.size());
    QList<DigestWork> work;
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVZipArchive::Entry &e = entries.at(i);
        if (!needsDigest(e.name))
            continue;
        QList<Issue> &issues = found[i];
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
        for (qsizetype s = 0; s < signedNames.size(); ++s)
            if (!signedNames.at(s).contains(e.rawName))
                issues << Issue{Issue::EntryNotSigned, e.name, signerNames.at(s)};
        const QList<Claimed> claimed = claimedDigests(manifest.at(*it), "-digest");
        if (claimed.isEmpty()) {
            issues << Issue{Issue::EntryDigestMissing, e.name, {}};
            continue;
        }
        work.append(DigestWork{&e, claimed, &issues});
    }
    checkDigests(apk, work);
    for (const QList<Issue> &issues : std::as_const(found))
        result.errors << issues;
    for (auto it = sectionByName.cbegin(); it != sectionByName.cend(); ++it)
        if (!apk.find(QString::fromUtf8(it.key())))
            result.errors << Issue{Issue::EntryInManifestMissing, QString::fromUtf8(it.key()), {}};
    result.state = result.hasErrors() ? QVSchemeResult::Failed : QVSchemeResult::Verified;
    return result;
}
