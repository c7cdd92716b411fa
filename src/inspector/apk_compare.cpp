/*
 * Compares two APKs, each described by a QVCompareFacts, and fills a QVApkComparison with what
 * differs. compareFiles reads both sets of facts, the new one on a second thread, and stops on the
 * first read error. compare then derives the signer verdict and runs the identity, permission,
 * component and flag comparisons, and it runs the dex, native-library and member comparisons only
 * when both archives are open; split comparison and the notes come last. Member content is judged
 * by CRC and size, then by identical stored bytes, then by SHA-256 digests streamed through
 * DigestDevice while the members inflate. compareIdentity must run before comparePermissions,
 * which reads the identityRead it sets.
 */
#include "inspector/apk_compare.h"

#include "catalogue/wrask_utils.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Entry = QVZipArchive::Entry;
using Change = QVApkComparison::Change;

// A member larger than this is compared by CRC and size alone: digesting it would cost
// seconds for a few kilobytes of hostile archive.
constexpr qint64 kMaxDigest = 1024ll * 1024 * 1024;
// Size of each read in sameRawBytes: a 2.5 MiB compressed member is compared as 1 MiB, 1 MiB, then
// 0.5 MiB.
constexpr quint64 kRawChunk = 1024 * 1024;

// Feeds what is written into a SHA-256 digest: members are digested as they inflate,
// never held whole.
class DigestDevice : public QIODevice
{
public:
    // Opened write-only at construction so that extractTo can write into it at once; no other open
    // call is made.
    DigestDevice() { open(QIODevice::WriteOnly); }
    // Hex of the SHA-256 over every byte written so far; QByteArray::toHex gives lower-case
    // digits.
    QString result() { return QString::fromLatin1(m_hash.result().toHex()); }

protected:
    // The device is write-only, so any read reports failure with -1.
    qint64 readData(char *, qint64) override { return -1; }
    // Reporting the whole length as written tells the writer every byte was taken, so it never has
    // to retry a partial write.
    qint64 writeData(const char *data, qint64 length) override
    {
        m_hash.addData(QByteArrayView(data, length));
        return length;
    }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

// SHA-256 of the member's uncompressed bytes; null when it cannot be read or is too large.
QString digestOf(QVZipArchive &archive, const Entry &entry)
{
    // The declared size is checked first, so a member that claims more than 1 GiB is refused
    // before anything inflates; the same bound is also passed to extractTo.
    if (entry.size > quint64(kMaxDigest))
        return QString();
    DigestDevice device;
    // A failed extraction gives a null QString, and sameContent tests for that with isNull rather
    // than isEmpty.
    return archive.extractTo(entry, device, kMaxDigest) ? device.result() : QString();
}

// The stored bytes of two members are the same: same method, same compressed bytes.
bool sameRawBytes(QVZipArchive &a, const Entry &ea, QVZipArchive &b, const Entry &eb)
{
    // Equal stored bytes need the same method and compressed size; members that hold the same data
    // but were compressed differently return false here and are settled by digests in sameContent.
    if (ea.method != eb.method || ea.compressedSize != eb.compressedSize)
        return false;
    const qint64 offsetA = a.dataOffset(ea);
    const qint64 offsetB = b.dataOffset(eb);
    // A negative data offset is treated as unreadable, so the raw path gives up and sameContent
    // falls back to digests.
    if (offsetA < 0 || offsetB < 0)
        return false;
    // Two buffers for the whole comparison: thousands of members need no allocation each.
    thread_local std::vector<char> x(kRawChunk), y(kRawChunk);
    // A compressed size of 0 skips the loop and counts as equal; the last chunk is shortened to
    // what remains.
    for (quint64 at = 0; at < ea.compressedSize; at += kRawChunk) {
        const quint64 length = qMin(kRawChunk, ea.compressedSize - at);
        // The second read runs only when the first succeeds, and any failed read or differing
        // chunk ends the comparison with false.
        if (!a.readInto(quint64(offsetA) + at, x.data(), length) || !b.readInto(quint64(offsetB) + at, y.data(), length)
            || std::memcmp(x.data(), y.data(), length) != 0)
            return false;
    }
    return true;
}

// Unknown means CRC and size agree but neither the raw bytes nor the digests could settle it.
enum class Same { Yes, No, Unknown };

// CRC and size first, then the bytes: stored bytes when both sides compressed alike,
// else the digests of what they inflate to.
Same sameContent(QVZipArchive &a, const Entry &ea, QVZipArchive &b, const Entry &eb)
{
    // A differing CRC or uncompressed size settles it without reading a byte.
    if (ea.crc != eb.crc || ea.size != eb.size)
        return Same::No;
    // Equal stored bytes prove equal content; otherwise, for example when one side is stored and
    // the other deflated, both members are inflated and digested.
    if (sameRawBytes(a, ea, b, eb))
        return Same::Yes;
    const QString x = digestOf(a, ea);
    const QString y = digestOf(b, eb);
    // Either member above the 1 GiB limit or failing to extract leaves the answer open rather than
    // guessed.
    if (x.isNull() || y.isNull())
        return Same::Unknown;
    return x == y ? Same::Yes : Same::No;
}

// lib/<abi>/<name>.so: the ABI, else null.
QString abiOf(const QString &member)
{
    // Only three-part paths count: "lib/arm64-v8a/libfoo.so" gives "arm64-v8a", while
    // "lib/x86/sub/a.so" has four parts and "lib//a.so" an empty ABI, so both give null.
    const QStringList parts = member.split(u'/');
    if (parts.size() != 3 || parts.at(0) != u"lib" || parts.at(1).isEmpty() || !parts.at(2).endsWith(u".so"))
        return QString();
    return parts.at(1);
}

// Compressed libraries are extracted at install time; a stored one must start on a
// 16 KB boundary to be mapped from the APK.
bool readyFor16k(QVZipArchive &archive, const Entry &e)
{
    // Method 0 is stored; any other method counts as ready because the library is extracted rather
    // than mapped.
    if (e.method != 0)
        return true;
    const qint64 offset = archive.dataOffset(e);
    // An offset of 32768 is ready and one of 4096 is not; an unreadable offset counts as not
    // ready.
    return offset >= 0 && offset % 16384 == 0;
}

// The folder a resource or asset is summed under; null for other members.
QString folderOf(const QString &member)
{
    // "res/drawable/a.png" sums under "res/drawable", a top-level "assets/x.bin" under "assets",
    // and a lone "res" or any other root gives null.
    const QStringList parts = member.split(u'/');
    if (parts.size() < 2 || (parts.at(0) != u"res" && parts.at(0) != u"assets"))
        return QString();
    if (parts.size() == 2)
        return parts.at(0);
    return parts.at(0) + u'/' + parts.at(1);
}

// An unset flag prints "not set", so a change from unset to false shows up as a distinct value.
QString flagText(const std::optional<bool> &value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("not set");
}

// Clamps a 64-bit unsigned size into qint64, so a hostile header value cannot turn negative; -1
// elsewhere means the side is absent.
qint64 signedSize(quint64 value)
{
    return qint64(qMin<quint64>(value, quint64(std::numeric_limits<qint64>::max())));
}

// Fields are compared only when badging was read for both APKs, and the result flag it sets also
// gates comparePermissions; the field helper appends a row only when the two values differ.
void compareIdentity(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    c.identityRead = a.badgingRead && b.badgingRead;
    if (!c.identityRead)
        return;
    auto field = [&](const char *name, const QString &x, const QString &y, const QString &note = QString()) {
        if (x != y)
            c.identity.append({QString::fromLatin1(name), x, y, note});
    };
    field("package", a.packageName, b.packageName,
          QStringLiteral("another package name: the new APK installs beside the old app, not over it"));
    bool okA = false, okB = false;
    // The downgrade note needs both codes to parse as integers and the new one to be lower: "100"
    // followed by "99" gets the note, while "100" followed by "abc" is listed without it.
    const qlonglong codeA = a.versionCode.toLongLong(&okA);
    const qlonglong codeB = b.versionCode.toLongLong(&okB);
    field("versionCode", a.versionCode, b.versionCode,
          okA && okB && codeB < codeA ? QStringLiteral("lower version code: Android refuses it as an update (a downgrade)")
                                      : QString());
    field("versionName", a.versionName, b.versionName);
    field("minSdkVersion", a.minSdk, b.minSdk);
    field("targetSdkVersion", a.targetSdk, b.targetSdk);
    // What only the manifest reader gives: compared when it read both.
    if (a.manifestRead && b.manifestRead) {
        field("maxSdkVersion", a.maxSdk, b.maxSdk);
        field("compileSdkVersion", a.compileSdk, b.compileSdk);
        // Only permissions the new APK requests and the old one capped with a maxSdkVersion are
        // checked; a cap that was removed, leaving the new value empty, gets the note.
        for (const QString &p : b.permissions) {
            const auto it = a.permissionMaxSdk.constFind(p);
            if (it != a.permissionMaxSdk.constEnd() && *it != b.permissionMaxSdk.value(p))
                c.identity.append({QStringLiteral("maxSdkVersion of %1").arg(p), *it, b.permissionMaxSdk.value(p),
                                   b.permissionMaxSdk.value(p).isEmpty()
                                       ? QStringLiteral("now requested on every Android version")
                                       : QString()});
        }
    }
    // Between two signatures that verify: one that does not is the signer verdict's news.
    if (a.signersRead && b.signersRead && a.signersVerified && b.signersVerified)
        field("signing schemes", a.schemes, b.schemes);
}

// Relies on compareIdentity having already set identityRead.
void comparePermissions(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b,
                        const QHash<QString, QString> &levels)
{
    if (!c.identityRead)
        return;
    const QSet<QString> oldSet(a.permissions.cbegin(), a.permissions.cend());
    const QSet<QString> newSet(b.permissions.cbegin(), b.permissions.cend());
    // Additions are appended before removals; a permission missing from levels gets an empty
    // level, which levelRank places last.
    for (const QString &p : b.permissions)
        if (!oldSet.contains(p))
            c.permissions.append({p, Change::Added, levels.value(p)});
    for (const QString &p : a.permissions)
        if (!newSet.contains(p))
            c.permissions.append({p, Change::Removed, levels.value(p)});
    // Ordered by protection rank (dangerous first), then additions before removals, then name;
    // being stable, it keeps the appended order among rows that compare equal.
    std::stable_sort(c.permissions.begin(), c.permissions.end(), [](const auto &x, const auto &y) {
        const int rx = QVApkComparison::levelRank(x.level), ry = QVApkComparison::levelRank(y.level);
        if (rx != ry)
            return rx < ry;
        if (x.change != y.change)
            return x.change == Change::Added;
        return x.name < y.name;
    });
}

// Components are compared only when both sides were read; compare adds a note when they were not.
void compareComponents(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    if (!a.components || !b.components)
        return;
    using C = QVCompareFacts::Component;
    // Kind and name together identify a component, so an activity and a service with the same
    // class name stay apart.
    auto key = [](const C &x) -> QString { return x.kind + u' ' + x.name; };
    QHash<QString, C> oldByKey, newByKey;
    for (const C &x : *a.components)
        oldByKey.insert(key(x), x);
    for (const C &x : *b.components)
        newByKey.insert(key(x), x);
    QList<QVApkComparison::Component> out;
    for (const C &n : *b.components) {
        const auto it = oldByKey.constFind(key(n));
        if (it == oldByKey.constEnd()) {
            out.append({n.kind, n.name, QStringLiteral("added"), n.exported, QString(), n.permission});
            continue;
        }
        const C &o = *it;
        // The export check and the permission check are independent, so one component can yield
        // two rows, for example "became exported" and "permission changed".
        if (!o.exported && n.exported)
            out.append({n.kind, n.name, QStringLiteral("became exported"), true, o.permission, n.permission});
        else if (o.exported && !n.exported)
            out.append({n.kind, n.name, QStringLiteral("no longer exported"), false, o.permission, n.permission});
        // Losing a permission is reported apart from changing one, because an empty permission
        // leaves the component unguarded.
        if (!o.permission.isEmpty() && n.permission.isEmpty())
            out.append({n.kind, n.name, QStringLiteral("lost its permission"), n.exported, o.permission, n.permission});
        else if (o.permission != n.permission)
            out.append({n.kind, n.name, QStringLiteral("permission changed"), n.exported, o.permission, n.permission});
    }
    for (const C &o : *a.components)
        if (!newByKey.contains(key(o)))
            out.append({o.kind, o.name, QStringLiteral("removed"), o.exported, o.permission, QString()});
    // What opens the app to others first: newly exported, then unguarded, then the rest.
    auto rank = [](const QVApkComparison::Component &x) {
        // An added component ranks 1 when exported without a permission, 2 when exported with one,
        // and 3 when not exported; removals and export losses rank 4.
        if (x.change == u"became exported" || x.change == u"lost its permission")
            return 0;
        if (x.change == u"added")
            return x.exported ? (x.newPermission.isEmpty() ? 1 : 2) : 3;
        return 4;
    };
    // A stable sort keeps the new APK's order within a rank, with removals after the rest of rank
    // 4.
    std::stable_sort(out.begin(), out.end(), [&](const auto &x, const auto &y) { return rank(x) < rank(y); });
    c.components = out;
}

// Flags are compared only when both manifests were read; otherwise flagsRead stays false and
// compare adds a note.
void compareFlags(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    const QVApkFacts::Flags &x = a.flags, &y = b.flags;
    c.flagsRead = x.read && y.read;
    if (!c.flagsRead)
        return;
    // The values are optionals, so a flag that is unset on one side and false on the other counts
    // as changed.
    const std::pair<const char *, std::pair<std::optional<bool>, std::optional<bool>>> flags[] = {
        {"debuggable", {x.debuggable, y.debuggable}},
        {"testOnly", {x.testOnly, y.testOnly}},
        {"usesCleartextTraffic", {x.usesCleartextTraffic, y.usesCleartextTraffic}},
        {"allowBackup", {x.allowBackup, y.allowBackup}},
        {"extractNativeLibs", {x.extractNativeLibs, y.extractNativeLibs}},
    };
    for (const auto &[name, values] : flags)
        if (values.first != values.second)
            c.flags.append({QString::fromLatin1(name), flagText(values.first), flagText(values.second), QString()});
}

// Dex records hold indices into their archive's entry list, and old and new dex files are matched
// by member name with a linear search.
void compareCode(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    const QList<Entry> &ea = a.archive->entries();
    const QList<Entry> &eb = b.archive->entries();
    auto find = [](const QList<QVCompareFacts::Dex> &list, const QList<Entry> &entries, const QString &name) {
        for (const QVCompareFacts::Dex &d : list)
            if (entries.at(d.entry).name == name)
                return &d;
        return static_cast<const QVCompareFacts::Dex *>(nullptr);
    };
    for (const QVCompareFacts::Dex &d : b.dex) {
        const Entry &n = eb.at(d.entry);
        const QVCompareFacts::Dex *o = find(a.dex, ea, n.name);
        if (!o) {
            // -1 stands for the missing old size of an added dex file.
            c.dex.append({n.name, Change::Added, -1, signedSize(n.size), std::nullopt, d.header});
            continue;
        }
        const Entry &oe = ea.at(o->entry);
        // A dex file whose content is Unknown is listed as changed, not passed over as unchanged.
        if (sameContent(*a.archive, oe, *b.archive, n) != Same::Yes)
            c.dex.append({n.name, Change::Changed, signedSize(oe.size), signedSize(n.size), o->header, d.header});
    }
    for (const QVCompareFacts::Dex &d : a.dex) {
        const Entry &o = ea.at(d.entry);
        if (!find(b.dex, eb, o.name))
            c.dex.append({o.name, Change::Removed, signedSize(o.size), -1, d.header, std::nullopt});
    }
}

void compareNative(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    QStringList abisA, abisB;
    for (const Entry &e : a.archive->entries())
        if (const QString abi = abiOf(e.name); !abi.isNull() && !abisA.contains(abi))
            abisA << abi;
    for (const Entry &e : b.archive->entries())
        if (const QString abi = abiOf(e.name); !abi.isNull() && !abisB.contains(abi))
            abisB << abi;
    // ABIs are gathered in archive order and then sorted, so the lists do not depend on entry
    // order.
    for (const QString &abi : std::as_const(abisB))
        if (!abisA.contains(abi))
            c.abisAdded << abi;
    for (const QString &abi : std::as_const(abisA))
        if (!abisB.contains(abi))
            c.abisRemoved << abi;
    c.abisAdded.sort();
    c.abisRemoved.sort();

    // memberIndex maps a member name to its position in the archive's entries; names that are not
    // native libraries are skipped.
    for (auto it = b.memberIndex.cbegin(); it != b.memberIndex.cend(); ++it) {
        if (abiOf(it.key()).isNull())
            continue;
        const Entry &n = b.archive->entries().at(it.value());
        const int oldIndex = a.memberIndex.value(it.key(), -1);
        if (oldIndex < 0) {
            // An added library carries its new digest, which is null when it is too large or
            // cannot be read.
            c.libraries.append({n.name, Change::Added, -1, signedSize(n.size), QString(), digestOf(*b.archive, n), {}});
            continue;
        }
        const Entry &o = a.archive->entries().at(oldIndex);
        QVApkComparison::Library lib{n.name, Change::Changed, signedSize(o.size), signedSize(n.size), {}, {}, {}};
        const bool wasReady = readyFor16k(*a.archive, o);
        const bool isReady = readyFor16k(*b.archive, n);
        // alignmentGained records the new readiness only when stored-library 16 KB alignment
        // differs between the two sides.
        if (wasReady != isReady)
            lib.alignmentGained = isReady;
        // Unknown content counts as different here, so digests are taken for both sides and may
        // come back null.
        const bool same = sameContent(*a.archive, o, *b.archive, n) == Same::Yes;
        if (!same) {
            lib.oldSha256 = digestOf(*a.archive, o);
            lib.newSha256 = digestOf(*b.archive, n);
        }
        if (!same || lib.alignmentGained)
            c.libraries.append(lib);
    }
    for (auto it = a.memberIndex.cbegin(); it != a.memberIndex.cend(); ++it) {
        if (abiOf(it.key()).isNull() || b.memberIndex.contains(it.key()))
            continue;
        const Entry &o = a.archive->entries().at(it.value());
        c.libraries.append({o.name, Change::Removed, signedSize(o.size), -1, digestOf(*a.archive, o), QString(), {}});
    }
    // Sorted by the Change enum's order, then by path.
    std::sort(c.libraries.begin(), c.libraries.end(), [](const auto &x, const auto &y) {
        if (x.change != y.change)
            return int(x.change) < int(y.change);
        return x.path < y.path;
    });
}

// Every member is compared except directory entries; unchanged members are only counted.
void compareMembers(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    const QList<Entry> &ea = a.archive->entries();
    const QList<Entry> &eb = b.archive->entries();
    for (auto it = b.memberIndex.cbegin(); it != b.memberIndex.cend(); ++it) {
        const Entry &n = eb.at(it.value());
        // Names ending in '/' are directory entries and carry no content.
        if (n.name.endsWith(u'/'))
            continue;
        const int oldIndex = a.memberIndex.value(it.key(), -1);
        if (oldIndex < 0) {
            c.files.append({n.name, Change::Added, -1, signedSize(n.compressedSize), -1, signedSize(n.size)});
            continue;
        }
        const Entry &o = ea.at(oldIndex);
        const Same same = sameContent(*a.archive, o, *b.archive, n);
        if (same == Same::Yes) {
            ++c.unchangedFiles;
            continue;
        }
        // Same CRC and size that cannot be confirmed is still listed as changed, with a note
        // saying why.
        if (same == Same::Unknown)
            c.notes << QStringLiteral("%1 has the same CRC and size on both sides but could not be read to compare "
                                      "its bytes")
                           .arg(n.name);
        c.files.append({n.name, Change::Changed, signedSize(o.compressedSize), signedSize(n.compressedSize),
                        signedSize(o.size), signedSize(n.size)});
    }
    for (auto it = a.memberIndex.cbegin(); it != a.memberIndex.cend(); ++it) {
        const Entry &o = ea.at(it.value());
        if (o.name.endsWith(u'/') || b.memberIndex.contains(it.key()))
            continue;
        c.files.append({o.name, Change::Removed, signedSize(o.compressedSize), -1, signedSize(o.size), -1});
    }
    // The largest absolute uncompressed change comes first, then the largest compressed change,
    // then the name for a stable order between ties.
    std::sort(c.files.begin(), c.files.end(), [](const auto &x, const auto &y) {
        const qint64 dx = qAbs(x.sizeDelta()), dy = qAbs(y.sizeDelta());
        if (dx != dy)
            return dx > dy;
        const qint64 cx = qAbs(x.compressedDelta()), cy = qAbs(y.compressedDelta());
        if (cx != cy)
            return cx > cy;
        return x.name < y.name;
    });

    // Folder totals come only from files already listed as added, removed or changed; folderIndex
    // maps each folder to its position in folders, which stays valid because folders are sorted
    // only after summing.
    QHash<QString, int> folderIndex;
    for (const QVApkComparison::File &f : std::as_const(c.files)) {
        const QString folder = folderOf(f.name);
        if (folder.isNull())
            continue;
        auto it = folderIndex.constFind(folder);
        if (it == folderIndex.constEnd()) {
            it = folderIndex.insert(folder, int(c.folders.size()));
            c.folders.append({folder, 0, 0, 0});
        }
        QVApkComparison::Folder &sum = c.folders[*it];
        ++sum.files;
        sum.compressedDelta += f.compressedDelta();
        sum.sizeDelta += f.sizeDelta();
    }
    // Folders are ordered by the size of their absolute uncompressed change, largest first.
    std::sort(c.folders.begin(), c.folders.end(), [](const auto &x, const auto &y) {
        if (qAbs(x.sizeDelta) != qAbs(y.sizeDelta))
            return qAbs(x.sizeDelta) > qAbs(y.sizeDelta);
        return x.path < y.path;
    });
}

// Splits are matched by file name and judged changed by CRC or size alone, without reading their
// bytes.
void compareSplits(QVApkComparison &c, const QVCompareFacts &a, const QVCompareFacts &b)
{
    auto find = [](const QList<QVCompareFacts::BundleMember> &list, const QString &file) {
        for (const auto &m : list)
            if (m.split.file == file)
                return &m;
        return static_cast<const QVCompareFacts::BundleMember *>(nullptr);
    };
    for (const auto &n : b.splits) {
        const auto *o = find(a.splits, n.split.file);
        if (!o)
            c.splits.append({n.split.file, n.split.kind, n.split.config, Change::Added});
        else if (o->crc != n.crc || o->size != n.size)
            c.splits.append({n.split.file, n.split.kind, n.split.config, Change::Changed});
    }
    for (const auto &o : a.splits)
        if (!find(b.splits, o.split.file))
            c.splits.append({o.split.file, o.split.kind, o.split.config, Change::Removed});
}

// Signers are compared as sets of certificate SHA-256 digests, so order and duplicates do not
// matter.
QVApkComparison::Verdict signerVerdict(const QVCompareFacts &a, const QVCompareFacts &b)
{
    using V = QVApkComparison::Verdict;
    if (!a.signersRead || !b.signersRead)
        return V::Unknown;
    QSet<QString> oldSet, newSet;
    for (const auto &s : a.signers)
        oldSet.insert(s.sha256);
    for (const auto &s : b.signers)
        newSet.insert(s.sha256);
    // The checks run in order: both unsigned, new unsigned, old unsigned, equal sets, rotation,
    // and then overlap.
    if (oldSet.isEmpty() && newSet.isEmpty())
        return V::BothUnsigned;
    if (newSet.isEmpty())
        return V::NewUnsigned;
    if (oldSet.isEmpty())
        return V::OldUnsigned;
    if (oldSet == newSet)
        return V::Same;
    // Any old signer found in the new APK's rotation lineage makes the change a rotation.
    if (b.lineage) {
        for (const QString &sha : *b.lineage)
            if (oldSet.contains(sha))
                return V::Rotated;
    }
    // Without lineage, a partial overlap cannot be judged, while no shared signer at all means
    // different signers.
    return oldSet.intersects(newSet) ? V::Unclear : V::Different;
}

} // namespace

// The sections run in a fixed order: comparePermissions reads the identityRead that
// compareIdentity sets, and the notes at the end read the results of the comparisons.
QVApkComparison QVApkComparison::compare(const QVCompareFacts &oldApk, const QVCompareFacts &newApk,
                                         const QHash<QString, QString> &levels)
{
    QVApkComparison c;
    c.oldPath = oldApk.path;
    c.newPath = newApk.path;
    c.oldFileSize = oldApk.fileSize;
    c.newFileSize = newApk.fileSize;
    c.bundles = oldApk.bundle || newApk.bundle;
    c.verdict = signerVerdict(oldApk, newApk);
    c.oldSigners = oldApk.signers;
    c.newSigners = newApk.signers;
    c.signersVerified = oldApk.signersVerified && newApk.signersVerified;
    // A failing new signature means certificates were read but did not verify; an APK with no
    // signers does not count as failing.
    c.newSignatureFails = newApk.signersRead && !newApk.signers.isEmpty() && !newApk.signersVerified;
    compareIdentity(c, oldApk, newApk);
    comparePermissions(c, oldApk, newApk, levels);
    compareComponents(c, oldApk, newApk);
    compareFlags(c, oldApk, newApk);
    // Dex, native and member comparisons need both archives open; without them those lists stay
    // empty.
    if (oldApk.archive && newApk.archive) {
        compareCode(c, oldApk, newApk);
        compareNative(c, oldApk, newApk);
        compareMembers(c, oldApk, newApk);
    }
    compareSplits(c, oldApk, newApk);
    if (!c.identityRead)
        c.notes << QStringLiteral("identity and permissions not compared: neither the manifest reader nor aapt could read both APKs");
    if (!c.components || !c.flagsRead)
        c.notes << QStringLiteral("components and flags not compared: the manifest reader could not read both APKs");
    const bool oldSignatureFails = oldApk.signersRead && !oldApk.signers.isEmpty() && !oldApk.signersVerified;
    if (oldSignatureFails)
        c.notes << QStringLiteral("the old APK's signature does not verify: it was changed after signing, or is damaged");
    if (c.newSignatureFails)
        c.notes << QStringLiteral("the new APK's signature does not verify: it was changed after signing, or is damaged");
    // The general "not verified" note is added only when neither side has a more specific failure
    // note and at least one APK is signed.
    if (!c.signersVerified && !oldSignatureFails && !c.newSignatureFails && c.verdict != Verdict::BothUnsigned)
        c.notes << QStringLiteral("signers are the certificates the APKs carry; their signatures were not verified");
    return c;
}

// Returns false with error set when either read failed; only on success is result assigned.
bool QVApkComparison::compareFiles(const QString &oldPath, const QString &newPath, const QVApkFacts::Tools &tools,
                                   const QHash<QString, QString> &levels, QVApkComparison &result, QString &error)
{
    QVCompareFacts newFacts;
    // A plain thread, joined: its end is then an edge the thread sanitizer sees, which
    // QThread::wait() inside the uninstrumented Qt is not.
    std::thread reader([&] { newFacts = QVCompareFacts::read(newPath, tools); });
    // The old APK is read on the calling thread while the new one is read on the second thread.
    const QVCompareFacts oldFacts = QVCompareFacts::read(oldPath, tools);
    // newFacts may be touched only after the join, because the reader thread writes to it.
    reader.join();
    // The old APK is checked first, so when both reads fail the old one's error is the one
    // reported.
    for (const QVCompareFacts *f : {&oldFacts, static_cast<const QVCompareFacts *>(&newFacts)}) {
        if (!f->error.isEmpty()) {
            error = QStringLiteral("%1: %2").arg(f->path, f->error);
            return false;
        }
    }
    result = compare(oldFacts, newFacts, levels);
    return true;
}

// Maps each permission name to its protection level; the map is empty when the permission table is
// unavailable.
QHash<QString, QString> QVApkComparison::permissionLevels()
{
    QHash<QString, QString> levels;
    if (const QVWraskUtils::PermissionTable *table = QVWraskUtils::permissionDic()) {
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            levels.insert(it.key(), it.value().level());
    }
    return levels;
}

// Identical only when the signers match or both are unsigned and every difference list is empty;
// unread components count as no difference.
bool QVApkComparison::identical() const
{
    return (verdict == Verdict::Same || verdict == Verdict::BothUnsigned) && identity.isEmpty()
        && permissions.isEmpty() && (!components || components->isEmpty()) && flags.isEmpty() && dex.isEmpty()
        && abisAdded.isEmpty() && abisRemoved.isEmpty() && libraries.isEmpty() && files.isEmpty() && splits.isEmpty();
}

// A level may combine parts with '|': "signature|privileged" ranks 1, and any "dangerous" part
// ranks 0 whatever else is present; an empty or unknown level ranks 4.
int QVApkComparison::levelRank(const QString &level)
{
    const QStringList parts = level.split(u'|');
    if (parts.contains(QStringLiteral("dangerous")))
        return 0;
    if (parts.contains(QStringLiteral("signature")))
        return 1;
    if (parts.contains(QStringLiteral("internal")))
        return 2;
    if (parts.contains(QStringLiteral("normal")))
        return 3;
    return 4;
}

// Stable keys for each verdict; Unknown and any value outside the enum fall through to "unknown".
QString QVApkComparison::verdictKey(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Same: return QStringLiteral("same");
    case Verdict::Rotated: return QStringLiteral("rotated");
    case Verdict::Unclear: return QStringLiteral("unclear");
    case Verdict::Different: return QStringLiteral("different");
    case Verdict::NewUnsigned: return QStringLiteral("new-unsigned");
    case Verdict::OldUnsigned: return QStringLiteral("old-unsigned");
    case Verdict::BothUnsigned: return QStringLiteral("unsigned");
    case Verdict::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// Changed and any value outside the enum map to "changed".
QString QVApkComparison::changeKey(Change change)
{
    switch (change) {
    case Change::Added: return QStringLiteral("added");
    case Change::Removed: return QStringLiteral("removed");
    case Change::Changed: break;
    }
    return QStringLiteral("changed");
}

// A failed new signature overrides the verdicts that would otherwise mean the APK installs as an
// update; other verdicts keep their own text.
QString QVApkComparison::verdictText() const
{
    // A certificate alone installs nothing: the signature must hold too.
    if (newSignatureFails && (verdict == Verdict::Same || verdict == Verdict::Rotated || verdict == Verdict::Unclear))
        return QStringLiteral("The new APK carries the old signer's certificate, but its signature does not verify: "
                              "Android will not install it at all.");
    switch (verdict) {
    case Verdict::Same:
        return QStringLiteral("Same signers: the new APK installs over the old one as an update.");
    case Verdict::Rotated:
        return QStringLiteral("Signing key rotated: the new APK's lineage holds the old signer, so it installs over "
                              "the old one as an update.");
    case Verdict::Unclear:
        return QStringLiteral("The new APK carries the old signer's certificate beside another one (a key rotation "
                              "or a further signer); without its rotation lineage it cannot be said whether it "
                              "installs over the old one.");
    case Verdict::Different:
        return QStringLiteral("Different signers: the new APK will NOT install over the old one. Android refuses "
                              "the update; the old app must be uninstalled first, and its data is lost.");
    case Verdict::NewUnsigned:
        return QStringLiteral("The new APK is not signed: Android will not install it at all.");
    case Verdict::OldUnsigned:
        return QStringLiteral("The old APK is not signed (it could never have been installed); the new one is.");
    case Verdict::BothUnsigned:
        return QStringLiteral("Neither APK is signed: neither installs as it is.");
    case Verdict::Unknown:
        break;
    }
    return QStringLiteral("The signers could not be read: whether the new APK installs over the old one is unknown.");
}
