/*
 * Decodes an X.509 certificate from DER with libcrypto into a QVCertificateInfo, and rewrites an
 * RSA public key whose modulus is encoded as negative. fromDer checks a per-thread memo keyed by
 * the input bytes and calls decode only on a miss. decode formats the subject and issuer with
 * nameText and the validity times with timeOf, and hashes the certificate's own bytes. It then
 * passes the exported SubjectPublicKeyInfo to correctedRsaKey, which walks the DER with derAt and
 * rebuilds it with derOf.
 */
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
    // A null string, not an empty one, means the name could not be printed.
    if (!bio)
        return QString();
    // RFC 2253 style with its separator replaced by ", ", and without escaping bytes that have the
    // top bit set, so UTF-8 text passes through to fromUtf8 below.
    const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0)
        return QString();
    char *data = nullptr;
    // The memory BIO's data is not NUL-terminated, so its length is passed on with the pointer.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

QDateTime timeOf(const ASN1_TIME *time)
{
    // tm_year counts from 1900 and tm_mon from 0, which is why both are shifted below; a null time
    // or a conversion failure gives a null QDateTime.
    struct tm t{};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return QDateTime();
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec),
                     Qt::UTC);
}

// DER: a tag, its length, its content.
struct Der
{
    // -1 marks a failed read: no valid tag is negative, so a caller's tag comparison also rejects
    // every failure.
    int tag = -1;
    qsizetype start = 0; // of the content
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
};
// Reads one header at `at` and requires the whole content to end by `limit`. For example, bytes 30
// 82 01 22 give tag 0x30, length 0x0122 = 290, and content starting at at + 4.
Der derAt(const QByteArray &b, qsizetype at, qsizetype limit)
{
    Der d;
    if (at + 2 > limit)
        return d;
    const int tag = uchar(b[at]);
    qsizetype length = uchar(b[at + 1]);
    qsizetype pos = at + 2;
    if (length & 0x80) {
        const int bytes = int(length & 0x7f);
        // A long form with zero length bytes or more than three is refused, which caps a length at
        // three bytes.
        if (bytes < 1 || bytes > 3 || pos + bytes > limit)
            return d;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | uchar(b[pos + i]);
        pos += bytes;
    }
    // Written as limit - pos rather than pos + length so that a large length cannot overflow the
    // comparison.
    if (length > limit - pos)
        return d;
    d.tag = tag;
    d.start = pos;
    d.length = length;
    return d;
}
// Encodes a length in the fewest bytes, using the same one-to-three-byte long forms derAt reads.
// For example, 200 content bytes get the length bytes 81 C8.
QByteArray derOf(int tag, const QByteArray &content)
{
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    if (n < 0x80)
        out.append(char(n));
    else if (n < 0x100)
        out.append(char(0x81)).append(char(n));
    else if (n < 0x10000)
        out.append(char(0x82)).append(char(n >> 8)).append(char(n & 0xff));
    else
        out.append(char(0x83)).append(char(n >> 16)).append(char((n >> 8) & 0xff)).append(char(n & 0xff));
    return out + content;
}

} // namespace

// Walks SEQUENCE { algorithm SEQUENCE, BIT STRING { SEQUENCE { INTEGER modulus, … } } } and
// returns null at the first part that does not match. On a match it rebuilds every enclosing
// length, since each level grows by the one byte put before the modulus.
QByteArray QVCertificateInfo::correctedRsaKey(const QByteArray &spki)
{
    static const QByteArray kRsaEncryption = QByteArray::fromHex("06092a864886f70d010101");
    const Der outer = derAt(spki, 0, spki.size());
    if (outer.tag != 0x30)
        return QByteArray();
    const Der algorithm = derAt(spki, outer.start, outer.end());
    // Only the start of the algorithm's content is compared, so any parameters after
    // kRsaEncryption are kept unchanged.
    if (algorithm.tag != 0x30 || !spki.mid(algorithm.start, algorithm.length).startsWith(kRsaEncryption))
        return QByteArray();
    const Der bits = derAt(spki, algorithm.end(), outer.end());
    // The BIT STRING's first content byte counts unused bits; a key is only read when that count
    // is 0.
    if (bits.tag != 0x03 || bits.length < 1 || spki[bits.start] != 0)
        return QByteArray();
    const Der key = derAt(spki, bits.start + 1, bits.end());
    if (key.tag != 0x30)
        return QByteArray();
    const Der modulus = derAt(spki, key.start, key.end());
    // Only a modulus whose first byte has its top bit set is rewritten; a modulus already starting
    // with 0x00 gives null, so a correct key is left alone.
    if (modulus.tag != 0x02 || modulus.length < 1 || !(uchar(spki[modulus.start]) & 0x80))
        return QByteArray();
    // The public exponent and anything else after the modulus, copied byte for byte.
    const QByteArray rest = spki.mid(modulus.end(), key.end() - modulus.end());
    const QByteArray fixedKey = derOf(0x30, derOf(0x02, QByteArray(1, '\0') + spki.mid(modulus.start, modulus.length)) + rest);
    // Copies the AlgorithmIdentifier whole, from its tag at outer.start to its end.
    return derOf(0x30, spki.mid(outer.start, algorithm.end() - outer.start)
                           + derOf(0x03, QByteArray(1, '\0') + fixedKey));
}

QVCertificateInfo QVCertificateInfo::fromDer(const QByteArray &der)
{
    // Safe only because decode depends on nothing but the bytes; a thread gets its own memo and
    // needs no locking.
    thread_local QVDerMemo<QVCertificateInfo> memo;
    return memo.get(der, [&der] { return decode(der); });
}

QVCertificateInfo QVCertificateInfo::decode(const QByteArray &der)
{
    QVCertificateInfo info;
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_X509 advances p past the bytes it consumed, and that position is used to trim `der`
    // below.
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
        // With *out null, i2d allocates the buffer itself; a length of 0 or less leaves publicKey
        // empty.
        const int length = i2d_X509_PUBKEY(pub, &out);
        if (length > 0)
            info.publicKey = QByteArray(reinterpret_cast<const char *>(out), length);
        OPENSSL_free(out);
        // An empty publicKey fails correctedRsaKey's first read and gives null, so negativeModulus
        // stays false.
        if (const QByteArray corrected = correctedRsaKey(info.publicKey); !corrected.isNull()) {
            info.publicKey = corrected;
            info.negativeModulus = true;
        }
    }
    if (EVP_PKEY *key = X509_get0_pubkey(cert.get())) {
        switch (EVP_PKEY_get_base_id(key)) {
        // RSA-PSS keys are reported as plain RSA.
        case EVP_PKEY_RSA: case EVP_PKEY_RSA_PSS: info.keyAlgorithm = QStringLiteral("RSA"); break;
        case EVP_PKEY_EC: info.keyAlgorithm = QStringLiteral("EC"); break;
        case EVP_PKEY_DSA: info.keyAlgorithm = QStringLiteral("DSA"); break;
        default: info.keyAlgorithm = QString::fromLatin1(OBJ_nid2sn(EVP_PKEY_get_base_id(key))); break;
        }
        // keyAlgorithm and keySize keep their defaults when no key is obtained.
        info.keySize = EVP_PKEY_get_bits(key);
    }
    return info;
}
