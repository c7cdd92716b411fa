#pragma once

#include "apk/res_value.h"
#include "apk/string_pool.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// A compiled resource table (resources.arsc): the values of every resource in every
// configuration (locale, density, SDK level, …), enough to resolve what a manifest
// attribute such as android:label="@string/app_name" means on a given device. The table
// is outside input: every count and offset is checked against the chunk that holds it;
// entries are decoded only when looked up, so memory stays near the table's own size.
class QVResourceTable
{
public:
    // The qualifiers of one configuration, as the table stores them (zero: unspecified).
    struct Config
    {
        quint16 mcc = 0, mnc = 0;
        char language[2] = {0, 0};
        char country[2] = {0, 0};
        quint8 orientation = 0, touchscreen = 0;
        quint16 density = 0;
        quint8 keyboard = 0, navigation = 0, inputFlags = 0;
        quint16 screenWidth = 0, screenHeight = 0;
        quint16 sdkVersion = 0, minorVersion = 0;
        quint8 screenLayout = 0, uiMode = 0;
        quint16 smallestScreenWidthDp = 0, screenWidthDp = 0, screenHeightDp = 0;
        char localeScript[4] = {0, 0, 0, 0};
        char localeVariant[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        quint8 screenLayout2 = 0, colorMode = 0;

        static constexpr quint16 kDensityMedium = 160;
        static constexpr quint16 kDensityAny = 0xfffe;
        static constexpr quint16 kDensityNone = 0xffff;

        // The locale in BCP 47 form ("en-GB", "sr-Latn", "" for none).
        QString locale() const;
        // Sets language, script, region and variant from a BCP 47 tag ("" clears them).
        void setLocale(QStringView tag);
        // Can a resource of this configuration serve a device of `device`?
        bool match(const Config &device) const;
        // Does this configuration serve `requested` better than o (both matching it)?
        bool isBetterThan(const Config &o, const Config &requested) const;
        // The bytes as stored, for telling configurations apart.
        QByteArray key() const;
        // The qualifiers as resource folders and aapt2 write them ("", "de", "fr-rCA",
        // "b+sr+Latn", "sw600dp", "night", "xhdpi-v4", "anydpi-v26").
        QString qualifiers() const;
        bool operator==(const Config &o) const { return key() == o.key(); }
    };

    // One item of a style, array or plural: what it sets (an attribute, an array index,
    // a plural quantity, as the platform numbers them) and its value.
    struct MapItem
    {
        quint32 name = 0;
        QVResValue value;
    };
    struct Entry
    {
        Config config;
        QString key;      // the entry's name ("app_name")
        bool complex = false; // a style, array or plural: value stays null, items hold it
        QVResValue value;
        quint32 parent = 0;     // a style's parent, 0 for none
        QList<MapItem> items;   // a complex entry's items, in table order
    };
    struct Type
    {
        quint8 id = 0;
        QString name; // "string", "drawable", …
        quint32 entryCount = 0; // entry ids run from 0 to this, some of them unused
    };
    struct PackageInfo
    {
        quint8 id = 0;
        QString name;
        QList<Type> types; // by id
    };

    // False, with the reason in error(), when data is no resource table or does not hold
    // together.
    bool parse(const QByteArray &data);
    QString error() const { return m_error; }
    // Packages the table holds; apktool refuses to decode the resources of a table without one.
    int packageCount() const { return int(m_packages.size()); }

    // Every configuration's entry for the resource id, in table order.
    QList<Entry> entries(quint32 id) const;
    // The entry that best serves `config`; nullopt when none matches.
    std::optional<Entry> bestEntry(quint32 id, const Config &config) const;
    // Follows references (at most 20 steps, as the platform does) to a plain value for
    // `config`. A value that is no reference comes back as it is; nullopt when a
    // reference leads nowhere.
    std::optional<QVResValue> resolve(const QVResValue &value, const Config &config) const;
    // "string/app_name" for an id; null when the table has no such resource.
    QString resourceName(quint32 id) const;
    // A value as a resource file would write it: a string in quotes, a reference as
    // "@string/app_name" ("@android:color/white" when `framework` names it, "@0x01060000"
    // when nothing does), an attribute as "?attr/…", anything else as aapt2 shows it.
    QString valueText(const QVResValue &value, const QVResourceTable *framework = nullptr) const;
    // "@string/app_name", "@android:color/white" or "@0x7f0b0027" for a reference's id.
    QString referenceText(quint32 id, const QVResourceTable *framework = nullptr, QChar sign = u'@') const;

    // The table's packages and their types, for listing every resource.
    QList<PackageInfo> packages() const;

    // Each distinct configuration of the table, in table order.
    QList<Config> configurations() const { return m_configs; }
    // The distinct locales of all configurations, sorted, "" (no locale) among them.
    QStringList locales() const;

private:
    struct TypeChunk
    {
        Config config;
        qint64 offset = 0;      // the chunk's start in m_data
        quint32 size = 0;
        quint16 headerSize = 0;
        quint8 flags = 0;
        quint32 entryCount = 0;
        quint32 entriesStart = 0;
    };
    struct Package
    {
        quint32 id = 0;
        QString name;
        quint32 typeIdOffset = 0;
        QVStringPool typeNames;
        QVStringPool keys;
        QHash<quint8, QList<TypeChunk>> types;
    };

    // The chunks that define one resource, grouped by their locale, and the best of each
    // group for the requests seen so far. Lookups then cost the groups of the requested
    // language, not every chunk of the type: a table of N chunks in N configurations
    // answers N locales in linear time, not N squared.
    struct Candidates
    {
        struct Group
        {
            Config locale; // only the locale fields are set
            QList<const TypeChunk *> chunks;
        };
        const Package *package = nullptr;
        QList<Group> groups;
        QList<qsizetype> noLocale;                  // groups without language or region
        QHash<quint16, QList<qsizetype>> byLanguage; // language code -> groups
        QHash<QPair<qsizetype, QByteArray>, const TypeChunk *> bests;
    };
    std::shared_ptr<Candidates> candidates(quint32 id) const;
    const TypeChunk *groupBest(Candidates &c, qsizetype group, const Config &request, const QByteArray &rest) const;

    bool fail(const QString &reason);
    bool parsePackage(qint64 at, quint32 size, quint16 headerSize);
    const Package *package(quint8 id) const;
    // Offset of entry `index` in the chunk's data, or -1.
    qint64 entryOffset(const TypeChunk &chunk, quint32 index) const;
    std::optional<Entry> readEntry(const Package &package, const TypeChunk &chunk, quint32 index) const;

    QByteArray m_data;
    QString m_error;
    QVStringPool m_values;
    QList<Package> m_packages;
    QList<Config> m_configs;
    QSet<QByteArray> m_seenConfigs;
    // Lookups made so far; a copy or a move starts with none, as its chunks lie elsewhere.
    struct LookupCache
    {
        LookupCache() = default;
        LookupCache(const LookupCache &) {}
        LookupCache &operator=(const LookupCache &)
        {
            clear();
            return *this;
        }
        void clear()
        {
            const std::lock_guard guard(lock);
            candidates.clear();
        }
        std::mutex lock;
        QHash<quint32, std::shared_ptr<Candidates>> candidates;
    };
    mutable LookupCache m_cache;
};
