/*
 * Reads an APK in-process and reports three views of it: every member's stored, uncompressed and
 * estimated download size with per-folder totals, the code of its dex files counted per file and
 * per package, and its resource table or a binary XML member as text. The file view opens the
 * archive once to list members, then worker threads each reopen it and deflate members handed out
 * by one shared counter. The dex view counts a plain APK, or a bundle's base and then each
 * extracted split, and then sums every package's counts into its parent packages. References into
 * the platform are resolved through one framework table that is loaded lazily, once per process.
 */
#include "inspector/apk_explore.h"

#include "apk/binary_xml.h"
#include "apk/dex_file.h"
#include "apk/resource_table.h"
#include "apk/xml_text.h"
#include "catalogue/apktool_framework.h"
#include "apk/dex_header.h"
#include "apk/obfuscation_map.h"
#include "apk/zip_archive.h"
#include "inspector/apk_bundle.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <libdeflate.h>

namespace {

// Upper bound passed to the archive's stream for a single member when it is deflated for the
// download estimate: 2 GiB.
constexpr qint64 kMaxMember = 2048ll * 1024 * 1024;

// Deflated as tightly as zlib's highest level does: libdeflate at level 6 comes out 1 to 3 %
// smaller than zlib at 9 over whole real APKs, many times faster. Members are taken in
// pieces of at most kPiece bytes, each deflated on its own, so memory stays bounded.
constexpr int kDownloadLevel = 6;
constexpr qsizetype kPiece = 8 * 1024 * 1024;

// Holds one libdeflate compressor and two reusable buffers, so one worker thread deflates many
// members without allocating anew each time. It cannot be copied, since two copies would free the
// same compressor.
class Deflater
{
public:
    Deflater() : m_compressor(libdeflate_alloc_compressor(kDownloadLevel)) {}
    ~Deflater() { libdeflate_free_compressor(m_compressor); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The member's deflated size; -1 with *error set when it cannot be read.
    qint64 size(QVZipArchive &zip, const QVZipArchive::Entry &e, QString *error)
    {
        // libdeflate_alloc_compressor returns null when it cannot allocate, so every call reports
        // that failure instead of compressing.
        if (!m_compressor) {
            *error = QStringLiteral("out of memory");
            return -1;
        }
        qint64 total = 0;
        m_in.clear();
        // Deflates whatever is buffered as one independent piece and adds its compressed length to
        // the total. The output buffer only grows, up to the worst-case bound for the input, so it
        // is reused across pieces and members.
        const auto flush = [&] {
            const size_t bound = libdeflate_deflate_compress_bound(m_compressor, size_t(m_in.size()));
            if (m_out.size() < qsizetype(bound))
                m_out.resize(qsizetype(bound));
            const size_t n = libdeflate_deflate_compress(m_compressor, m_in.constData(), size_t(m_in.size()), m_out.data(),
                                                         size_t(m_out.size()));
            total += qint64(n);
            m_in.clear();
        };
        // Incoming chunks are copied into m_in until it holds exactly kPiece bytes, and then
        // flushed. A 20 MiB member becomes pieces of 8, 8 and 4 MiB, and the last piece is flushed
        // after the stream ends.
        const bool read = zip.stream(e, kMaxMember, [&](const char *data, qint64 length) {
            while (length > 0) {
                const qint64 take = std::min<qint64>(length, kPiece - m_in.size());
                m_in.append(data, take);
                data += take;
                length -= take;
                if (m_in.size() == kPiece)
                    flush();
            }
            return true;
        });
        if (!read) {
            *error = QStringLiteral("%1: %2").arg(e.name, zip.error());
            return -1;
        }
        // The remaining partial piece is flushed here. An empty member is still deflated once, so
        // its estimate is the small output libdeflate gives for empty input rather than 0.
        if (!m_in.isEmpty() || total == 0)
            flush();
        return total;
    }

private:
    libdeflate_compressor *m_compressor;
    QByteArray m_in, m_out;
};

// Caps on a resources.arsc table (256 MiB) and on a binary XML member (64 MiB) read whole into
// memory.
constexpr qint64 kMaxTable = 256ll * 1024 * 1024;
constexpr qint64 kMaxXml = 64ll * 1024 * 1024;

// A member's bytes, bounded in size and ratio; null with *error set.
QByteArray readMember(QVZipArchive &zip, const QString &name, qint64 maxSize, QString *error)
{
    // Each failure returns a null array with *error set: a missing member, an implausible
    // compression ratio checked before any bytes are inflated, or a failed read.
    const QVZipArchive::Entry *e = zip.find(name);
    if (!e) {
        *error = QStringLiteral("the APK has no %1").arg(name);
        return QByteArray();
    }
    if (const QString why = QVZipArchive::implausibleRatio(*e); !why.isNull()) {
        *error = why;
        return QByteArray();
    }
    const QByteArray bytes = zip.read(*e, maxSize);
    if (bytes.isNull())
        *error = QStringLiteral("%1: %2").arg(name, zip.error());
    return bytes;
}

// The platform's resource table, read once: the framework apktool builds against, else
// Debian's. Null when neither can be read.
const QVResourceTable *frameworkTable()
{
    // The framework's table is stored, not deflated, and larger than most APKs: it is
    // mapped, and only the pages a lookup needs are ever read.
    static QFile file;
    // A function-local static is initialised once, even when several threads call at the same
    // time. The candidates are the framework apktool builds against, then the fixed system path.
    // An empty path or one that fails to open is skipped, as is a table larger than kMaxTable.
    static const std::unique_ptr<QVResourceTable> table = []() -> std::unique_ptr<QVResourceTable> {
        for (const QString &path : {QVApktoolFramework::file(),
                                    QStringLiteral("/usr/share/android-framework-res/framework-res.apk")}) {
            QVZipArchive zip;
            if (path.isEmpty() || !zip.open(path))
                continue;
            const QVZipArchive::Entry *e = zip.find(QStringLiteral("resources.arsc"));
            if (!e || e->size > quint64(kMaxTable))
                continue;
            QByteArray bytes;
            const qint64 at = zip.dataOffset(*e);
            // The QFile is static because the table's bytes may point straight into its mapping.
            // Closing or destroying the file would unmap pages the parsed table still reads.
            file.setFileName(path);
            // ZIP method 0 means the member is stored uncompressed, so its bytes can be mapped in
            // place at their data offset. A deflated member, or a failed mapping, falls back to
            // reading a copy.
            if (e->method == 0 && at >= 0 && file.open(QIODevice::ReadOnly)) {
                if (const uchar *mapped = file.map(at, qint64(e->size)))
                    bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(e->size));
            }
            QString ignored;
            if (bytes.isNull())
                bytes = readMember(zip, e->name, kMaxTable, &ignored);
            auto t = std::make_unique<QVResourceTable>();
            if (!bytes.isNull() && t->parse(bytes))
                return t;
        }
        return nullptr;
    }();
    return table.get();
}

// The framework only when a value names one of its resources: reading it costs more than
// most APKs' own tables.
const QVResourceTable *frameworkFor(const QVResValue &v)
{
    // Only references and attributes carry a resource id in data, and its top byte is the package
    // id. Package 0x01 is the platform's, so for example 0x01010098 loads the framework table,
    // while an app id such as 0x7f010000 does not.
    const bool system = (v.type == QVResValue::Reference || v.type == QVResValue::Attribute
                         || v.type == QVResValue::DynamicReference || v.type == QVResValue::DynamicAttribute)
        && (v.data >> 24) == 0x01;
    return system ? frameworkTable() : nullptr;
}

// What a bag's item sets: an attribute by name, an array's index, a plural's quantity.
QString itemName(const QVResourceTable &table, const QString &type, quint32 name, int index)
{
    if (type == u"array")
        return QStringLiteral("[%1]").arg(index);
    // The platform's own names for an attribute's format and range and a plural's quantities.
    if (name >= 0x01000000 && name <= 0x01000009) {
        static const char *const kNames[] = {"type", "min", "max", "l10n", "other", "zero", "one", "two", "few", "many"};
        // An id in this range indexes the table directly, so 0x01000004 gives "other" and
        // 0x01000000 gives "type".
        return QLatin1StringView(kNames[name - 0x01000000]);
    }
    QVResValue ref;
    ref.type = QVResValue::Reference;
    ref.data = name;
    // An attribute by its name as resource files write it: "android:textColor".
    QString text = table.referenceText(name, frameworkFor(ref)).mid(1);
    if (text.startsWith(u"android:attr/"))
        text.remove(8, 5);
    else if (text.startsWith(u"attr/"))
        text.remove(0, 5);
    return text;
}

// Adds one package's own counts into an entry of the package tree; name is left untouched.
void addUp(QVApkExplore::Package &p, const QVApkExplore::Package &d)
{
    p.classes += d.classes;
    p.definedMethods += d.definedMethods;
    p.referencedMethods += d.referencedMethods;
    p.definedFields += d.definedFields;
    p.referencedFields += d.referencedFields;
}

} // namespace

QVApkExplore::Files QVApkExplore::files(const QString &apkPath, const std::atomic_bool *stop)
{
    Files result;
    QVZipArchive zip;
    if (!zip.open(apkPath)) {
        result.error = zip.error();
        return result;
    }
    const QList<QVZipArchive::Entry> &entries = zip.entries();
    // Members keep the archive's order, and download starts at 0 until a worker fills it in. One
    // implausible compression ratio rejects the whole APK before any thread starts.
    result.members.resize(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVZipArchive::Entry &e = entries.at(i);
        result.members[i] = Member{e.name, e.compressedSize, e.size, 0};
        if (const QString why = QVZipArchive::implausibleRatio(e); !why.isNull()) {
            result.error = why;
            return result;
        }
    }
    // Deflating is the work: every core takes members from one counter.
    std::atomic<qsizetype> next = 0;
    // There is one error slot per worker, 1 to 8 of them by core count. Each thread writes only
    // its own slot, so the slots need no lock.
    std::vector<QString> errors(size_t(qBound(1, QThread::idealThreadCount(), 8)));
    std::vector<std::thread> workers;
    for (size_t w = 0; w < errors.size(); ++w) {
        workers.emplace_back([&, w] {
            // Each worker reads through its own reopened archive and its own Deflater, so no
            // archive handle or compressor is shared between threads.
            std::unique_ptr<QVZipArchive> own = zip.reopen();
            Deflater deflater;
            if (!own) {
                errors[w] = QStringLiteral("the file changed while it was read");
                return;
            }
            // next++ hands each index to exactly one worker, so every result.members[i] is written
            // by one thread only. A worker stops at its first error or when stop is set. Entries
            // ending in '/' are directories and keep a download of 0.
            for (qsizetype i = next++; i < entries.size(); i = next++) {
                if ((stop && *stop) || !errors[w].isNull())
                    return;
                if (entries.at(i).name.endsWith(u'/'))
                    continue;
                const qint64 n = deflater.size(*own, entries.at(i), &errors[w]);
                if (n >= 0)
                    result.members[i].download = quint64(n);
            }
        });
    }
    for (std::thread &t : workers)
        t.join();
    // Errors are reported in worker order once all threads have joined. Only the first non-null
    // one is returned, with the partially filled result.
    for (const QString &e : errors)
        if (!e.isNull()) {
            result.error = e;
            return result;
        }
    if (stop && *stop) {
        result.error = QStringLiteral("stopped");
        return result;
    }
    QMap<QString, Folder> folders;
    for (const Member &m : std::as_const(result.members)) {
        result.stored += m.stored;
        result.size += m.size;
        result.download += m.download;
        // Each slash that is not the name's last character ends one enclosing folder.
        // "res/drawable/a.png" adds to "res/" and to "res/drawable/", while a directory entry
        // "res/" adds to no folder of its own. Names without a slash count only in the totals.
        for (qsizetype slash = m.name.indexOf(u'/'); slash >= 0 && slash + 1 < m.name.size();
             slash = m.name.indexOf(u'/', slash + 1)) {
            Folder &f = folders[m.name.left(slash + 1)];
            f.stored += m.stored;
            f.size += m.size;
            f.download += m.download;
            ++f.members;
        }
    }
    // QMap iterates in key order, so the folders come out sorted by path, each one's name set from
    // its key.
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        it->name = it.key();
        result.folders.append(*it);
    }
    return result;
}

// Counts the dex files of one APK into result and own (each package's own counts); null,
// or why the APK's code cannot be read.
QString countDex(const QString &path, const QString &prefix, const QVObfuscationMap *map, QVApkExplore::Dex &result,
                 QHash<QString, QVApkExplore::Package> &own)
{
    QVZipArchive zip;
    if (!zip.open(path))
        return QStringLiteral("%1 %2").arg(prefix, zip.error()).trimmed();
    QList<QPair<int, const QVZipArchive::Entry *>> members;
    // memberNumber picks out the dex members. A name that appears more than once in the archive is
    // skipped entirely. Sorting by number gives the order the platform loads them: classes.dex,
    // then classes2.dex, and so on.
    for (const QVZipArchive::Entry &e : zip.entries())
        if (const int n = QVDexHeader::memberNumber(e.name); n > 0 && zip.count(e.name) == 1)
            members.append({n, &e});
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[number, entry] : std::as_const(members)) {
        if (const QString why = QVZipArchive::implausibleRatio(*entry); !why.isNull())
            return prefix + why;
        const QByteArray bytes = zip.read(*entry, QVDexFile::kMaxSize);
        if (bytes.isNull())
            return QStringLiteral("%1%2: %3").arg(prefix, entry->name, zip.error());
        QVDexFile dex;
        if (!dex.parse(bytes))
            return QStringLiteral("%1%2: %3").arg(prefix, entry->name, dex.error());
        // The name carries the prefix, so in a bundle it reads like "split.apk!classes2.dex". Each
        // dex file appends one entry, so results from several APKs accumulate in one Dex.
        result.files.append(QVApkExplore::DexFile{prefix + entry->name, dex.version(), dex.classes().size(),
                                                  dex.definedMethodCount(), dex.methodCount(), dex.fieldCount(),
                                                  dex.stringCount(), dex.typeCount()});
        // Each type's package once: the method and field tables name a few thousand types
        // many times over.
        QList<QString> packageOfType(dex.typeCount());
        for (quint32 t = 0; t < dex.typeCount(); ++t) {
            const QString descriptor = dex.typeDescriptor(t);
            packageOfType[t] = QVDexFile::packageOf(descriptor);
            // A null package from packageOf leaves the type out of every package count. With a
            // map, a renamed class takes the package of its original name. An original name
            // without a dot maps to the empty, default package, which is not null.
            if (!map || packageOfType.at(t).isNull())
                continue;
            const QString renamed = QVDexFile::javaName(descriptor);
            const QString original = map->originalClass(renamed);
            if (original == renamed)
                continue;
            const qsizetype dot = original.lastIndexOf(u'.');
            packageOfType[t] = dot < 0 ? QStringLiteral("") : original.left(dot);
        }
        // Counts class definitions whose name the map changes, once for each definition in each
        // dex file read.
        if (map)
            for (const QVDexFile::ClassDef &c : dex.classes())
                if (const QString n = QVDexFile::javaName(dex.typeDescriptor(c.type)); map->originalClass(n) != n)
                    ++result.renamedClasses;
        for (const QVDexFile::ClassDef &c : dex.classes()) {
            QVApkExplore::Package &p = own[packageOfType.at(c.type)];
            ++p.classes;
            p.definedMethods += c.methodCount();
            p.definedFields += c.fieldCount();
        }
        // Referenced methods and fields go to the package of the type that declares them,
        // including types defined in other dex files or outside the APK.
        for (quint32 m = 0; m < dex.methodCount(); ++m)
            if (const QString &p = packageOfType.at(dex.methodRef(m).classType); !p.isNull())
                ++own[p].referencedMethods;
        for (quint32 f = 0; f < dex.fieldCount(); ++f)
            if (const QString &p = packageOfType.at(dex.fieldRef(f).classType); !p.isNull())
                ++own[p].referencedFields;
    }
    return QString();
}

QVApkExplore::Dex QVApkExplore::dex(const QString &apkPath, const QVObfuscationMap *map)
{
    Dex result;
    // The APKs whose code is counted, with how their dex files are named: the APK alone, or a
    // bundle's base and then each split, extracted under names of our own.
    QList<QPair<QString, QString>> apks{{QString(), apkPath}};
    std::unique_ptr<QTemporaryDir> extracted;
    if (QVApkBundle::isBundle(apkPath)) {
        // The temporary directory is removed when extracted goes out of scope at return, after all
        // counting has finished with the files inside it.
        extracted = std::make_unique<QTemporaryDir>();
        QVApkBundle bundle;
        const QString base = extracted->filePath(QStringLiteral("base.apk"));
        if (!extracted->isValid() || !bundle.open(apkPath, base)) {
            result.error = extracted->isValid() ? bundle.error() : extracted->errorString();
            return result;
        }
        apks = {{bundle.baseMember() + u'!', base}};
        QVZipArchive container;
        if (!container.open(apkPath)) {
            result.error = container.error();
            return result;
        }
        for (const QVApkBundle::Split &split : bundle.splits()) {
            // Splits are written as split1.apk, split2.apk and so on, because apks already holds
            // the base when the first split is added.
            const QString file = extracted->filePath(QStringLiteral("split%1.apk").arg(apks.size()));
            if (const QString why = QVApkBundle::extractMember(container, split.file, file); !why.isNull()) {
                result.error = QStringLiteral("%1: %2").arg(split.file, why);
                return result;
            }
            apks.append({split.file + u'!', file});
        }
    }
    QHash<QString, Package> own; // each package's own counts, subpackages apart
    // The first APK whose code cannot be read ends the count, and the error carries that APK's
    // prefix.
    for (const auto &[prefix, path] : std::as_const(apks)) {
        if (const QString why = countDex(path, prefix, map, result, own); !why.isNull()) {
            result.error = why;
            return result;
        }
    }
    // Every package counts what its subpackages hold, as a tree of them would show.
    QMap<QString, Package> tree;
    // Each package's own counts are added to itself and to every dotted ancestor.
    // "com.example.app" adds to "com.example.app", "com.example" and "com". The default package ""
    // adds only to itself and is never a parent.
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        QString name = it.key();
        for (;;) {
            addUp(tree[name], *it);
            const qsizetype dot = name.lastIndexOf(u'.');
            if (name.isEmpty() || dot < 0)
                break;
            name.truncate(dot);
        }
    }
    // The QMap keys give the packages sorted by name, and each package's name is set from its key.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        it->name = it.key();
        result.packages.append(*it);
    }
    return result;
}

QVApkExplore::Resources QVApkExplore::resources(const QString &apkPath, const QString &type, const QString &config)
{
    Resources result;
    QVZipArchive zip;
    if (!zip.open(apkPath)) {
        result.error = zip.error();
        return result;
    }
    const QByteArray bytes = readMember(zip, QStringLiteral("resources.arsc"), kMaxTable, &result.error);
    if (bytes.isNull())
        return result;
    QVResourceTable table;
    if (!table.parse(bytes)) {
        result.error = QStringLiteral("resources.arsc: %1").arg(table.error());
        return result;
    }
    // Resolves a value to text, loading the framework table only when the value refers to a
    // platform resource.
    const auto text = [&table](const QVResValue &v) { return table.valueText(v, frameworkFor(v)); };
    for (const QVResourceTable::PackageInfo &p : table.packages()) {
        // The result's package is the first package in the table, even when the table holds
        // several.
        if (result.package.isNull())
            result.package = p.name;
        // By type name, as aapt2 lists them.
        QList<QVResourceTable::Type> types = p.types;
        // A stable sort keeps the table's order among types that share a name.
        std::stable_sort(types.begin(), types.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        for (const QVResourceTable::Type &t : std::as_const(types)) {
            if (!type.isEmpty() && t.name != type)
                continue;
            for (quint32 index = 0; index < t.entryCount; ++index) {
                // A resource id packs package, type and index into bytes: package 0x7f, type 0x02
                // and index 5 give 0x7f020005. Indices without any entry are skipped.
                const quint32 id = quint32(p.id) << 24 | quint32(t.id) << 16 | index;
                const QList<QVResourceTable::Entry> entries = table.entries(id);
                if (entries.isEmpty())
                    continue;
                Resource r{id, t.name, entries.constFirst().key, {}};
                for (const QVResourceTable::Entry &e : entries) {
                    Value v;
                    v.config = e.config.qualifiers();
                    // A null config keeps every configuration, while "" keeps only the default
                    // one. A resource left with no values after this filter is not listed.
                    if (!config.isNull() && v.config != config)
                        continue;
                    // A complex entry is a bag. Its text is only its kind in parentheses,
                    // "(style)", "(array)", "(plurals)" or otherwise "(bag)", and its contents go
                    // into the parent and the named items.
                    if (e.complex) {
                        v.text = QStringLiteral("(%1)").arg(t.name == u"style" || t.name == u"array" || t.name == u"plurals"
                                                                ? t.name
                                                                : QStringLiteral("bag"));
                        if (e.parent) {
                            QVResValue parent;
                            parent.type = QVResValue::Reference;
                            parent.data = e.parent;
                            v.parent = table.referenceText(e.parent, frameworkFor(parent));
                        }
                        for (int i = 0; i < e.items.size(); ++i)
                            v.items.append({itemName(table, t.name, e.items.at(i).name, i), text(e.items.at(i).value)});
                    } else {
                        v.text = text(e.value);
                    }
                    r.values.append(v);
                }
                if (!r.values.isEmpty())
                    result.resources.append(r);
            }
        }
    }
    return result;
}

QString QVApkExplore::xml(const QString &apkPath, const QString &member, QString *error)
{
    QVZipArchive zip;
    if (!zip.open(apkPath)) {
        *error = zip.error();
        return QString();
    }
    const QByteArray bytes = readMember(zip, member, kMaxXml, error);
    if (bytes.isNull())
        return QString();
    QVBinaryXml document;
    if (!document.parse(bytes)) {
        *error = QStringLiteral("%1: %2").arg(member, document.error());
        return QString();
    }
    // Names come from the APK's own table where it has one.
    QVResourceTable table;
    QString ignored;
    const QByteArray tableBytes = zip.find(QStringLiteral("resources.arsc"))
        ? readMember(zip, QStringLiteral("resources.arsc"), kMaxTable, &ignored)
        : QByteArray();
    if (tableBytes.isNull() || !table.parse(tableBytes))
        table = QVResourceTable();
    return QVXmlText::print(document, [&table](const QVResValue &v) {
        const QString text = table.valueText(v, frameworkFor(v));
        // String values are printed as their raw string, and every other value as the text the
        // table gives it.
        return v.isString() ? v.string : text;
    });
}

QJsonObject QVApkExplore::toJson(const Resources &resources)
{
    QJsonArray list;
    for (const Resource &r : resources.resources) {
        QJsonArray values;
        for (const Value &v : r.values) {
            QJsonObject o{{QStringLiteral("config"), v.config}, {QStringLiteral("value"), v.text}};
            if (!v.parent.isNull())
                o.insert(QStringLiteral("parent"), v.parent);
            if (!v.items.isEmpty()) {
                QJsonArray items;
                for (const auto &[name, value] : v.items)
                    items.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
                o.insert(QStringLiteral("items"), items);
            }
            values.append(o);
        }
        // Ids are written as eight zero-padded hex digits, such as 0x7f020005.
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("0x%1").arg(r.id, 8, 16, QLatin1Char('0'))},
                                {QStringLiteral("type"), r.type},
                                {QStringLiteral("name"), r.name},
                                {QStringLiteral("values"), values}});
    }
    return QJsonObject{{QStringLiteral("package"), resources.package}, {QStringLiteral("resources"), list}};
}

QJsonObject QVApkExplore::toJson(const Files &files)
{
    // Sizes are cast to qint64 because QJsonValue holds no unsigned 64-bit integer.
    const auto sizes = [](QJsonObject o, quint64 stored, quint64 size, quint64 download) {
        o.insert(QStringLiteral("stored"), qint64(stored));
        o.insert(QStringLiteral("size"), qint64(size));
        o.insert(QStringLiteral("download"), qint64(download));
        return o;
    };
    QJsonArray members, folders;
    for (const Member &m : files.members)
        members.append(sizes(QJsonObject{{QStringLiteral("name"), m.name}}, m.stored, m.size, m.download));
    for (const Folder &f : files.folders)
        folders.append(sizes(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("members"), f.members}},
                             f.stored, f.size, f.download));
    QJsonObject o = sizes(QJsonObject{}, files.stored, files.size, files.download);
    o.insert(QStringLiteral("members"), members);
    o.insert(QStringLiteral("folders"), folders);
    // This text describes how the download figures were produced, matching kDownloadLevel and
    // kPiece above.
    o.insert(QStringLiteral("downloadEstimate"),
             QStringLiteral("each member deflated as tightly as zlib's highest level does (libdeflate at level 6, in "
                            "pieces of 8 MiB), as a store's compressed transfer would send it"));
    return o;
}

QJsonObject QVApkExplore::toJson(const Dex &dex)
{
    QJsonArray files, packages;
    for (const DexFile &f : dex.files)
        files.append(QJsonObject{{QStringLiteral("name"), f.member},
                                 {QStringLiteral("version"), f.version},
                                 {QStringLiteral("classes"), qint64(f.classes)},
                                 {QStringLiteral("definedMethods"), qint64(f.definedMethods)},
                                 {QStringLiteral("referencedMethods"), qint64(f.referencedMethods)},
                                 {QStringLiteral("fields"), qint64(f.fields)},
                                 {QStringLiteral("strings"), qint64(f.strings)},
                                 {QStringLiteral("types"), qint64(f.types)}});
    for (const Package &p : dex.packages)
        packages.append(QJsonObject{{QStringLiteral("name"), p.name},
                                    {QStringLiteral("classes"), qint64(p.classes)},
                                    {QStringLiteral("definedMethods"), qint64(p.definedMethods)},
                                    {QStringLiteral("referencedMethods"), qint64(p.referencedMethods)},
                                    {QStringLiteral("definedFields"), qint64(p.definedFields)},
                                    {QStringLiteral("referencedFields"), qint64(p.referencedFields)}});
    return QJsonObject{{QStringLiteral("dexFiles"), files},
                       {QStringLiteral("packages"), packages},
                       {QStringLiteral("renamedClasses"), qint64(dex.renamedClasses)}};
}
