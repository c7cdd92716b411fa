// The zip reader on arbitrary bytes: the directory, lookups, local headers and inflation.
#include "apk/zip_archive.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *buffer = new QBuffer;
    buffer->setData(reinterpret_cast<const char *>(data), qsizetype(size));
    buffer->open(QIODevice::ReadOnly);
    QVZipArchive zip;
    if (!zip.open(std::unique_ptr<QIODevice>(buffer)))
        return 0;
    int n = 0;
    for (const QVZipArchive::Entry &e : zip.entries()) {
        if (zip.find(e.name) == nullptr)
            __builtin_trap(); // every listed name must be found
        zip.dataOffset(e);
        zip.read(e, 1 << 20);
        if (++n == 64)
            break;
    }
    return 0;
}
