#pragma once

#include "apk/signature_result.h"

#include <QByteArray>
#include <QList>
#include <QSet>

class QVZipArchive;

// JAR signing: META-INF/MANIFEST.MF lists a digest of every entry, each *.SF signs the
// manifest, each *.RSA/*.DSA/*.EC (PKCS #7, read with libcrypto) signs its *.SF. One
// member is in memory at a time; entries are digested as they inflate.
class QVV1Verifier
{
public:
    // Signs nothing, says whether META-INF holds a JAR signature at all.
    static bool present(const QVZipArchive &apk);
    // The scheme's result. foundSchemes: the v2+ schemes found and checked (2, 3), for the
    // .SF's stripping protection, which platforms from 24 on honour.
    static QVSchemeResult verify(QVZipArchive &apk, const QSet<int> &foundSchemes, int minSdk, int maxSdk);

    // A manifest or .SF split into sections: each keeps its raw bytes (the blank line
    // that ends it included) and its attributes, names folded to lower case.
    struct Section
    {
        QByteArray raw;
        QList<QPair<QByteArray, QByteArray>> attributes;
        QByteArray value(const QByteArray &lowerName) const;
    };
    static QList<Section> parseManifest(const QByteArray &bytes);
    // The signer's certificates (its own first) when the PKCS #7 block signs `signedBytes`;
    // empty otherwise. `malformed` tells a broken block from a wrong signature.
    static QList<QVCertificateInfo> verifyPkcs7(const QByteArray &block, const QByteArray &signedBytes, bool *malformed);
    // The API levels in [minSdk, maxSdk] whose platform cannot verify the block's digest
    // and signature algorithm, as "14-17" (empty when all can), with the algorithms named.
    static QString unsupportedLevels(const QByteArray &block, int minSdk, int maxSdk, QString *algorithms);
};
