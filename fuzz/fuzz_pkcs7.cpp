// PKCS #7 signature blocks, X.509 certificates and JAR manifests as the v1 check reads them.
#include "apk/certificate_info.h"
#include "apk/v1_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bool malformed = false;
    const QList<QVCertificateInfo> chain = QVV1Verifier::verifyPkcs7(bytes, QByteArray("Signature-Version: 1.0\r\n\r\n"),
                                                                     &malformed);
    for (const QVCertificateInfo &c : chain)
        if (c.subject.contains(u'\n'))
            __builtin_trap(); // a subject is one line, whatever it holds
    // Which API levels can verify the block's algorithms: any block, any range, one line.
    QString algorithms;
    const QString levels = QVV1Verifier::unsupportedLevels(bytes, 1 + int(size % 40), size % 3 ? 0x7fffffff : 33,
                                                           &algorithms);
    if (levels.contains(u'\n') || algorithms.contains(u'\n'))
        __builtin_trap();
    const QVCertificateInfo info = QVCertificateInfo::fromDer(bytes);
    if (info.subject.contains(u'\n') || info.issuer.contains(u'\n'))
        __builtin_trap();
    const QList<QVV1Verifier::Section> sections = QVV1Verifier::parseManifest(bytes);
    qsizetype total = 0;
    for (const QVV1Verifier::Section &s : sections)
        total += s.raw.size();
    if (total > bytes.size())
        __builtin_trap(); // sections are pieces of the input, never more
    return 0;
}
