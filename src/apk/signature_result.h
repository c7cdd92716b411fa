#pragma once

#include "apk/certificate_info.h"

#include <QList>
#include <QString>
#include <QStringList>

// The verdict on an APK's signatures as a value: per scheme, per signer, typed issues.
// Words come only from text(), at the edge; nothing downstream reads text.
struct QVSignatureIssue
{
    enum Kind {
        // The container
        NotAZip,
        ZipLayout,            // data before the archive, after the end record, or a gap before it
        DuplicateEntry,       // param: the name
        MalformedSigningBlock,
        // Any signer of v2, v3, v3.1
        MalformedSigner,
        NoSignatures,
        NoKnownSignatures,
        UnknownAlgorithm,     // warning; param: the id in hex
        SignatureDidNotVerify,// param: algorithm
        NoCertificates,
        MalformedCertificate,
        PublicKeyMismatch,
        AlgorithmsMismatch,   // the signatures and the digests list different algorithms
        ContentDigestMismatch,// param: algorithm
        SdkRangeMismatch,     // v3: the signed range differs from the unsigned one
        MissingSdkVersions,   // v3: the signers leave part of the range uncovered; params: first, last
        InconsistentSdkVersions,
        MalformedLineage,
        LineageDidNotVerify,
        LineageMismatch,      // the lineage does not end in the signer's certificate
        // v1 (JAR signing); param: the signer's or entry's name
        NoManifest,
        NoJarSignatures,
        MissingSignatureBlock,// warning: a .SF without its .RSA/.DSA/.EC
        MalformedSignatureBlock,
        JarSignatureDidNotVerify,
        JarAlgorithmUnsupported, // param2: digest and signature algorithm, param3: the API levels

        ManifestDigestMismatch,      // the .SF's digest of the main section
        ManifestSectionDigestMismatch, // param2: the entry
        NoManifestSectionForSfEntry,   // param2: the entry
        EntryNotInManifest,
        EntryDigestMissing,
        EntryDigestMismatch,   // param2: algorithm
        EntryNotSigned,        // param2: the signer
        EntryInManifestMissing,
        EntryUnreadable,
        StrippedScheme,        // param2: the scheme the .SF names
        // Across schemes
        V1V2SignersMismatch,
        V2V3SignersMismatch,
        // v4
        V4Malformed,
        V4DigestMismatch,      // its APK digest is none of v2/v3's
        V4RootHashMismatch,
        V4SignatureDidNotVerify,
        V4CertificateMismatch, // not the v2/v3 signer's certificate
        V4NoV2V3,
        // The SDK range asked for
        BadSdkRange,
        // Any scheme: more signers than the platform takes; params: the most, how many
        TooManySigners,
        // The container: a member's local header disagrees with its directory entry;
        // params: the name, what differs
        MalformedZipEntry,
        // Stripping protection between the schemes
        V2StrippedV3,               // a v2 signer names v3, which is not there
        V31WithoutV3,               // a v3.1 block without the v3.0 block it rests on
        V31BlockMissing,            // the v3.0 signer announces a rotation from SDK param; no v3.1 block
        V31RotationMinSdkMismatch,  // params: what the v3.0 signer announces, what v3.1 targets
        V31RotationMinSdkAttrMissing, // warning; param: the SDK v3.1 targets
        V31DevReleaseOnV3,          // warning: the development-release attribute on a v3.0 signer
        // v1: params: the manifest or .SF, then the section's number or name
        UnnamedManifestSection,
        DuplicateManifestSection,
        // v1, from Android 7.0: a SignerInfo's signed attributes; param: the block,
        // param2: what is wrong, param3: the API levels
        JarSignedAttributes,
        // The schemes the app's manifest asks for; param: the target SDK or sandbox version
        MinSchemeForTargetSdk,
        NoSchemeForTargetSandbox,
        // v4: the .idsig's hash tree does not match the APK's content
        V4TreeMismatch,
        // Warnings: an RSA certificate whose modulus is encoded as a negative number (param:
        // the certificate's SHA-256); a member whose recorded CRC differs from its data
        RsaNegativeModulus,
        CrcMismatch,
        // A signer claims VERITY_CHUNKED_SHA256 but the signing block does not start, or
        // does not end, on a 4096-byte boundary
        VerityUnaligned,
    };
    Kind kind = NotAZip;
    QString param;
    QString param2;
    QString param3 = {};
    bool operator==(const QVSignatureIssue &) const = default;
    // In apksigner's terms, on one line.
    QString text() const;
};

struct QVSignatureSigner
{
    QString name;                        // v1: "CERT" (the .SF's base name); others: empty
    QList<QVCertificateInfo> certificates; // the signer's own first
    int minSdk = -1, maxSdk = -1;        // v3/v3.1
    QList<QVCertificateInfo> lineage;    // v3 with rotation: oldest first, ends with the signer's
    QList<QVSignatureIssue> errors;
    QList<QVSignatureIssue> warnings;
    const QVCertificateInfo *certificate() const { return certificates.isEmpty() ? nullptr : &certificates.constFirst(); }
};

struct QVSchemeResult
{
    enum State {
        Absent,      // no signature of this scheme
        Verified,
        Failed,
        NotRequired, // present, not checked: the SDK range never looks at it
    };
    State state = Absent;
    QList<QVSignatureSigner> signers;
    QList<QVSignatureIssue> errors;   // of the scheme as a whole
    QList<QVSignatureIssue> warnings;
    bool verified() const { return state == Verified; }
    bool present() const { return state != Absent; }
    bool hasErrors() const;
    // The scheme's errors and every signer's, in order.
    QList<QVSignatureIssue> allErrors() const;
    QList<QVSignatureIssue> allWarnings() const;
};

struct QVSignatureResult
{
    bool verified = false;
    int minSdk = 1;
    int maxSdk = 0x7fffffff;
    QVSchemeResult v1, v2, v3, v31, v4;
    QList<QVSignatureIssue> errors; // not tied to one scheme
    QList<QVSignatureIssue> warnings;

    bool signedApk() const { return v1.present() || v2.present() || v3.present() || v31.present(); }
    // Every error and warning, scheme by scheme.
    QList<QVSignatureIssue> allErrors() const;
    QList<QVSignatureIssue> allWarnings() const;
    // The signers whose certificates the platform takes for the APK's: v3.1's or v3's
    // newest, else v2's, else v1's.
    const QList<QVSignatureSigner> &effectiveSigners() const;
    // "present, not required for this SDK range" and friends.
    static QString stateText(QVSchemeResult::State state);
};
