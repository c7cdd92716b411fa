/*
 * Reads the APK Signing Block that sits just before the ZIP central directory and splits it into
 * id-keyed values. It then parses the v2/v3/v3.1 signer records held in those values, checking
 * each signer's signatures, certificates, SDK range and lineage with libcrypto. A bounds-checked
 * Cursor does all little-endian and length-prefixed reading, and its sticky ok flag lets each
 * parser check for failure once after a run of reads. contentDigests recomputes, over the archive
 * with the block cut out, the chunked SHA-256/SHA-512 and verity digests that parseScheme's
 * signers claim, so callers can compare the two. QVMerkleTree builds the fs-verity style tree used
 * both for the verity content digest and, through merkleRoot, for a whole file.
 */
#include "apk/signing_block.h"

#include "apk/der_memo.h"
#include "apk/zip_archive.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The last 16 bytes of every block; read() and parse() look for it before trusting any size field.
constexpr char kMagic[] = "APK Sig Block 42";
constexpr quint32 kLineageAttribute = 0x3ba06f8c;
// v2: the newer scheme the APK was also signed with, to detect its removal.
constexpr quint32 kStrippingProtectionAttribute = 0xbeeff00d;
// v3.0: the first SDK of the v3.1 block's rotation, to detect its removal.
constexpr quint32 kRotationMinSdkAttribute = 0x559f8b02;
// v3.1: the rotation targets a development release that still uses the previous SDK.
constexpr quint32 kRotationOnDevReleaseAttribute = 0xc2a6b3ba;
// Signatures, digests, certificates or attributes in one signer: real ones carry one to
// three of each; a block of a million would cost a check and a record each.
constexpr qsizetype kMaxRecords = 64;

// Reads little-endian fields and length-prefixed parts off a byte array; any read past
// the end sets `ok` false and returns nothing, so a hostile length costs no memory.
struct Cursor
{
    const QByteArray &bytes;
    qsizetype at = 0;
    // Reads stop here; parse() lowers it to exclude the block's footer, so no pair can run into
    // the footer.
    qsizetype end = 0;
    // Once false it stays false: every later read returns zero or an empty array, so a parser may
    // check ok once after several reads.
    bool ok = true;

    explicit Cursor(const QByteArray &b) : bytes(b), end(b.size()) {}
    bool atEnd() const { return at >= end; }
    quint64 take(int size)
    {
        // Written as end - at < size so no addition can overflow. Example: bytes 01 02 00 00 read
        // by u32() give 0x201, that is 513.
        if (!ok || end - at < size) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v |= quint64(uchar(bytes[at + i])) << (8 * i);
        at += size;
        return v;
    }
    quint32 u32() { return quint32(take(4)); }
    quint64 u64() { return take(8); }
    QByteArray prefixed()
    {
        // The length is checked against what is left before any copy, so a length of 0xffffffff in
        // a ten-byte array fails without allocating.
        const quint64 length = u32();
        if (!ok || quint64(end - at) < length) {
            ok = false;
            return QByteArray();
        }
        QByteArray part = bytes.mid(at, qsizetype(length));
        at += qsizetype(length);
        // A part that was read but is empty comes back non-null, unlike the null array returned on
        // failure.
        return part.isNull() ? QByteArray("") : part;
    }
};

// The hash each signature algorithm signs with; null for ids outside the known set, which makes
// verifySignature fail before the key is parsed.
const EVP_MD *mdOf(quint32 algorithm)
{
    switch (algorithm) {
    case 0x0102: case 0x0104: case 0x0202: return EVP_sha512();
    case 0x0101: case 0x0103: case 0x0201: case 0x0301:
    case 0x0421: case 0x0423: case 0x0425: return EVP_sha256();
    default: return nullptr;
    }
}

// Four little-endian bytes, the byte order of every field in the block and of the chunk headers in
// contentDigests.
QByteArray le32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

} // namespace

// Which content digest a signer using this algorithm must supply; 0 means unknown, which
// parseScheme turns into a warning rather than an error.
int QVSigningBlock::digestOf(quint32 algorithm)
{
    switch (algorithm) {
    case 0x0101: case 0x0103: case 0x0201: case 0x0301: return ChunkedSha256;
    case 0x0102: case 0x0104: case 0x0202: return ChunkedSha512;
    case 0x0421: case 0x0423: case 0x0425: return VerityChunkedSha256;
    default: return 0;
    }
}

QString QVSigningBlock::algorithmName(quint32 algorithm)
{
    switch (algorithm) {
    case 0x0101: return QStringLiteral("RSA_PSS_WITH_SHA256");
    case 0x0102: return QStringLiteral("RSA_PSS_WITH_SHA512");
    case 0x0103: return QStringLiteral("RSA_PKCS1_V1_5_WITH_SHA256");
    case 0x0104: return QStringLiteral("RSA_PKCS1_V1_5_WITH_SHA512");
    case 0x0201: return QStringLiteral("ECDSA_WITH_SHA256");
    case 0x0202: return QStringLiteral("ECDSA_WITH_SHA512");
    case 0x0301: return QStringLiteral("DSA_WITH_SHA256");
    case 0x0421: return QStringLiteral("VERITY_RSA_PKCS1_V1_5_WITH_SHA256");
    case 0x0423: return QStringLiteral("VERITY_ECDSA_WITH_SHA256");
    case 0x0425: return QStringLiteral("VERITY_DSA_WITH_SHA256");
    // Unknown ids show as at least four hex digits, e.g. 0xa1 becomes 0x00a1.
    default: return QStringLiteral("0x%1").arg(algorithm, 4, 16, QLatin1Char('0'));
    }
}

QVSigningBlock::Found QVSigningBlock::read(QVZipArchive &apk)
{
    m_values.clear();
    // The block ends right where the central directory starts, so its footer is the 24 bytes
    // before that offset: an 8-byte size, then the 16-byte magic.
    const quint64 cd = apk.layout().centralDirectoryOffset;
    // Fewer than 32 bytes before the directory cannot hold a leading size plus the footer.
    if (cd < 32)
        return Found::None;
    const QByteArray footer = apk.readRange(cd - 24, 24);
    if (footer.isNull() || footer.mid(8) != QByteArray(kMagic))
        return Found::None;
    Cursor c(footer);
    const quint64 size = c.u64();
    // The size counts the block minus its own leading 8-byte size field, so the block starts at cd
    // - size - 8; requiring size <= cd - 8 keeps that start at or after zero. Example: cd 1000 and
    // size 200 give a 208-byte read from offset 792.
    if (size < 24 || size > kMaxBlock || size > cd - 8)
        return Found::Malformed;
    const QByteArray block = apk.readRange(cd - size - 8, size + 8);
    if (block.isNull())
        return Found::Malformed;
    // parse() resets m_offset, so the offset is stored only after it returns.
    const Found found = parse(block);
    m_offset = cd - size - 8;
    return found;
}

QVSigningBlock::Found QVSigningBlock::parse(const QByteArray &block)
{
    m_values.clear();
    m_offset = 0;
    if (block.size() < 32 || !block.endsWith(kMagic))
        return Found::None;
    Cursor c(block);
    const quint64 size = c.u64();
    Cursor tail(block);
    tail.at = block.size() - 24;
    // Both copies of the size must match the bytes actually held; a block whose sizes disagree is
    // malformed, not absent.
    if (size != quint64(block.size()) - 8 || tail.u64() != size)
        return Found::Malformed;
    // Pairs lie between the leading size and the footer; narrowing end keeps a pair from claiming
    // footer bytes.
    c.end = block.size() - 24;
    while (!c.atEnd()) {
        const quint64 length = c.u64();
        // Each pair's length covers its 4-byte id plus the value, so a length below 4 cannot even
        // hold the id.
        if (!c.ok || length < 4 || length > quint64(c.end - c.at))
            return Found::Malformed;
        const quint32 id = c.u32();
        const QByteArray value = block.mid(c.at, qsizetype(length - 4));
        c.at += qsizetype(length - 4);
        // When an id repeats, the first value is kept and later ones are ignored.
        if (!m_values.contains(id))
            m_values.insert(id, value);
    }
    return Found::Block;
}

std::optional<QByteArray> QVSigningBlock::value(quint32 id) const
{
    const auto it = m_values.constFind(id);
    // A present but empty value yields an engaged optional, distinct from an absent id.
    return it == m_values.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
}

bool QVSigningBlock::verifySignature(quint32 algorithm, const QByteArray &publicKey, const QByteArray &data,
                                     const QByteArray &signature)
{
    const EVP_MD *md = mdOf(algorithm);
    if (!md)
        return false;
    // The key goes through a thread-local memo given the DER bytes and a factory that parses them
    // with d2i_PUBKEY; a parse failure yields a null pointer, which fails the check.
    thread_local QVDerMemo<std::shared_ptr<EVP_PKEY>> keys;
    const std::shared_ptr<EVP_PKEY> key = keys.get(publicKey, [&publicKey] {
        const auto *p = reinterpret_cast<const unsigned char *>(publicKey.constData());
        return std::shared_ptr<EVP_PKEY>(d2i_PUBKEY(nullptr, &p, publicKey.size()), EVP_PKEY_free);
    });
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    const bool rsa = algorithm == 0x0101 || algorithm == 0x0102 || algorithm == 0x0103 || algorithm == 0x0104
        || algorithm == 0x0421;
    const bool ec = algorithm == 0x0201 || algorithm == 0x0202 || algorithm == 0x0423;
    // The key's type must match the algorithm's family; ids that are neither RSA nor EC, which
    // after mdOf means the DSA ones, need a DSA key.
    if ((rsa && type != EVP_PKEY_RSA) || (ec && type != EVP_PKEY_EC) || (!rsa && !ec && type != EVP_PKEY_DSA))
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
        return false;
    // For the two PSS ids the padding is PSS with a salt as long as the digest and MGF1 over the
    // same hash: 32 bytes for SHA-256, 64 for SHA-512.
    if (algorithm == 0x0101 || algorithm == 0x0102) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1
            || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, EVP_MD_get_size(md)) != 1
            || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) != 1)
            return false;
    }
    // Any result other than 1, including a library error, counts as a failed signature.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
        == 1;
}

namespace {

// A v3 signer's proof of rotation: each certificate signs the next; the list ends with
// the signer's own.
bool readLineage(const QByteArray &value, QList<QVCertificateInfo> &lineage, QList<QVSignatureIssue> &errors)
{
    // The attribute starts with a version that must be 1.
    Cursor c(value);
    if (c.u32() != 1 || !c.ok) {
        errors << QVSignatureIssue{QVSignatureIssue::MalformedLineage, {}, {}};
        return false;
    }
    // last is empty for the first node, so the first certificate is taken without a signature
    // check; each later node must be signed by the previous node's key, with the algorithm that
    // previous node declared.
    QVCertificateInfo last;
    quint32 lastAlgorithm = 0;
    int node = 0;
    while (!c.atEnd()) {
        ++node;
        const QByteArray nodeBytes = c.prefixed();
        Cursor n(nodeBytes);
        const QByteArray signedData = n.prefixed();
        n.u32(); // flags: what the old key still may do
        const quint32 algorithm = n.u32();
        const QByteArray signature = n.prefixed();
        Cursor s(signedData);
        const QByteArray der = s.prefixed();
        const quint32 signedAlgorithm = s.u32();
        // More than 64 nodes counts as malformed, which bounds the verification work a long chain
        // can cause.
        if (!c.ok || !n.ok || !s.ok || node > 64) {
            errors << QVSignatureIssue{QVSignatureIssue::MalformedLineage, {}, {}};
            return false;
        }
        if (last.isValid()) {
            // The algorithm recorded inside the signed data must equal the one the previous node
            // declared, or the node is reported as not verifying; errors name the 1-based node.
            if (signedAlgorithm != lastAlgorithm
                || !QVSigningBlock::verifySignature(lastAlgorithm, last.publicKey, signedData, signature)) {
                errors << QVSignatureIssue{QVSignatureIssue::LineageDidNotVerify, QString::number(node), {}};
                return false;
            }
        }
        last = QVCertificateInfo::fromDer(der);
        if (!last.isValid()) {
            errors << QVSignatureIssue{QVSignatureIssue::MalformedLineage, QString::number(node), {}};
            return false;
        }
        lineage << last;
        lastAlgorithm = algorithm;
    }
    return true;
}

} // namespace

QList<QVSigningBlock::ParsedSigner> QVSigningBlock::parseScheme(const QByteArray &value, bool sdkRanges,
                                                                 QList<QVSignatureIssue> &errors, int minSdk, int maxSdk)
{
    using Issue = QVSignatureIssue;
    QList<ParsedSigner> parsed;
    Cursor outer(value);
    // The scheme value is one length-prefixed list of length-prefixed signer records.
    const QByteArray signers = outer.prefixed();
    if (!outer.ok) {
        errors << Issue{Issue::MalformedSigner, {}, {}};
        return parsed;
    }
    Cursor list(signers);
    // An empty list still goes through the count and the loop, which do nothing, so the caller
    // gets no signers and this single error.
    if (list.atEnd())
        errors << Issue{Issue::NoSignatures, {}, {}};
    // Counted before any is read: the platform takes no more than kMaxSigners.
    qsizetype count = 0;
    // A first pass only skips records to count them; a record whose length runs past the data, or
    // whose length field is cut short, ends the pass uncounted.
    for (Cursor c(signers); !c.atEnd() && c.ok; ++count) {
        const quint64 length = c.u32();
        if (!c.ok || quint64(c.end - c.at) < length)
            break;
        c.at += qsizetype(length);
    }
    // Exceeding the limit rejects the whole scheme before any signature is checked: eleven signers
    // give TooManySigners with params 10 and 11.
    if (count > kMaxSigners) {
        errors << Issue{Issue::TooManySigners, QString::number(kMaxSigners), QString::number(count)};
        return parsed;
    }
    int index = 0;
    while (!list.atEnd()) {
        ++index;
        ParsedSigner p;
        QVSignatureSigner &signer = p.signer;
        // Signers are named by their 1-based position in the list, skipped ones included.
        signer.name = QString::number(index);
        const QByteArray record = list.prefixed();
        Cursor r(record);
        const QByteArray signedData = r.prefixed();
        if (sdkRanges) {
            signer.minSdk = int(r.u32());
            signer.maxSdk = int(r.u32());
        }
        const QByteArray signatures = r.prefixed();
        const QByteArray publicKey = r.prefixed();
        // A malformed record ends the parse; it is still returned so its error reaches the caller.
        if (!list.ok || !r.ok) {
            signer.errors << Issue{Issue::MalformedSigner, {}, {}};
            parsed << p;
            break;
        }
        // A v3 signer for platforms outside the range asked about is none of our business.
        if (sdkRanges && (signer.minSdk > maxSdk || signer.maxSdk < minSdk))
            continue;

        QList<quint32> signatureAlgorithms;
        QList<quint32> verifiedAlgorithms;
        Cursor s(signatures);
        bool anyKnown = false;
        while (!s.atEnd() && s.ok) {
            const QByteArray one = s.prefixed();
            Cursor o(one);
            const quint32 algorithm = o.u32();
            const QByteArray signature = o.prefixed();
            // Signature records past kMaxRecords are treated as malformed rather than read.
            if (!s.ok || !o.ok || signatureAlgorithms.size() >= kMaxRecords) {
                signer.errors << Issue{Issue::MalformedSigner, {}, {}};
                break;
            }
            const bool repeated = signatureAlgorithms.contains(algorithm);
            signatureAlgorithms << algorithm;
            if (repeated) // one check per algorithm, however often it is listed
                continue;
            if (!digestOf(algorithm)) {
                signer.warnings << Issue{Issue::UnknownAlgorithm, algorithmName(algorithm), {}};
                continue;
            }
            // anyKnown is set before the check, so a known but failing signature reports
            // SignatureDidNotVerify rather than NoKnownSignatures.
            anyKnown = true;
            if (verifySignature(algorithm, publicKey, signedData, signature))
                verifiedAlgorithms << algorithm;
            else
                signer.errors << Issue{Issue::SignatureDidNotVerify, algorithmName(algorithm), {}};
        }
        if (signatureAlgorithms.isEmpty())
            signer.errors << Issue{Issue::NoSignatures, {}, {}};
        else if (!anyKnown)
            signer.errors << Issue{Issue::NoKnownSignatures, {}, {}};

        // What the signatures cover, parsed even when one failed: the certificate says who claims it.
        Cursor d(signedData);
        const QByteArray digests = d.prefixed();
        const QByteArray certificates = d.prefixed();
        int signedMin = -1, signedMax = -1;
        if (sdkRanges) {
            signedMin = int(d.u32());
            signedMax = int(d.u32());
        }
        // Attributes are optional: signed data that ends after the certificates, or after the SDK
        // range, leaves them empty.
        const QByteArray attributes = d.ok && !d.atEnd() ? d.prefixed() : QByteArray();
        if (!d.ok) {
            signer.errors << Issue{Issue::MalformedSigner, {}, {}};
            parsed << p;
            break;
        }
        // Every listed digest id is kept in order, but only those with a verified signature go
        // into p.digests, keyed by digestOf's value, so an unverified claim is never offered for
        // comparison; a later duplicate replaces an earlier one.
        QList<quint32> digestAlgorithms;
        for (Cursor g(digests); !g.atEnd() && g.ok;) {
            const QByteArray one = g.prefixed();
            Cursor o(one);
            const quint32 algorithm = o.u32();
            const QByteArray digest = o.prefixed();
            if (!g.ok || !o.ok || digestAlgorithms.size() >= kMaxRecords) {
                signer.errors << Issue{Issue::MalformedSigner, {}, {}};
                break;
            }
            digestAlgorithms << algorithm;
            if (verifiedAlgorithms.contains(algorithm))
                p.digests.insert(digestOf(algorithm), digest);
        }
        // Compared as ordered lists, so the same algorithms in another order, or listed a
        // different number of times, still mismatch.
        if (digestAlgorithms != signatureAlgorithms)
            signer.errors << Issue{Issue::AlgorithmsMismatch, {}, {}};
        for (Cursor g(certificates); !g.atEnd() && g.ok;) {
            const QByteArray der = g.prefixed();
            if (!g.ok)
                break;
            if (signer.certificates.size() >= kMaxRecords) {
                signer.errors << Issue{Issue::MalformedSigner, {}, {}};
                break;
            }
            // Parsing stops at the first unreadable certificate; the error gives its 1-based
            // position.
            const QVCertificateInfo info = QVCertificateInfo::fromDer(der);
            if (!info.isValid()) {
                signer.errors << Issue{Issue::MalformedCertificate, QString::number(signer.certificates.size() + 1), {}};
                break;
            }
            signer.certificates << info;
        }
        // Only the signer's own, first, certificate is checked for the negative-modulus encoding.
        if (!signer.certificates.isEmpty() && signer.certificates.constFirst().negativeModulus)
            signer.warnings << Issue{Issue::RsaNegativeModulus, signer.certificates.constFirst().sha256, {}};
        // The first certificate must carry the very public key the signatures were verified with,
        // compared byte for byte.
        if (signer.certificates.isEmpty())
            signer.errors << Issue{Issue::NoCertificates, {}, {}};
        else if (signer.certificates.constFirst().publicKey != publicKey)
            signer.errors << Issue{Issue::PublicKeyMismatch, {}, {}};
        // The range outside the signed data, used above to skip signers, must equal the one inside
        // it.
        if (sdkRanges && (signedMin != signer.minSdk || signedMax != signer.maxSdk))
            signer.errors << Issue{Issue::SdkRangeMismatch, {}, {}};
        int count = 0;
        for (Cursor a(attributes); !a.atEnd() && a.ok;) {
            const QByteArray one = a.prefixed();
            Cursor o(one);
            const quint32 id = o.u32();
            if (!a.ok || !o.ok)
                break;
            if (++count > kMaxRecords) {
                signer.errors << Issue{Issue::MalformedSigner, {}, {}};
                break;
            }
            // The attribute's value is everything after its 4-byte id.
            const QByteArray attribute = one.mid(4);
            // A 32-bit value, or a malformed attribute.
            auto number = [&](int &into) {
                // A value shorter than four bytes marks the signer malformed, which ends the
                // scheme's parse after this signer; extra bytes are ignored.
                Cursor v(attribute);
                into = int(v.u32());
                if (!v.ok)
                    signer.errors << Issue{Issue::MalformedSigner, {}, {}};
                return v.ok;
            };
            // v2 signers read only the stripping-protection attribute; every other id is skipped.
            if (!sdkRanges) {
                if (id == kStrippingProtectionAttribute)
                    number(p.strippingProtection);
                continue;
            }
            // readLineage runs only for the lineage id. When it parses, its last certificate must
            // be byte-identical to the signer's first, and a signer without certificates also
            // counts as a mismatch; a failed lineage has already added its own error. For the
            // rotation attribute, announcesRotation records whether its value parsed.
            if (id == kLineageAttribute && readLineage(attribute, signer.lineage, signer.errors)
                && (signer.certificates.isEmpty() || signer.lineage.constLast().der != signer.certificates.constFirst().der))
                signer.errors << Issue{Issue::LineageMismatch, {}, {}};
            else if (id == kRotationMinSdkAttribute)
                p.announcesRotation = number(p.rotationMinSdk);
            else if (id == kRotationOnDevReleaseAttribute)
                p.devRelease = true;
        }
        // Malformed signers are kept in the result too; the check below then ends the loop, so
        // nothing after them is parsed.
        parsed << p;
        // The platform stops at the first malformed signer; so do we.
        if (p.signer.errors.contains(Issue{Issue::MalformedSigner, {}, {}}))
            break;
    }
    return parsed;
}

QVMerkleTree::QVMerkleTree(const QByteArray &salt) : m_salt(salt)
{
    // The pending block never grows past 4096 bytes, so one reservation serves the whole stream.
    m_block.reserve(4096);
}

void QVMerkleTree::flushBlock()
{
    // A short final block is zero-padded to 4096 bytes; each leaf is SHA-256 over the salt then
    // the block, appended as 32 bytes.
    m_block.append(QByteArray(4096 - m_block.size(), '\0'));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, m_salt.constData(), size_t(m_salt.size()));
    SHA256_Update(&ctx, m_block.constData(), 4096);
    SHA256_Final(digest, &ctx);
    m_leaves.append(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH);
    m_block.clear();
}

void QVMerkleTree::add(const char *data, qint64 length)
{
    while (length > 0) {
        // fromRawData wraps the caller's bytes without copying; flushBlock's clear() drops the
        // wrapper before add() returns.
        if (m_block.isEmpty() && length >= 4096) {
            // Whole blocks straight from the caller's buffer.
            m_block = QByteArray::fromRawData(data, 4096);
            flushBlock();
            data += 4096;
            length -= 4096;
            continue;
        }
        // Otherwise the pending block is filled up to 4096 bytes and flushed once full.
        const qint64 take = qMin<qint64>(length, 4096 - m_block.size());
        m_block.append(data, take);
        data += take;
        length -= take;
        if (m_block.size() == 4096)
            flushBlock();
    }
}

QByteArray QVMerkleTree::root()
{
    if (!m_block.isEmpty())
        flushBlock();
    // Leaves are moved out, so a second root() call starts from an empty level.
    QByteArray level = std::exchange(m_leaves, QByteArray());
    // Hashes a level as a stream of its own, with the same salt, giving the 32-byte hashes of its
    // 4096-byte pages.
    auto hashPages = [this](const QByteArray &in) {
        QVMerkleTree up(m_salt);
        up.add(in.constData(), in.size());
        if (!up.m_block.isEmpty())
            up.flushBlock();
        return up.m_leaves;
    };
    auto padded = [](QByteArray bytes) {
        if (const qsizetype rest = bytes.size() % 4096)
            bytes.append(QByteArray(4096 - rest, '\0'));
        return bytes;
    };
    // The tree as fs-verity stores it: the level nearest the root first, each level
    // padded to whole blocks.
    QList<QByteArray> levels;
    // A level above 4096 bytes, more than 128 hashes, needs another level over it. Example: a 1 MB
    // stream gives 256 leaves, 8192 bytes; that level is stored and hashed into two hashes, 64
    // bytes, which fit one page, so the tree is that padded page followed by the 8192 leaf bytes.
    while (level.size() > 4096) {
        levels.prepend(padded(level));
        level = hashPages(level);
    }
    // An empty stream yields one all-zero hash as its only level.
    if (level.isEmpty())
        level = QByteArray(32, '\0');
    levels.prepend(padded(level));
    m_tree = levels.join();
    // The top level fits one page, so hashing it gives a single 32-byte hash: the root.
    return hashPages(level).left(32);
}

QHash<int, QByteArray> QVSigningBlock::contentDigests(QVZipArchive &apk, quint64 blockOffset, const QList<int> &which)
{
    QHash<int, QByteArray> result;
    const QVZipArchive::Layout &layout = apk.layout();
    // Fewer than 22 bytes cannot hold the end record's fixed fields, so no digest is computed.
    QByteArray eocd = apk.readRange(layout.endRecordOffset, layout.endRecordSize);
    if (eocd.size() < 22)
        return result;
    // The end record as signed: its directory offset points where the block starts.
    eocd.replace(16, 4, le32(quint32(blockOffset)));

    const bool sha256 = which.contains(ChunkedSha256), sha512 = which.contains(ChunkedSha512);
    const bool verity = which.contains(VerityChunkedSha256);
    // One running state per chunked algorithm: each chunk's digest appended in order, and the
    // number of chunks.
    struct Chunked
    {
        const EVP_MD *md;
        QByteArray chunkDigests;
        qint64 chunks = 0;
    };
    QList<Chunked> chunked;
    if (sha256)
        chunked.append({EVP_sha256(), {}, 0});
    if (sha512)
        chunked.append({EVP_sha512(), {}, 0});
    // The verity digest hashes each block after eight zero bytes of salt.
    QVMerkleTree tree(QByteArray(8, '\0'));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    constexpr quint64 kChunk = 1024 * 1024;

    // Each piece is one chunk: its digest covers 0xa5, the piece's length as four little-endian
    // bytes, then the bytes. The same bytes feed the verity tree, which cuts them into 4096-byte
    // blocks regardless of chunk boundaries.
    auto feedChunk = [&](const char *data, quint64 length) {
        for (Chunked &c : chunked) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            const char prefix = char(0xa5);
            const QByteArray len = le32(quint32(length));
            if (EVP_DigestInit_ex(ctx.get(), c.md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), &prefix, 1) != 1
                || EVP_DigestUpdate(ctx.get(), len.constData(), 4) != 1
                || EVP_DigestUpdate(ctx.get(), data, length) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
                return false;
            c.chunkDigests.append(reinterpret_cast<const char *>(digest), size);
            ++c.chunks;
        }
        if (verity)
            tree.add(data, qint64(length));
        return true;
    };
    auto feedSection = [&](quint64 offset, quint64 size) {
        // Sections are read in pieces of at most 1 MB, and each piece feedRange hands over is
        // digested as a chunk.
        for (quint64 at = 0; at < size; at += kChunk) {
            const quint64 length = qMin(kChunk, size - at);
            if (!apk.feedRange(offset + at, length, [&](const char *data, qint64 got) {
                    return feedChunk(data, quint64(got));
                }))
                return false;
        }
        return true;
    };
    // The order is fixed: the bytes before the block, the central directory, then the patched end
    // record as a chunk of its own. Any read or digest failure returns an empty hash.
    if (!ctx || !feedSection(0, blockOffset)
        || !feedSection(layout.centralDirectoryOffset, layout.centralDirectorySize)
        || !feedChunk(eocd.constData(), quint64(eocd.size())))
        return result;

    // The top digest covers 0x5a, the chunk count as four little-endian bytes, then every chunk
    // digest in order. Example: a 3.5 MB prefix, a small directory and the end record, each range
    // handed over whole, give 4 + 1 + 1 = 6 chunks.
    for (Chunked &c : chunked) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const char prefix = 0x5a;
        const QByteArray count = le32(quint32(c.chunks));
        if (EVP_DigestInit_ex(ctx.get(), c.md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), &prefix, 1) != 1
            || EVP_DigestUpdate(ctx.get(), count.constData(), 4) != 1
            || EVP_DigestUpdate(ctx.get(), c.chunkDigests.constData(), size_t(c.chunkDigests.size())) != 1
            || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
            return {};
        result.insert(c.md == EVP_sha256() ? ChunkedSha256 : ChunkedSha512,
                      QByteArray(reinterpret_cast<const char *>(digest), int(size)));
    }
    if (verity) {
        // The verity digest is the tree's root followed by the digested length as eight
        // little-endian bytes: a block at 5,000,000, a 2,000-byte directory and a 22-byte end
        // record give 5,002,022.
        const quint64 total = blockOffset + layout.centralDirectorySize + quint64(eocd.size());
        QByteArray digest = tree.root();
        for (int i = 0; i < 8; ++i)
            digest.append(char((total >> (8 * i)) & 0xff));
        result.insert(VerityChunkedSha256, digest);
    }
    return result;
}

QByteArray QVSigningBlock::merkleRoot(QVZipArchive &apk, const QByteArray &salt, QByteArray *tree)
{
    // Unlike contentDigests, the whole file is hashed as it is, with the caller's salt; a failed
    // read returns an empty array and leaves *tree untouched.
    QVMerkleTree merkle(salt);
    if (!apk.feedRange(0, quint64(apk.fileSize()), [&](const char *data, qint64 length) {
            merkle.add(data, length);
            return true;
        }))
        return QByteArray();
    QByteArray root = merkle.root();
    if (tree)
        *tree = merkle.tree();
    return root;
}
