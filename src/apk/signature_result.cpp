/*
 * Turns signature verification findings into English messages and gathers them from nested result
 * records. Each QVSignatureIssue carries a kind and up to three text parameters that text() puts
 * into a fixed sentence for that kind. A QVSchemeResult holds its own issues plus those of each
 * signer, and QVSignatureResult holds its own plus one QVSchemeResult per scheme (v1, v2, v3,
 * v3.1, v4). The collectors flatten that tree outer level first, and effectiveSigners picks which
 * scheme's signer list stands for the APK.
 */
#include "apk/signature_result.h"

// Builds the message by putting param, param2 and param3 into the sentence for kind; kinds whose
// sentence has no %N marker ignore the parameters.
QString QVSignatureIssue::text() const
{
    // Short aliases keep the many one-line cases readable; as references they copy no string.
    const QString &p = param;
    const QString &q = param2;
    switch (kind) {
    case NotAZip: return QStringLiteral("Malformed APK: not a ZIP archive (%1)").arg(p);
    case ZipLayout: return QStringLiteral("Malformed APK: %1").arg(p);
    case DuplicateEntry: return QStringLiteral("Duplicate entry: %1").arg(p);
    case MalformedSigningBlock: return QStringLiteral("Malformed APK Signing Block");
    case MalformedSigner: return QStringLiteral("Malformed signer block");
    case NoSignatures: return QStringLiteral("No signatures");
    case NoKnownSignatures: return QStringLiteral("No supported signatures");
    case UnknownAlgorithm: return QStringLiteral("Unknown signature algorithm: %1").arg(p);
    case SignatureDidNotVerify: return QStringLiteral("%1 signature over signed-data did not verify").arg(p);
    case NoCertificates: return QStringLiteral("No certificates");
    case MalformedCertificate: return QStringLiteral("Malformed certificate #%1").arg(p);
    case PublicKeyMismatch: return QStringLiteral("Public key mismatch between certificate and signature record");
    case AlgorithmsMismatch:
        return QStringLiteral("Signature algorithms mismatch between signatures and digests records");
    case ContentDigestMismatch:
        return QStringLiteral("APK integrity check failed. %1 digest mismatch.").arg(p);
    case SdkRangeMismatch:
        return QStringLiteral("minSdkVersion or maxSdkVersion mismatch between signed and unsigned data");
    case MissingSdkVersions:
        // Multi-argument arg() fills %1 with p and %2 with q in one pass, so a parameter that
        // itself contains a %N marker is not expanded again, as chained arg() calls would do.
        return QStringLiteral("Signers' SDK versions %1 to %2 do not cover the SDK range asked about").arg(p, q);
    case InconsistentSdkVersions: return QStringLiteral("Signers' SDK version ranges are not continuous");
    case MalformedLineage: return QStringLiteral("Malformed proof-of-rotation record");
    case LineageDidNotVerify:
        return QStringLiteral("Proof-of-rotation record #%1 does not verify with the previous certificate").arg(p);
    case LineageMismatch:
        return QStringLiteral("The proof-of-rotation record's newest certificate is not the signer's");
    case NoManifest: return QStringLiteral("Missing META-INF/MANIFEST.MF");
    case NoJarSignatures: return QStringLiteral("No JAR signatures");
    case MissingSignatureBlock: return QStringLiteral("JAR signature file %1 has no signature block").arg(p);
    case MalformedSignatureBlock: return QStringLiteral("Malformed PKCS #7 signature block %1").arg(p);
    case JarSignatureDidNotVerify: return QStringLiteral("JAR signature %1 does not verify against %2").arg(p, q);
    case JarAlgorithmUnsupported:
        // param3 fills %3; the three parameters are the signature file, the algorithm and the API
        // levels, in the order the sentence reads them.
        return QStringLiteral("JAR signature %1 uses %2 which is not supported on API Level(s) %3 for which this APK "
                              "is being verified")
            .arg(p, q, param3);
    case ManifestDigestMismatch:
        return QStringLiteral("%1: manifest main section digest did not verify").arg(p);
    case ManifestSectionDigestMismatch:
        return QStringLiteral("%1: manifest section digest for %2 did not verify").arg(p, q);
    case NoManifestSectionForSfEntry: return QStringLiteral("%1 names %2, which the manifest lacks").arg(p, q);
    case EntryNotInManifest: return QStringLiteral("No JAR entry digest in META-INF/MANIFEST.MF for %1").arg(p);
    case EntryDigestMissing: return QStringLiteral("No known digest for %1 in META-INF/MANIFEST.MF").arg(p);
    // The markers appear out of order but p still fills %1 and q fills %2: with p = "classes.dex"
    // and q = "SHA-256" the text reads "SHA-256 digest of classes.dex does not match the
    // manifest".
    case EntryDigestMismatch: return QStringLiteral("%2 digest of %1 does not match the manifest").arg(p, q);
    case EntryNotSigned: return QStringLiteral("%1 is not signed by signer %2").arg(p, q);
    case EntryInManifestMissing: return QStringLiteral("META-INF/MANIFEST.MF names %1, which the APK lacks").arg(p);
    case EntryUnreadable: return QStringLiteral("Cannot read %1: %2").arg(p, q);
    case StrippedScheme:
        return QStringLiteral("JAR signature %1 indicates the APK is signed using APK Signature Scheme v%2 but no "
                              "such signature was found. Signature stripped?")
            .arg(p, q);
    case V1V2SignersMismatch: return QStringLiteral("V1 and V2 signers do not match");
    case V2V3SignersMismatch: return QStringLiteral("V2 and V3 signers do not match (the v3 lineage does not start with v2's)");
    // An empty p gives the sentence for a file whose content is malformed; a non-empty p is taken
    // as the read error and picks the other sentence.
    case V4Malformed: return p.isEmpty() ? QStringLiteral("Malformed v4 signature file")
                                         : QStringLiteral("Cannot read the v4 signature file: %1").arg(p);
    case V4DigestMismatch: return QStringLiteral("V4 signature's APK digest does not match the v2/v3 digest");
    case V4RootHashMismatch: return QStringLiteral("V4 signature's hash tree root does not match the APK");
    case V4SignatureDidNotVerify: return QStringLiteral("V4 %1 signature did not verify").arg(p);
    case V4CertificateMismatch: return QStringLiteral("V4 signature's certificate is not the v2/v3 signer's");
    case V4NoV2V3: return QStringLiteral("V4 signature needs a v2 or v3 signature in the APK");
    case BadSdkRange: return QStringLiteral("min SDK %1 is above max SDK %2").arg(p, q);
    case V2StrippedV3:
        return QStringLiteral("v3 signature stripped: the v2 signature indicates the APK is signed using APK Signature "
                              "Scheme v3, but none was found");
    case V31WithoutV3: return QStringLiteral("The APK contains a v3.1 signing block without a v3.0 base block");
    case V31BlockMissing:
        return QStringLiteral("The v3 signer indicates key rotation should be supported starting from SDK version %1, "
                              "but a v3.1 block was not found")
            .arg(p);
    case V31RotationMinSdkMismatch:
        return QStringLiteral("The v3 signer indicates key rotation should be supported starting from SDK version %1, "
                              "but the v3.1 block targets %2 for rotation")
            .arg(p, q);
    case V31RotationMinSdkAttrMissing:
        return QStringLiteral("APK supports key rotation starting from SDK version %1, but the v3 signer does not "
                              "contain the attribute to detect if this signature is stripped")
            .arg(p);
    case V31DevReleaseOnV3:
        return QStringLiteral("The rotation-targets-dev-release attribute is only supported on v3.1 signers; this "
                              "attribute will be ignored by the platform in a v3.0 signer");
    case UnnamedManifestSection: return QStringLiteral("%1: section #%2 has no Name attribute").arg(p, q);
    case DuplicateManifestSection: return QStringLiteral("%1: more than one section for %2").arg(p, q);
    case JarSignedAttributes:
        // Same three-parameter order as JarAlgorithmUnsupported: signature file, what it does,
        // then the API levels.
        return QStringLiteral("JAR signature %1: %2, which Android 7.0 and later refuse (API Level(s) %3)").arg(p, q, param3);
    case MinSchemeForTargetSdk:
        return QStringLiteral("Target SDK version %1 requires a minimum of signature scheme v2; the APK is not signed "
                              "with that or a later scheme")
            .arg(p);
    case NoSchemeForTargetSandbox:
        return QStringLiteral("Target sandbox version %1 requires a signature scheme of v2 or later; the APK is not "
                              "signed with one")
            .arg(p);
    case V4TreeMismatch: return QStringLiteral("V4 signature's hash tree does not match the APK's content");
    case RsaNegativeModulus:
        return QStringLiteral("Certificate %1 encodes its RSA modulus as a negative number; Android accepts it").arg(p);
    case CrcMismatch:
        return QStringLiteral("%1: the CRC-32 in the central directory does not match the data; Android and apksigner "
                              "do not check it")
            .arg(p);
    case VerityUnaligned:
        return QStringLiteral("VERITY_CHUNKED_SHA256 needs the APK Signing Block to start and end on a 4096-byte "
                              "boundary; it does not");
    case MalformedZipEntry: return QStringLiteral("Malformed ZIP entry: %1: %2").arg(p, q);
    case TooManySigners: return QStringLiteral("Only %1 signers are supported, found %2").arg(p, q);
    }
    // Reached only for a kind outside the listed enumerators, such as an integer cast to the enum;
    // the caller then gets a null string.
    return QString();
}

// True when the scheme itself or any of its signers recorded an error; warnings do not count.
bool QVSchemeResult::hasErrors() const
{
    if (!errors.isEmpty())
        return true;
    for (const QVSignatureSigner &s : signers)
        if (!s.errors.isEmpty())
            return true;
    return false;
}

QList<QVSignatureIssue> QVSchemeResult::allErrors() const
{
    // Scheme-level errors come first, then each signer's errors in signer order.
    QList<QVSignatureIssue> all = errors;
    for (const QVSignatureSigner &s : signers)
        all += s.errors;
    return all;
}

QList<QVSignatureIssue> QVSchemeResult::allWarnings() const
{
    // Same order as allErrors: scheme-level warnings, then each signer's.
    QList<QVSignatureIssue> all = warnings;
    for (const QVSignatureSigner &s : signers)
        all += s.warnings;
    return all;
}

QList<QVSignatureIssue> QVSignatureResult::allErrors() const
{
    QList<QVSignatureIssue> all = errors;
    // Top-level errors first, then each scheme's in the fixed order v1, v2, v3, v3.1, v4, each
    // flattened by QVSchemeResult::allErrors.
    for (const QVSchemeResult *s : {&v1, &v2, &v3, &v31, &v4})
        all += s->allErrors();
    return all;
}

QList<QVSignatureIssue> QVSignatureResult::allWarnings() const
{
    QList<QVSignatureIssue> all = warnings;
    // Mirrors allErrors for warnings, with the same scheme order.
    for (const QVSchemeResult *s : {&v1, &v2, &v3, &v31, &v4})
        all += s->allWarnings();
    return all;
}

// Returns a reference into this object, so it stays valid only while the result lives and its
// signer lists are not changed.
const QList<QVSignatureSigner> &QVSignatureResult::effectiveSigners() const
{
    // First pass: the newest scheme that is present, required and has signers wins. A Failed state
    // still counts, so with v3.1 absent, v3 Failed with one signer and v2 Verified, v3's signers
    // come back.
    for (const QVSchemeResult *s : {&v31, &v3, &v2, &v1})
        if (s->state != QVSchemeResult::Absent && s->state != QVSchemeResult::NotRequired && !s->signers.isEmpty())
            return s->signers;
    // Second pass, reached when no required scheme has signers: any scheme with signers, newest
    // first, even one that is absent or not required.
    for (const QVSchemeResult *s : {&v31, &v3, &v2, &v1})
        if (!s->signers.isEmpty())
            return s->signers;
    // Every list is empty here; v1's empty list is returned so the caller still gets a reference
    // to a live member.
    return v1.signers;
}

// Lowercase phrases for reports; NotRequired means the block exists but the SDK range asked about
// does not need it.
QString QVSignatureResult::stateText(QVSchemeResult::State state)
{
    switch (state) {
    case QVSchemeResult::Absent: return QStringLiteral("absent");
    case QVSchemeResult::Verified: return QStringLiteral("verified");
    case QVSchemeResult::Failed: return QStringLiteral("failed");
    case QVSchemeResult::NotRequired: return QStringLiteral("present, not required for this SDK range");
    }
    // Only for a state value outside the enumerators; gives a null string.
    return QString();
}
