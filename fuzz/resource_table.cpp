// Any bytes as a resource table: parsed, then looked up and resolved the way the badging
// values are, for ids spread over the usual packages, types and entries.
#include "apk/apk_manifest.h"
#include "apk/resource_table.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes are not copied; they stay the fuzzer's for the call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QVResourceTable table;
    // Only a table that parses is queried further.
    if (!table.parse(bytes))
        return 0;
    const QStringList locales = table.locales();
    for (const QVResourceTable::PackageInfo &p : table.packages())
        (void)p.types.size();
    // Lookups start from the manifest's default device. The locale set in the loop below is never
    // put back, so each later id resolves with the last locale tried.
    QVResourceTable::Config device = QVApkManifest::defaultDevice();
    for (const QVResourceTable::Config &c : table.configurations())
        (void)c.locale();
    // Two packages, eight types and eight entries make 128 ids; package 0x7f, type 2, entry 3
    // gives 0x7f020003.
    for (quint32 package : {0x01u, 0x7fu}) {
        for (quint32 type = 1; type <= 8; ++type) {
            for (quint32 entry = 0; entry < 8; ++entry) {
                const quint32 id = package << 24 | type << 16 | entry;
                (void)table.resourceName(id);
                for (const QVResourceTable::Entry &e : table.entries(id)) {
                    (void)e.config.qualifiers();
                    for (const QVResourceTable::MapItem &item : e.items)
                        (void)table.valueText(item.value);
                }
                // A reference to the id, resolved the way an attribute pointing at a resource is,
                // once for each of the first four locales.
                QVResValue ref;
                ref.type = QVResValue::Reference;
                ref.data = id;
                for (const QString &l : locales.mid(0, 4)) {
                    device.setLocale(l);
                    if (const auto v = table.resolve(ref, device))
                        (void)v->toString();
                }
            }
        }
    }
    return 0;
}
