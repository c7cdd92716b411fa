// Any bytes as a compiled manifest: the element tree, written out as XML text, then every
// fact read from it.
#include "apk/apk_manifest.h"
#include "apk/binary_xml.h"
#include "apk/xml_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QVBinaryXml xml;
    if (xml.parse(bytes)) {
        for (const QVBinaryXml::Element &e : xml.elements()) {
            for (const QVBinaryXml::Attribute &a : e.attributes)
                (void)a.value.toString();
        }
        (void)QVXmlText::print(xml, [](const QVResValue &v) { return v.toString(); });
    }
    QVApkManifest manifest;
    if (manifest.parse(bytes, QByteArray())) {
        (void)manifest.flags();
        (void)manifest.components();
        (void)manifest.badging();
    }
    return 0;
}
