#pragma once

#include "apk/signature_result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>

#include <optional>

class QVZipArchive;

// The APK Signing Block between the members and the central directory, the v2/v3/v3.1
// signer records in it, and the content digests they sign. Every length is checked
// against what holds it; the block is read once and never larger than the file allows.
class QVSigningBlock
{
public:
    static constexpr quint32 kV2Id = 0x7109871a;
    static constexpr quint32 kV3Id = 0xf05368c0;
    static constexpr quint32 kV31Id = 0x1b93ad61;
    static constexpr quint64 kMaxBlock = 64ull * 1024 * 1024;
    // The most signers the platform accepts in one scheme.
    static constexpr qsizetype kMaxSigners = 10;

    enum class Found { None, Block, Malformed };
    // Finds the block before the archive's central directory; Found::None when there is none.
    Found read(QVZipArchive &apk);
    // Parses a block from bytes alone (the fuzzers' way in): the whole block, both sizes
    // and the magic included.
    Found parse(const QByteArray &block);
    quint64 offset() const { return m_offset; }
    std::optional<QByteArray> value(quint32 id) const;

    // Content digest algorithms, as the signature algorithms name them.
    enum Digest { ChunkedSha256 = 1, ChunkedSha512 = 2, VerityChunkedSha256 = 3 };
    static int digestOf(quint32 signatureAlgorithm); // 0 when the id is unknown
    static QString algorithmName(quint32 signatureAlgorithm);

    // One signer record of v2 (sdkRanges false) or v3/v3.1 (true), checked in itself:
    // its signatures against its public key and the certificate, the lineage of a v3
    // signer. The content digests it claims are in `digests` for the caller to compare.
    struct ParsedSigner
    {
        QVSignatureSigner signer;
        QMap<int, QByteArray> digests; // Digest -> claimed value
        int strippingProtection = 0;   // v2: the scheme its stripping protection names
        bool announcesRotation = false; // v3.0: names the first SDK of a v3.1 rotation
        int rotationMinSdk = 0;
        bool devRelease = false;       // v3.1: the rotation targets a development release
    };
    static QList<ParsedSigner> parseScheme(const QByteArray &value, bool sdkRanges, QList<QVSignatureIssue> &errors,
                                           int minSdk, int maxSdk);
    // Verifies a signature with libcrypto; publicKey is a DER SubjectPublicKeyInfo.
    static bool verifySignature(quint32 algorithm, const QByteArray &publicKey, const QByteArray &data,
                                const QByteArray &signature);

    // The digests the signers sign, over the archive with this block cut out, fed in 1 MB
    // pieces; empty when the file cannot be read.
    static QHash<int, QByteArray> contentDigests(QVZipArchive &apk, quint64 blockOffset, const QList<int> &which);
    // fs-verity's Merkle root of a whole file in 4 KB blocks (the v4 root hash), and its
    // tree as an .idsig stores it when asked.
    static QByteArray merkleRoot(QVZipArchive &apk, const QByteArray &salt = QByteArray(), QByteArray *tree = nullptr);

private:
    QHash<quint32, QByteArray> m_values;
    quint64 m_offset = 0;
};

// Builds fs-verity's Merkle tree over a stream of bytes and gives its root: SHA-256 of
// 4 KB blocks, zero-padded, level by level.
class QVMerkleTree
{
public:
    explicit QVMerkleTree(const QByteArray &salt = QByteArray());
    void add(const char *data, qint64 length);
    QByteArray root(); // ends the stream
    // After root(): every level but the root, nearest the root first, each padded to 4 KB.
    const QByteArray &tree() const { return m_tree; }

private:
    void flushBlock();
    QByteArray m_salt;
    QByteArray m_block;
    QByteArray m_leaves; // the first level; the upper ones are built at the end
    QByteArray m_tree;
};
