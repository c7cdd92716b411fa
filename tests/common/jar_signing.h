/*
 * Builds, for tests, a detached PKCS #7 signature over given bytes with the RSA key and
 * certificate from the signature fixtures, and can rewrite the signer's attributes and sign again.
 * Any failure, from a missing fixture file to a failing libcrypto call, yields an empty
 * QByteArray.
 */
#pragma once

#include "common/test_support.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>

namespace TestSupport {

// A detached PKCS #7 signature over `bytes` by the signature fixtures' RSA key, the way a
// JAR signature block signs its .SF. `flags` go to libcrypto's signing; `edit`, when
// given, changes the SignerInfo (its signed attributes) before it is signed again.
inline QByteArray signDetached(const QByteArray &bytes, int flags,
                               const std::function<void(PKCS7_SIGNER_INFO *)> &edit = {})
{
    const QString keys = fixture(QStringLiteral("signatures/keys/"));
    QFile keyFile(keys + QStringLiteral("rsa2048.pk8")), certFile(keys + QStringLiteral("rsa2048.x509.pem"));
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray keyDer = keyFile.readAll(), certPem = certFile.readAll();
    // p is a separate pointer because d2i_AutoPrivateKey advances it past the parsed key.
    const auto *p = reinterpret_cast<const unsigned char *>(keyDer.constData());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_AutoPrivateKey(nullptr, &p, keyDer.size()),
                                                            EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), BIO_free);
    if (!key || !cert || !data)
        return {};
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
        PKCS7_sign(cert.get(), key.get(), nullptr, data.get(), flags | PKCS7_BINARY | PKCS7_DETACHED), PKCS7_free);
    if (!p7)
        return {};
    if (edit) {
        // PKCS7_sign was given one signer, so its info is at index 0. Once edit has changed the
        // signed attributes, the old signature no longer covers them and must be made again.
        PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
        edit(info);
        if (PKCS7_SIGNER_INFO_sign(info) != 1)
            return {};
    }
    unsigned char *der = nullptr;
    const int size = i2d_PKCS7(p7.get(), &der);
    // i2d_PKCS7 returns a negative size on failure; qMax turns that into an empty result.
    QByteArray out(reinterpret_cast<const char *>(der), qMax(size, 0));
    OPENSSL_free(der);
    return out;
}

} // namespace TestSupport
