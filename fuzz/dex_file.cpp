// Any bytes as a dex file: parsed, then every class, field, method, prototype and string
// read the way the explore view and the counts read them.
#include "apk/dex_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QVDexFile dex;
    if (!dex.parse(bytes))
        return 0;
    for (quint32 i = 0; i < dex.stringCount() && i < 4096; ++i)
        (void)dex.string(i);
    for (quint32 i = 0; i < dex.typeCount(); ++i)
        (void)QVDexFile::packageOf(dex.typeDescriptor(i));
    for (quint32 i = 0; i < dex.protoCount() && i < 4096; ++i)
        (void)dex.protoDescriptor(i);
    for (quint32 i = 0; i < dex.methodCount() && i < 4096; ++i)
        (void)dex.string(dex.methodRef(i).name);
    for (quint32 i = 0; i < dex.fieldCount() && i < 4096; ++i)
        (void)dex.typeDescriptor(dex.fieldRef(i).type);
    for (const QVDexFile::ClassDef &c : dex.classes())
        (void)QVDexFile::javaName(dex.typeDescriptor(c.type));
    return 0;
}
