/*
 * Reads X.509 certificates with a small DER walker and finds certificate bytes in APK signatures.
 * readTlv and children split bytes into elements whose ranges are checked against their parent,
 * and the helpers return an empty result rather than read past their input. parse() takes the
 * subject, validity, key algorithm and size, and a SHA-256 fingerprint from one certificate;
 * fromSigningBlock() finds certificates in the APK Signing Block before the central directory,
 * fromPkcs7() in a PKCS#7 SignedData.
 */
#include "inspector/apk_certificate.h"

#include "apk/zip_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// One DER element: tag, where its content lies, where the element ends. Every range is
// inside the bytes it was read from; `ok` is false for anything malformed.
struct Tlv
{
    uchar tag = 0;
    qsizetype start = 0;
    qsizetype content = 0;
    qsizetype end = 0;
    bool ok = false;
};

Tlv readTlv(const QByteArray &b, qsizetype at, qsizetype limit)
{
    Tlv t;
    // Needs room for a tag and a length byte; a limit past the buffer is refused, so every later
    // index is in range.
    if (at < 0 || at + 2 > limit || limit > b.size())
        return t;
    t.start = at;
    t.tag = uchar(b[at]);
    if ((t.tag & 0x1f) == 0x1f)
        return t; // multi-byte tags appear nowhere in what we read
    qsizetype pos = at + 1;
    quint64 length = uchar(b[pos++]);
    // Long form: the low seven bits count the length bytes that follow; 0x80 (indefinite length)
    // and more than four are refused. 30 82 01 0a gives length 0x010a = 266, content at at+4, end
    // at at+270.
    if (length & 0x80) {
        const int count = int(length & 0x7f);
        if (count == 0 || count > 4 || pos + count > limit)
            return t;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = length << 8 | uchar(b[pos++]);
    }
    // The content must end by limit, so a child can never reach past its parent.
    if (length > quint64(limit - pos))
        return t;
    t.content = pos;
    t.end = pos + qsizetype(length);
    t.ok = true;
    return t;
}

// The children of a constructed element, in order; empty when one is malformed.
QList<Tlv> children(const QByteArray &b, const Tlv &parent)
{
    QList<Tlv> out;
    // Each element takes at least two bytes, so the loop always moves forward; one malformed child
    // discards all, and callers see the parent as empty.
    for (qsizetype at = parent.content; at < parent.end;) {
        const Tlv t = readTlv(b, at, parent.end);
        if (!t.ok)
            return {};
        out.append(t);
        at = t.end;
    }
    return out;
}

QString oidText(const QByteArray &b, const Tlv &t)
{
    if (t.tag != 0x06 || t.end == t.content)
        return QString();
    QStringList parts;
    quint64 value = 0;
    bool first = true;
    // Each subidentifier is base-128 with the high bit marking continuation, and the first packs
    // two arcs as 40·a + b: bytes 2a 86 48 86 f7 0d 01 01 01 give 42 → 1.2, then 840, 113549, 1,
    // 1, 1.
    for (qsizetype i = t.content; i < t.end; ++i) {
        // Seven more bits on a value above 2^56 could overflow 64 bits, so such an OID gives null.
        if (value > (quint64(1) << 56))
            return QString();
        value = value << 7 | (uchar(b[i]) & 0x7f);
        if (uchar(b[i]) & 0x80)
            continue;
        if (first) {
            const quint64 top = value < 40 ? 0 : value < 80 ? 1 : 2;
            parts << QString::number(top) << QString::number(value - top * 40);
            first = false;
        } else {
            parts << QString::number(value);
        }
        value = 0;
    }
    return parts.join(u'.');
}

// Bits of an unsigned big-endian INTEGER's magnitude.
int integerBits(const QByteArray &b, const Tlv &t)
{
    qsizetype i = t.content;
    // Leading zero bytes are skipped, including the 00 that DER puts before a magnitude whose top
    // bit is set: 00 then 256 bytes starting with c3 gives 255·8 + 8 = 2048.
    while (i < t.end && b[i] == 0)
        ++i;
    if (i == t.end)
        return 0;
    int bits = int(t.end - i - 1) * 8;
    for (uchar top = uchar(b[i]); top; top >>= 1)
        ++bits;
    return bits;
}

QString timeText(const QByteArray &b, const Tlv &t)
{
    const QString raw = QString::fromLatin1(b.mid(t.content, t.end - t.content));
    QDateTime when;
    // Only the Z forms are read, UTCTime of 13 characters and GeneralizedTime of 15; offsets or
    // fractions give null. "491231235959Z" becomes 2049-12-31T23:59:59Z.
    if (t.tag == 0x17 && raw.size() == 13 && raw.endsWith(u'Z')) {
        // Two-digit years: 50–99 are the 1900s, as X.509 says.
        const int yy = raw.left(2).toInt();
        when = QDateTime::fromString(QString::number(yy >= 50 ? 1900 + yy : 2000 + yy) + raw.mid(2, 10),
                                     QStringLiteral("yyyyMMddHHmmss"));
    } else if (t.tag == 0x18 && raw.size() == 15 && raw.endsWith(u'Z')) {
        when = QDateTime::fromString(raw.left(14), QStringLiteral("yyyyMMddHHmmss"));
    }
    if (!when.isValid())
        return QString();
    when.setTimeZone(QTimeZone::utc());
    return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString stringValue(const QByteArray &b, const Tlv &t)
{
    const QByteArray raw = b.mid(t.content, t.end - t.content);
    switch (t.tag) {
    case 0x1e: { // BMPString
        QStringDecoder utf16(QStringDecoder::Utf16BE);
        return utf16(raw);
    }
    case 0x14: // T61String: Latin-1 is what signing tools write there
        return QString::fromLatin1(raw);
    default:
        return QString::fromUtf8(raw);
    }
}

QString distinguishedName(const QByteArray &b, const Tlv &name)
{
    static const QHash<QString, QString> short_{
        {QStringLiteral("2.5.4.3"), QStringLiteral("CN")},   {QStringLiteral("2.5.4.6"), QStringLiteral("C")},
        {QStringLiteral("2.5.4.7"), QStringLiteral("L")},    {QStringLiteral("2.5.4.8"), QStringLiteral("ST")},
        {QStringLiteral("2.5.4.10"), QStringLiteral("O")},   {QStringLiteral("2.5.4.11"), QStringLiteral("OU")},
        {QStringLiteral("2.5.4.5"), QStringLiteral("SERIALNUMBER")}, {QStringLiteral("2.5.4.9"), QStringLiteral("STREET")},
        {QStringLiteral("1.2.840.113549.1.9.1"), QStringLiteral("EMAILADDRESS")},
        {QStringLiteral("0.9.2342.19200300.100.1.25"), QStringLiteral("DC")},
        {QStringLiteral("0.9.2342.19200300.100.1.1"), QStringLiteral("UID")},
    };
    QStringList rdns;
    // A Name is a SEQUENCE of RDN SETs, each holding SEQUENCEs of OID and value; a pair without
    // exactly two parts is skipped.
    for (const Tlv &set : children(b, name)) {
        QStringList parts;
        for (const Tlv &pair : children(b, set)) {
            const QList<Tlv> kv = children(b, pair);
            if (kv.size() != 2)
                continue;
            const QString oid = oidText(b, kv.at(0));
            QString value = stringValue(b, kv.at(1));
            // The backslash is escaped first, so the backslashes added before the other characters
            // are not doubled.
            for (const QChar c : QStringLiteral("\\,+\"<>;"))
                value.replace(c, QStringLiteral("\\") + c);
            parts << short_.value(oid, oid) + u'=' + value;
        }
        // Prepending reverses the DER order, most specific RDN first: C=US, O=Ex, CN=App reads
        // "CN=App, O=Ex, C=US"; a multi-valued RDN joins its parts with +.
        rdns.prepend(parts.join(u'+'));
    }
    return rdns.join(QStringLiteral(", "));
}

// No bounds check: callers make sure four (or eight) bytes remain at `at`.
quint32 le32(const QByteArray &b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
        | quint32(uchar(b[at + 3])) << 24;
}
quint64 le64(const QByteArray &b, qsizetype at)
{
    return quint64(le32(b, at)) | quint64(le32(b, at + 4)) << 32;
}

// The u32-length-prefixed pieces of [at, end), at most `limit` of them; empty when one
// runs past the end.
QList<QPair<qsizetype, qsizetype>> prefixed(const QByteArray &b, qsizetype at, qsizetype end,
                                            qsizetype limit = -1)
{
    QList<QPair<qsizetype, qsizetype>> out;
    // With the default limit of -1, out.size() never equals it, so every piece is read; a positive
    // limit leaves the rest unread.
    while (at < end && out.size() != limit) {
        if (end - at < 4)
            return {};
        const quint32 length = le32(b, at);
        if (length > quint64(end - at - 4))
            return {};
        out.append({at + 4, at + 4 + qsizetype(length)});
        at += 4 + qsizetype(length);
    }
    return out;
}

} // namespace

QVApkCertificate QVApkCertificate::parse(const QByteArray &der)
{
    QVApkCertificate c;
    const Tlv cert = readTlv(der, 0, der.size());
    if (!cert.ok || cert.tag != 0x30)
        return c;
    const QList<Tlv> top = children(der, cert);
    if (top.isEmpty() || top.at(0).tag != 0x30)
        return c;
    QList<Tlv> tbs = children(der, top.at(0));
    // The optional [0] version is dropped so the fields sit at fixed indexes: 3 validity, 4
    // subject, 5 key info.
    if (!tbs.isEmpty() && tbs.at(0).tag == 0xa0)
        tbs.removeFirst();
    // serial, signature algorithm, issuer, validity, subject, subject public key info
    if (tbs.size() < 6)
        return c;
    const QList<Tlv> validity = children(der, tbs.at(3));
    if (validity.size() == 2) {
        c.notBefore = timeText(der, validity.at(0));
        c.notAfter = timeText(der, validity.at(1));
    }
    c.subject = distinguishedName(der, tbs.at(4));
    const QList<Tlv> spki = children(der, tbs.at(5));
    if (spki.size() == 2) {
        const QList<Tlv> alg = children(der, spki.at(0));
        const QString oid = alg.isEmpty() ? QString() : oidText(der, alg.at(0));
        if (oid == u"1.2.840.113549.1.1.1") {
            c.keyAlgorithm = QStringLiteral("RSA");
            const Tlv &bits = spki.at(1);
            // A BIT STRING's first content byte counts unused bits, so the RSAPublicKey SEQUENCE
            // starts one byte in; its first INTEGER is the modulus.
            const Tlv key = readTlv(der, bits.content + 1, bits.end);
            const QList<Tlv> numbers = key.ok ? children(der, key) : QList<Tlv>();
            if (bits.tag == 0x03 && !numbers.isEmpty() && numbers.at(0).tag == 0x02)
                c.keySize = integerBits(der, numbers.at(0));
        } else if (oid == u"1.2.840.10045.2.1") {
            c.keyAlgorithm = QStringLiteral("EC");
            const QString curve = alg.size() > 1 ? oidText(der, alg.at(1)) : QString();
            // P-256, P-384 and P-521 by their OIDs; any other or absent curve sets keySize to 0.
            static const QHash<QString, int> curves{{QStringLiteral("1.2.840.10045.3.1.7"), 256},
                                                    {QStringLiteral("1.3.132.0.34"), 384},
                                                    {QStringLiteral("1.3.132.0.35"), 521}};
            c.keySize = curves.value(curve);
        } else if (oid == u"1.2.840.10040.4.1") {
            c.keyAlgorithm = QStringLiteral("DSA");
            const QList<Tlv> params = alg.size() > 1 ? children(der, alg.at(1)) : QList<Tlv>();
            if (!params.isEmpty() && params.at(0).tag == 0x02)
                c.keySize = integerBits(der, params.at(0));
        } else {
            c.keyAlgorithm = oid;
        }
    }
    // The fingerprint covers only the certificate element, not bytes that follow it in der; toHex
    // gives lowercase hex.
    c.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(der.left(cert.end), QCryptographicHash::Sha256).toHex());
    return c;
}

QList<QByteArray> QVApkCertificate::fromSigningBlock(QVZipArchive &apk)
{
    constexpr quint64 kMaxBlock = 64ull * 1024 * 1024;
    const quint64 cd = apk.centralDirectoryOffset();
    // The block is a leading 8-byte size, pairs, then a 24-byte footer of size and 16-byte magic,
    // ending right at the central directory; less than 32 bytes before it cannot hold one.
    if (cd < 32)
        return {};
    const QByteArray footer = apk.readRange(cd - 24, 24);
    if (footer.isNull() || footer.mid(8) != "APK Sig Block 42")
        return {};
    const quint64 size = le64(footer, 0);
    // size counts everything after the leading size field, so the block spans size + 8 bytes
    // ending at cd; it must hold the footer, fit before cd and stay within 64 MiB, and the leading
    // copy must agree.
    if (size < 24 || size > kMaxBlock || size + 8 > cd)
        return {};
    const QByteArray block = apk.readRange(cd - size - 8, size + 8);
    if (block.isNull() || le64(block, 0) != size)
        return {};

    QList<QByteArray> out;
    const qsizetype pairsEnd = block.size() - 24;
    // Each pair is a u64 length, then a u32 ID and length − 4 value bytes; a length below 4 or
    // past the pairs' end stops the walk.
    for (qsizetype at = 8; at + 12 <= pairsEnd;) {
        const quint64 length = le64(block, at);
        if (length < 4 || length > quint64(pairsEnd - at - 8))
            break;
        const quint32 id = le32(block, at + 8);
        const qsizetype valueStart = at + 12;
        const qsizetype valueEnd = at + 8 + qsizetype(length);
        at = valueEnd;
        // IDs of APK Signature Scheme v2, v3 and v3.1 blocks; other pairs are skipped.
        if (id != 0x7109871a && id != 0xf05368c0 && id != 0x1b93ad61)
            continue;
        const auto signersList = prefixed(block, valueStart, valueEnd);
        if (signersList.size() != 1)
            continue;
        for (const auto &signer : prefixed(block, signersList.at(0).first, signersList.at(0).second)) {
            // A signer and its signed data start with length-prefixed sequences and go on
            // with fields that differ between v2 and v3, so only the leading ones are read.
            const auto signerParts = prefixed(block, signer.first, signer.second, 1);
            if (signerParts.isEmpty())
                continue;
            // Signed data begins with digests, then certificates, so only its first two pieces are
            // read; a certificate listed under several schemes is returned once per scheme.
            const auto signedParts = prefixed(block, signerParts.at(0).first, signerParts.at(0).second, 2);
            if (signedParts.size() < 2)
                continue;
            for (const auto &cert : prefixed(block, signedParts.at(1).first, signedParts.at(1).second))
                out.append(block.mid(cert.first, cert.second - cert.first));
        }
    }
    return out;
}

QList<QByteArray> QVApkCertificate::fromPkcs7(const QByteArray &der)
{
    // ContentInfo is a SEQUENCE of content type and [0] explicit content; the content type is not
    // checked.
    const Tlv info = readTlv(der, 0, der.size());
    if (!info.ok || info.tag != 0x30)
        return {};
    const QList<Tlv> infoParts = children(der, info);
    if (infoParts.size() < 2 || infoParts.at(1).tag != 0xa0)
        return {};
    const QList<Tlv> wrapped = children(der, infoParts.at(1));
    if (wrapped.isEmpty() || wrapped.at(0).tag != 0x30)
        return {};
    QList<QByteArray> out;
    // SignedData's certificates are its [0] child; every SEQUENCE inside is returned whole, from
    // its tag byte to its end.
    for (const Tlv &part : children(der, wrapped.at(0))) {
        if (part.tag != 0xa0)
            continue;
        for (const Tlv &cert : children(der, part))
            if (cert.tag == 0x30)
                out.append(der.mid(cert.start, cert.end - cert.start));
    }
    return out;
}
