#include "apk/certificate_info.h"

#include "apk/der_memo.h"

#include <QCryptographicHash>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

QString nameText(const X509_NAME *name)
{
    // Most specific first, ", " between parts, RFC 2253 escaping and control characters
    // as escapes: apksigner's way of printing a name, and one line whatever it holds.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio)
        return QString();
    const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0)
        return QString();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

QDateTime timeOf(const ASN1_TIME *time)
{
    struct tm t{};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return QDateTime();
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec),
                     Qt::UTC);
}

} // namespace

QVCertificateInfo QVCertificateInfo::fromDer(const QByteArray &der)
{
    thread_local QVDerMemo<QVCertificateInfo> memo;
    return memo.get(der, [&der] { return decode(der); });
}

QVCertificateInfo QVCertificateInfo::decode(const QByteArray &der)
{
    QVCertificateInfo info;
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, der.size()), X509_free);
    if (!cert)
        return info;
    // Trailing bytes after the certificate are no part of it; the DER digest is the
    // certificate's own.
    info.der = der.left(qsizetype(p - reinterpret_cast<const unsigned char *>(der.constData())));
    info.subject = nameText(X509_get_subject_name(cert.get()));
    info.issuer = nameText(X509_get_issuer_name(cert.get()));
    info.sha256 = QString::fromLatin1(QCryptographicHash::hash(info.der, QCryptographicHash::Sha256).toHex());
    info.sha1 = QString::fromLatin1(QCryptographicHash::hash(info.der, QCryptographicHash::Sha1).toHex());
    info.notBefore = timeOf(X509_get0_notBefore(cert.get()));
    info.notAfter = timeOf(X509_get0_notAfter(cert.get()));
    if (X509_PUBKEY *pub = X509_get_X509_PUBKEY(cert.get())) {
        unsigned char *out = nullptr;
        const int length = i2d_X509_PUBKEY(pub, &out);
        if (length > 0)
            info.publicKey = QByteArray(reinterpret_cast<const char *>(out), length);
        OPENSSL_free(out);
    }
    if (EVP_PKEY *key = X509_get0_pubkey(cert.get())) {
        switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA: case EVP_PKEY_RSA_PSS: info.keyAlgorithm = QStringLiteral("RSA"); break;
        case EVP_PKEY_EC: info.keyAlgorithm = QStringLiteral("EC"); break;
        case EVP_PKEY_DSA: info.keyAlgorithm = QStringLiteral("DSA"); break;
        default: info.keyAlgorithm = QString::fromLatin1(OBJ_nid2sn(EVP_PKEY_get_base_id(key))); break;
        }
        info.keySize = EVP_PKEY_get_bits(key);
    }
    return info;
}
