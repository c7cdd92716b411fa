#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a reader of a signature wants to know about one X.509 certificate, read with
// libcrypto. The subject and issuer are data: control characters come out escaped, so
// nothing in them can start a line of its own.
struct QVCertificateInfo
{
    QByteArray der;
    QString subject;      // "CN=…, O=…, C=…", most specific first, as apksigner prints it
    QString issuer;
    QString sha256;       // lower-case hex of the DER encoding
    QString sha1;
    QDateTime notBefore;  // UTC
    QDateTime notAfter;
    QString keyAlgorithm; // "RSA", "EC", "DSA", or OpenSSL's short name
    int keySize = 0;      // bits
    QByteArray publicKey; // SubjectPublicKeyInfo, DER; an RSA modulus always positive
    // The certificate encodes its RSA modulus as a negative number (no leading zero byte),
    // an encoding error Android's crypto provider accepts: publicKey holds it corrected.
    bool negativeModulus = false;

    bool isValid() const { return !der.isEmpty(); }
    // The SubjectPublicKeyInfo with an RSA modulus encoded as a negative number given its
    // leading zero byte; null when it is no such key.
    static QByteArray correctedRsaKey(const QByteArray &subjectPublicKeyInfo);
    // An invalid certificate when the bytes are no X.509 certificate.
    static QVCertificateInfo fromDer(const QByteArray &der);

private:
    static QVCertificateInfo decode(const QByteArray &der);
};
