/*
 * Opens a split APK bundle as a zip: collects its .apk members, picks the base by name, classifies
 * the others (apart from standalones/) into splits by name alone, and extracts the base to a
 * caller-chosen file. The static helpers work without an open bundle; open() resets its state
 * first, so a failed open leaves no earlier base or error behind.
 */
#include "inspector/apk_bundle.h"

#include "apk/zip_archive.h"
#include "catalogue/output_file.h"

#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>

namespace {

// An extracted base larger than this is refused: it would only fill the disk.
constexpr qint64 kMaxBase = 2048ll * 1024 * 1024;

QString stemOf(const QString &member)
{
    // The last path segment minus its final four characters; callers pass only names ending in
    // ".apk", so "splits/base-master.apk" gives "base-master".
    const QString name = member.section(u'/', -1);
    return name.left(name.size() - 4); // without ".apk"
}

QString configKind(const QString &config)
{
    static const QStringList abis{QStringLiteral("armeabi"), QStringLiteral("armeabi_v7a"),
                                  QStringLiteral("arm64_v8a"), QStringLiteral("x86"),
                                  QStringLiteral("x86_64"),    QStringLiteral("mips"),
                                  QStringLiteral("mips64"),    QStringLiteral("riscv64")};
    static const QRegularExpression density(
        QStringLiteral("^(ldpi|mdpi|tvdpi|hdpi|xhdpi|xxhdpi|xxxhdpi|nodpi|anydpi|[0-9]+dpi)$"));
    // Two or three lowercase letters with optional subtags: "de", "pt_BR" and "zh-Hans" match;
    // anything unrecognised gives empty, which classify files under feature.
    static const QRegularExpression language(QStringLiteral("^[a-z]{2,3}([_-][A-Za-z0-9]{2,8})*$"));
    // ABI names are compared with dashes turned into underscores, so "arm64-v8a" and "arm64_v8a"
    // both count as abi.
    QString abi = config;
    abi.replace(u'-', u'_');
    if (abis.contains(abi))
        return QStringLiteral("abi");
    if (density.match(config).hasMatch())
        return QStringLiteral("density");
    if (language.match(config).hasMatch())
        return QStringLiteral("language");
    return QString();
}

} // namespace

const QStringList &QVApkBundle::extensions()
{
    static const QStringList list{QStringLiteral("apks"), QStringLiteral("xapk"), QStringLiteral("apkm")};
    return list;
}

const QStringList &QVApkBundle::inspectableExtensions()
{
    static const QStringList list = QStringList{QStringLiteral("apk")} + extensions();
    return list;
}

bool QVApkBundle::isBundle(const QString &path)
{
    return extensions().contains(QFileInfo(path).suffix().toLower());
}

QString QVApkBundle::findBase(const QStringList &apkMembers)
{
    // base-master is looked for among all members before base, so it wins when both are present;
    // folders do not matter since only the stem is compared.
    for (const char *known : {"base-master", "base"}) {
        for (const QString &m : apkMembers)
            if (stemOf(m) == QLatin1StringView(known))
                return m;
    }
    // An .xapk names its base after the package: the one APK that is no config split.
    QStringList others;
    for (const QString &m : apkMembers) {
        const QString stem = stemOf(m);
        if (!stem.startsWith(u"config.") && !stem.startsWith(u"split_") && !m.startsWith(u"standalones/"))
            others << m;
    }
    // Zero or several candidates give null: the base cannot be told apart by name.
    return others.size() == 1 ? others.constFirst() : QString();
}

QVApkBundle::Split QVApkBundle::classify(const QString &member)
{
    const QString stem = stemOf(member);
    QString config;
    // Prefixes go from most to least specific: "split_config." must come before "split_", or
    // "split_config.xxhdpi" would be taken as a feature named "config.xxhdpi".
    if (stem.startsWith(u"config."))
        config = stem.mid(7); // .xapk
    else if (stem.startsWith(u"split_config."))
        config = stem.mid(13); // .apkm
    else if (stem.startsWith(u"split_"))
        return Split{member, QStringLiteral("feature"), stem.mid(6)};
    else if (const qsizetype dash = stem.indexOf(u'-'); dash > 0) {
        // .apks: "<module>-<config>", "<module>-master" for a feature module's own split.
        const QString module = stem.left(dash);
        config = stem.mid(dash + 1);
        if (config == u"master")
            return Split{member, QStringLiteral("feature"), module};
    } else {
        return Split{member, QStringLiteral("feature"), stem};
    }
    // A config of unknown kind is kept as a feature named by the config: "config.foo" becomes
    // feature "foo".
    const QString kind = configKind(config);
    return Split{member, kind.isEmpty() ? QStringLiteral("feature") : kind, config};
}

bool QVApkBundle::open(const QString &bundlePath, const QString &target)
{
    m_error.clear();
    m_baseMember.clear();
    m_splits.clear();
    QVZipArchive zip;
    if (!zip.open(bundlePath)) {
        m_error = zip.error();
        return false;
    }
    QStringList apks;
    QSet<QString> seen;
    for (const QVZipArchive::Entry &e : zip.entries()) {
        // Names are de-duplicated because a zip may list one name more than once.
        if (e.name.endsWith(u".apk", Qt::CaseInsensitive) && !e.name.endsWith(u'/') && !seen.contains(e.name)) {
            seen.insert(e.name);
            apks << e.name;
        }
    }
    m_baseMember = findBase(apks);
    if (m_baseMember.isNull()) {
        m_error = apks.isEmpty() ? QStringLiteral("the bundle holds no APK")
                                 : QStringLiteral("the bundle holds no base APK");
        return false;
    }
    for (const QString &m : std::as_const(apks))
        if (m != m_baseMember && !m.startsWith(u"standalones/"))
            m_splits.append(classify(m));
    // The base is extracted after the splits are listed; if extraction fails, the splits stay
    // listed though open() returns false.
    if (const QString why = extractMember(zip, m_baseMember, target); !why.isNull()) {
        m_error = why;
        return false;
    }
    return true;
}

QString QVApkBundle::extractMember(QVZipArchive &zip, const QString &member, const QString &target)
{
    const QVZipArchive::Entry *entry = zip.find(member);
    if (!entry)
        return QStringLiteral("the bundle lost its member");
    // Extracted rather than held, but refused alike: the same ratio as any member read.
    if (const QString why = QVZipArchive::implausibleRatio(*entry); !why.isNull())
        return why;
    // inflated starts true so that, if replace fails without running the writer, its own reason is
    // reported; a failed extraction reports the zip's error instead.
    bool inflated = true;
    const QString why = QVOutputFile::replace(target, [&](QIODevice &out) {
        inflated = zip.extractTo(*entry, out, kMaxBase);
        return inflated;
    });
    if (!inflated || !why.isNull())
        return QStringLiteral("cannot extract an APK of the bundle: %1").arg(inflated ? why : zip.error());
    return QString();
}
