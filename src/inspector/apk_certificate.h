#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QVZipArchive;

// What an X.509 certificate says about the key that signed an APK, read from its DER
// bytes with a small bounds-checked reader (nothing from the certificate is trusted).
struct QVApkCertificate
{
    QString subject;   // RDNs most specific first, as "CN=…, O=…, C=…"
    QString sha256;    // lower-case hex digest of the DER bytes
    QString notBefore; // ISO 8601, UTC
    QString notAfter;
    QString keyAlgorithm; // "RSA", "EC", "DSA" or the algorithm's OID
    int keySize = 0;      // bits; 0 when unknown

    // A certificate with an empty sha256 when the bytes are no certificate.
    static QVApkCertificate parse(const QByteArray &der);

    // DER certificates of every signer in the APK signing block (v2, v3, v3.1), in
    // block order; empty without a block.
    static QList<QByteArray> fromSigningBlock(QVZipArchive &apk);
    // Certificates of a JAR signature block file (META-INF/*.RSA, *.DSA, *.EC: PKCS #7).
    static QList<QByteArray> fromPkcs7(const QByteArray &der);
};
