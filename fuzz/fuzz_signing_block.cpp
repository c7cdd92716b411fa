// The APK Signing Block and the v2/v3 signer records in it, then the whole verifier on
// the bytes taken as an APK (signing block, v1 manifest, digests).
#include "apk/apk_verifier.h"
#include "apk/signing_block.h"
#include "apk/zip_archive.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Signer records straight from the bytes, both layouts.
    QList<QVSignatureIssue> errors;
    QVSigningBlock::parseScheme(bytes, false, errors, 24, 0x7fffffff);
    QVSigningBlock::parseScheme(bytes, true, errors, 28, 0x7fffffff);
    // The bytes as a signing block (magic appended so the pairs are reached).
    QVSigningBlock block;
    QByteArray framed = bytes;
    const quint64 blockSize = quint64(framed.size()) + 24; // everything after the first size field
    QByteArray length(8, QChar(0).toLatin1());
    for (int i = 0; i < 8; ++i)
        length[i] = char((blockSize >> (8 * i)) & 0xff);
    framed = length + framed + length + QByteArray("APK Sig Block 42");
    if (block.parse(framed) == QVSigningBlock::Found::Block) {
        for (quint32 id : {QVSigningBlock::kV2Id, QVSigningBlock::kV3Id, QVSigningBlock::kV31Id})
            if (const auto value = block.value(id))
                QVSigningBlock::parseScheme(*value, id != QVSigningBlock::kV2Id, errors, 1, 0x7fffffff);
    }
    // The bytes as a whole APK.
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    QVZipArchive zip;
    if (zip.open(std::unique_ptr<QIODevice>(buffer))) {
        const QVSignatureResult result = QVApkVerifier::verify(zip, QVApkVerifier::Options{});
        for (const QVSignatureIssue &i : result.allErrors())
            i.text();
    }
    return 0;
}
