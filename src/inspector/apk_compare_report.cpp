// QVApkComparison as text (ranked, one fact per line) and as one JSON object.
#include "inspector/apk_compare.h"

#include "text/string_utils.h"

#include <QJsonArray>
#include <QLocale>

namespace {

using Change = QVApkComparison::Change;

// Every value read from an APK passes through here before entering a text row or summary.
QString safe(const QString &value)
{
    return QVStringUtils::oneLine(value);
}

// A positive value gets "+", zero and negatives print as they are: 5 gives "+5", 0 gives "0", -3
// gives "-3".
QString delta(qint64 value)
{
    return (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value);
}

// Added is "+", Removed "-", and Changed "~".
QString mark(Change change)
{
    return change == Change::Added ? QStringLiteral("+") : change == Change::Removed ? QStringLiteral("-")
                                                                                     : QStringLiteral("~");
}

QString counted(qsizetype n, const char *one, const char *many)
{
    // Singular only for exactly one: 1 gives "1 file", 0 gives "0 files".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1StringView(n == 1 ? one : many));
}

// "2 added, 1 removed, 3 changed": the kinds present, in that order.
template <typename List>
QString changeCounts(const List &list)
{
    int added = 0, removed = 0, changed = 0;
    // Anything neither Added nor Removed counts as changed. The list's elements need a `change` of
    // type Change, so Component, whose change is text, is never passed here.
    for (const auto &x : list)
        (x.change == Change::Added ? added : x.change == Change::Removed ? removed : changed)++;
    QStringList parts;
    if (added)
        parts << QStringLiteral("%1 added").arg(added);
    if (removed)
        parts << QStringLiteral("%1 removed").arg(removed);
    if (changed)
        parts << QStringLiteral("%1 changed").arg(changed);
    return parts.isEmpty() ? QStringLiteral("no change") : parts.join(QStringLiteral(", "));
}

QString dexCounts(const std::optional<QVDexHeader> &h)
{
    // A header that could not be read shows as "header unreadable" rather than zero counts.
    if (!h)
        return QStringLiteral("header unreadable");
    return QStringLiteral("%1 classes, %2 methods, %3 fields").arg(h->classes).arg(h->methods).arg(h->fields);
}

QJsonValue dexJson(const std::optional<QVDexHeader> &h)
{
    // An unread header becomes JSON null so it is not taken for zero counts.
    if (!h)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("version"), h->version},
                       {QStringLiteral("classes"), qint64(h->classes)},
                       {QStringLiteral("methods"), qint64(h->methods)},
                       {QStringLiteral("fields"), qint64(h->fields)},
                       {QStringLiteral("strings"), qint64(h->strings)},
                       {QStringLiteral("types"), qint64(h->types)}};
}

QJsonValue sizeJson(qint64 size)
{
    // Negative sizes are the "absent" default (-1) and become null.
    return size < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(size);
}

QJsonValue textJson(const QString &text)
{
    // Empty text becomes null, e.g. a permission missing from the catalogue has level null.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonArray signersJson(const QList<QVCompareFacts::Signer> &signers)
{
    QJsonArray out;
    for (const auto &s : signers)
        out.append(QJsonObject{{QStringLiteral("sha256"), s.sha256}, {QStringLiteral("subject"), s.subject}});
    return out;
}

// `key` names the field member: the caller passes "field" for identity and "flag" for flags.
QJsonArray fieldsJson(const QList<QVApkComparison::Field> &fields, const char *key)
{
    QJsonArray out;
    for (const auto &f : fields)
        out.append(QJsonObject{{QLatin1StringView(key), f.name},
                               {QStringLiteral("old"), f.oldValue},
                               {QStringLiteral("new"), f.newValue},
                               {QStringLiteral("note"), textJson(f.note)}});
    return out;
}

} // namespace

// Builds the sections in a fixed order: signers, identity, permissions, components, flags, code,
// native, files, then splits and notes only when present. toText and the tab both read this list.
QList<QVApkComparison::Section> QVApkComparison::sections() const
{
    QList<Section> list;
    Section *current = nullptr;
    auto section = [&](const char *key, const QString &title, const QString &summary, int count) {
        list.append({QString::fromLatin1(key), title, summary, count, {}});
        // list.append may move the earlier sections, so `current` is taken again after each
        // append; rows must be added only after the section they belong to.
        current = &list.last();
    };
    auto line = [&](const QString &text) { current->rows << text; };

    section("signers", QStringLiteral("Signers"), QStringLiteral("%1. %2").arg(verdictKey(verdict), verdictText()),
            verdict == Verdict::Same || verdict == Verdict::BothUnsigned ? 0 : 1);
    for (const auto &s : oldSigners)
        line(QStringLiteral("old: %1 %2").arg(s.sha256, safe(s.subject)));
    for (const auto &s : newSigners)
        line(QStringLiteral("new: %1 %2").arg(s.sha256, safe(s.subject)));

    // Three cases: identity unread gives "not compared", read but unchanged gives "no change",
    // otherwise the number of changed fields.
    section("identity", QStringLiteral("Identity"),
            !identityRead ? QStringLiteral("not compared")
            : identity.isEmpty() ? QStringLiteral("no change")
                                 : counted(identity.size(), "change", "changes"),
            int(identity.size()));
    for (const Field &f : identity)
        line(QStringLiteral("%1: %2 → %3%4")
                 .arg(f.name, safe(f.oldValue), safe(f.newValue), f.note.isEmpty() ? QString() : u" (" + f.note + u')'));

    // Permissions are read with identity, so identityRead decides whether they were compared.
    section("permissions", QStringLiteral("Permissions"),
            identityRead ? changeCounts(permissions) : QStringLiteral("not compared"), int(permissions.size()));
    for (const Permission &p : permissions)
        line(QStringLiteral("%1 %2 (%3)").arg(mark(p.change), safe(p.name),
                                               p.level.isEmpty() ? QStringLiteral("not in the catalogue") : p.level));

    // Absent components mean no reader could list them: the section shows "not compared" with
    // count zero and no rows, unlike an empty list, which is "no change".
    if (!components) {
        section("components", QStringLiteral("Components"), QStringLiteral("not compared"), 0);
    } else {
        section("components", QStringLiteral("Components"),
                components->isEmpty() ? QStringLiteral("no change") : counted(components->size(), "change", "changes"),
                int(components->size()));
        for (const Component &c : *components) {
            QString detail;
            // The new guard is shown when there is one, else the old one, so a removed component
            // still shows what guarded it.
            const QString guard = c.newPermission.isEmpty() ? c.oldPermission : c.newPermission;
            // Added and removed components show their export state; permission changes show old →
            // new with "none" for an empty side; "became exported" and "no longer exported" get no
            // detail.
            if (c.change == u"added" || c.change == u"removed")
                detail = !c.exported       ? QStringLiteral(" (not exported)")
                       : guard.isEmpty()   ? QStringLiteral(" (exported)")
                                           : QStringLiteral(" (exported, guarded by %1)").arg(safe(guard));
            else if (c.change == u"lost its permission" || c.change == u"permission changed")
                detail = QStringLiteral(": %1 → %2")
                             .arg(c.oldPermission.isEmpty() ? QStringLiteral("none") : safe(c.oldPermission),
                                  c.newPermission.isEmpty() ? QStringLiteral("none") : safe(c.newPermission));
            line(QStringLiteral("%1 %2 %3%4").arg(c.change, c.kind, safe(c.name), detail));
        }
    }

    section("flags", QStringLiteral("Flags"),
            !flagsRead ? QStringLiteral("not compared")
            : flags.isEmpty() ? QStringLiteral("no change")
                              : counted(flags.size(), "change", "changes"),
            int(flags.size()));
    for (const Field &f : flags)
        line(QStringLiteral("%1: %2 → %3").arg(f.name, f.oldValue, f.newValue));

    // The summary counts kinds of change, e.g. "1 added, 2 changed", and the count is the number
    // of dex rows.
    section("code", QStringLiteral("Code"), changeCounts(dex), int(dex.size()));
    for (const Dex &d : dex) {
        // Old 1000 and new 1200 bytes give "~ classes.dex: 1000 → 1200 bytes (+200); …" followed
        // by both header counts.
        if (d.change == Change::Changed)
            line(QStringLiteral("~ %1: %2 → %3 bytes (%4); %5 → %6")
                     .arg(safe(d.name)).arg(d.oldSize).arg(d.newSize).arg(delta(d.newSize - d.oldSize))
                     .arg(dexCounts(d.oldHeader), dexCounts(d.newHeader)));
        else
            line(QStringLiteral("%1 %2: %3 bytes; %4")
                     .arg(mark(d.change), safe(d.name))
                     .arg(d.change == Change::Added ? d.newSize : d.oldSize)
                     .arg(dexCounts(d.change == Change::Added ? d.newHeader : d.oldHeader)));
    }

    const int abiChanges = int(abisAdded.size() + abisRemoved.size());
    // Example: one ABI added and one library changed give "2 ABI changes, libraries: 1 changed"
    // with count 3.
    section("native", QStringLiteral("Native code"),
            abiChanges == 0 && libraries.isEmpty()
                ? QStringLiteral("no change")
                : QStringLiteral("%1, libraries: %2").arg(counted(abiChanges, "ABI change", "ABI changes"), changeCounts(libraries)),
            abiChanges + int(libraries.size()));
    for (const QString &abi : abisAdded)
        line(QStringLiteral("+ ABI %1").arg(safe(abi)));
    for (const QString &abi : abisRemoved)
        line(QStringLiteral("- ABI %1").arg(safe(abi)));
    for (const Library &l : libraries) {
        QString detail;
        // A changed library without a new digest gets no size detail, only the alignment note when
        // there is one.
        if (l.change == Change::Changed && !l.newSha256.isEmpty())
            detail = QStringLiteral(": %1 → %2 bytes, sha256 %3 → %4").arg(l.oldSize).arg(l.newSize).arg(l.oldSha256, l.newSha256);
        else if (l.change == Change::Added)
            detail = QStringLiteral(": %1 bytes, sha256 %2").arg(l.newSize).arg(l.newSha256);
        else if (l.change == Change::Removed)
            detail = QStringLiteral(": %1 bytes, sha256 %2").arg(l.oldSize).arg(l.oldSha256);
        // Set only for a library present on both sides whose 16 KB alignment differs.
        if (l.alignmentGained)
            detail += *l.alignmentGained ? QStringLiteral("; 16 KB alignment gained")
                                         : QStringLiteral("; 16 KB alignment lost (stored off a 16 KB boundary)");
        line(QStringLiteral("%1 %2%3").arg(mark(l.change), safe(l.path), detail));
    }

    qint64 compressed = 0, uncompressed = 0;
    for (const File &f : files) {
        compressed += f.compressedDelta();
        // Per-file deltas treat an absent size (-1) as 0, so an added file adds its full new size
        // and a removed file subtracts its old one.
        uncompressed += f.sizeDelta();
    }
    section("files", QStringLiteral("Files"),
            QStringLiteral("%1, %2 unchanged; compressed %3, uncompressed %4 bytes")
                .arg(changeCounts(files)).arg(unchangedFiles).arg(delta(compressed), delta(uncompressed)),
            int(files.size()));
    for (const File &f : files)
        line(QStringLiteral("%1 %2: compressed %3, uncompressed %4")
                 .arg(mark(f.change), safe(f.name), delta(f.compressedDelta()), delta(f.sizeDelta())));
    // Folder rows come after all file rows in the same section.
    for (const Folder &f : folders)
        line(QStringLiteral("folder %1/: %2, compressed %3, uncompressed %4")
                 .arg(safe(f.path), counted(f.files, "file", "files"), delta(f.compressedDelta), delta(f.sizeDelta)));

    // Splits appear only when bundles were compared, so a plain APK comparison has no such
    // section.
    if (bundles) {
        section("splits", QStringLiteral("Splits"), changeCounts(splits), int(splits.size()));
        for (const Split &s : splits)
            line(QStringLiteral("%1 %2 (%3 %4)").arg(mark(s.change), safe(s.file), s.kind, safe(s.config)));
    }
    // Notes appear only when something could not be compared.
    if (!notes.isEmpty()) {
        section("notes", QStringLiteral("Notes"), counted(notes.size(), "note", "notes"), int(notes.size()));
        for (const QString &note : notes)
            line(safe(note));
    }
    return list;
}

QString QVApkComparison::toText() const
{
    QString t;
    const QList<Section> list = sections();
    auto print = [&t](const Section &s) {
        t += s.title + QStringLiteral(": ") + s.summary + u'\n';
        for (const QString &row : s.rows)
            t += QStringLiteral("  ") + row + u'\n';
    };
    // The verdict first, then which files these are, then the rest by importance.
    print(list.first());
    t += QStringLiteral("Old: %1 (%2 bytes)\n").arg(safe(oldPath)).arg(oldFileSize);
    // The last figure is the change in file size: old 1000 and new 900 bytes give "-100".
    t += QStringLiteral("New: %1 (%2 bytes, %3)\n").arg(safe(newPath)).arg(newFileSize).arg(delta(newFileSize - oldFileSize));
    for (qsizetype i = 1; i < list.size(); ++i)
        print(list.at(i));
    // The result line comes from identical(), not from the section counts.
    t += identical() ? QStringLiteral("Result: identical in content\n") : QStringLiteral("Result: the APKs differ\n");
    return t;
}

// Keeps the same section order as the text form, but values go in as read, not passed through
// oneLine; parts that were not compared are null instead of "not compared".
QJsonObject QVApkComparison::toJson() const
{
    QJsonObject o;
    // File sizes are written as numbers even when unread (-1), unlike the per-member sizes.
    o.insert(QStringLiteral("old"), QJsonObject{{QStringLiteral("path"), oldPath}, {QStringLiteral("fileSize"), oldFileSize}});
    o.insert(QStringLiteral("new"), QJsonObject{{QStringLiteral("path"), newPath}, {QStringLiteral("fileSize"), newFileSize}});
    o.insert(QStringLiteral("identical"), identical());
    o.insert(QStringLiteral("signers"), QJsonObject{{QStringLiteral("verdict"), verdictKey(verdict)},
                                                    {QStringLiteral("text"), verdictText()},
                                                    {QStringLiteral("verified"), signersVerified},
                                                    {QStringLiteral("old"), signersJson(oldSigners)},
                                                    {QStringLiteral("new"), signersJson(newSigners)}});
    // Null means identity was not read, an empty array that nothing changed.
    o.insert(QStringLiteral("identity"), identityRead ? QJsonValue(fieldsJson(identity, "field")) : QJsonValue::Null);

    QJsonArray perms;
    for (const Permission &p : permissions)
        perms.append(QJsonObject{{QStringLiteral("name"), p.name},
                                 {QStringLiteral("change"), changeKey(p.change)},
                                 {QStringLiteral("level"), textJson(p.level)}});
    // Follows identityRead like the text form, so permissions are null whenever identity was not
    // read.
    o.insert(QStringLiteral("permissions"), identityRead ? QJsonValue(perms) : QJsonValue::Null);

    if (components) {
        QJsonArray list;
        for (const Component &c : *components)
            list.append(QJsonObject{{QStringLiteral("kind"), c.kind},
                                    {QStringLiteral("name"), c.name},
                                    {QStringLiteral("change"), c.change},
                                    {QStringLiteral("exported"), c.exported},
                                    {QStringLiteral("oldPermission"), textJson(c.oldPermission)},
                                    {QStringLiteral("newPermission"), textJson(c.newPermission)}});
        o.insert(QStringLiteral("components"), list);
    } else {
        // Null, not an empty array, when no reader could list components.
        o.insert(QStringLiteral("components"), QJsonValue::Null);
    }
    o.insert(QStringLiteral("flags"), flagsRead ? QJsonValue(fieldsJson(flags, "flag")) : QJsonValue::Null);

    QJsonArray code;
    for (const Dex &d : dex)
        code.append(QJsonObject{{QStringLiteral("name"), d.name},
                                {QStringLiteral("change"), changeKey(d.change)},
                                {QStringLiteral("oldSize"), sizeJson(d.oldSize)},
                                {QStringLiteral("newSize"), sizeJson(d.newSize)},
                                {QStringLiteral("old"), dexJson(d.oldHeader)},
                                {QStringLiteral("new"), dexJson(d.newHeader)}});
    // Code, native and files are always present, as arrays or objects, possibly empty.
    o.insert(QStringLiteral("code"), code);

    QJsonArray libs;
    for (const Library &l : libraries)
        libs.append(QJsonObject{{QStringLiteral("path"), l.path},
                                {QStringLiteral("change"), changeKey(l.change)},
                                {QStringLiteral("oldSize"), sizeJson(l.oldSize)},
                                {QStringLiteral("newSize"), sizeJson(l.newSize)},
                                {QStringLiteral("oldSha256"), textJson(l.oldSha256)},
                                {QStringLiteral("newSha256"), textJson(l.newSha256)},
                                {QStringLiteral("alignment16k"),
                                 l.alignmentGained ? QJsonValue(*l.alignmentGained ? QStringLiteral("gained") : QStringLiteral("lost"))
                                                   : QJsonValue(QJsonValue::Null)}});
    o.insert(QStringLiteral("native"), QJsonObject{{QStringLiteral("abisAdded"), QJsonArray::fromStringList(abisAdded)},
                                                   {QStringLiteral("abisRemoved"), QJsonArray::fromStringList(abisRemoved)},
                                                   {QStringLiteral("libraries"), libs}});

    QJsonArray fileList;
    for (const File &f : files)
        fileList.append(QJsonObject{{QStringLiteral("name"), f.name},
                                    {QStringLiteral("change"), changeKey(f.change)},
                                    {QStringLiteral("oldCompressed"), sizeJson(f.oldCompressed)},
                                    {QStringLiteral("newCompressed"), sizeJson(f.newCompressed)},
                                    {QStringLiteral("oldSize"), sizeJson(f.oldSize)},
                                    {QStringLiteral("newSize"), sizeJson(f.newSize)},
                                    {QStringLiteral("compressedDelta"), f.compressedDelta()},
                                    {QStringLiteral("sizeDelta"), f.sizeDelta()}});
    QJsonArray folderList;
    for (const Folder &f : folders)
        folderList.append(QJsonObject{{QStringLiteral("path"), f.path},
                                      {QStringLiteral("files"), f.files},
                                      {QStringLiteral("compressedDelta"), f.compressedDelta},
                                      {QStringLiteral("sizeDelta"), f.sizeDelta}});
    o.insert(QStringLiteral("files"), QJsonObject{{QStringLiteral("unchanged"), unchangedFiles},
                                                  {QStringLiteral("changes"), fileList},
                                                  {QStringLiteral("folders"), folderList}});
    if (bundles) {
        QJsonArray list;
        for (const Split &s : splits)
            list.append(QJsonObject{{QStringLiteral("file"), s.file},
                                    {QStringLiteral("kind"), s.kind},
                                    {QStringLiteral("config"), s.config},
                                    {QStringLiteral("change"), changeKey(s.change)}});
        // The "splits" key exists only when bundles were compared.
        o.insert(QStringLiteral("splits"), list);
    }
    // Notes are always written, as an empty array when there are none.
    o.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    return o;
}
