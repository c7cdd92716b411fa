#pragma once

#include "apk/binary_xml.h"
#include "apk/resource_table.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QVZipArchive;

// What an APK's binary manifest says, with its references resolved through the resource
// table: the switches a reverse engineer checks, the components and what exposes them,
// and the facts `aapt dump badging` reports, chosen the way aapt chooses them.
class QVApkManifest
{
public:
    struct Flags
    {
        std::optional<bool> debuggable, testOnly, extractNativeLibs, usesCleartextTraffic, allowBackup;
    };

    struct Component
    {
        QString kind;             // activity, activity-alias, service, receiver, provider
        QString name;             // the full class name (the alias's own name for an alias)
        QString targetActivity;   // of an alias
        bool exported = false;
        // True when android:exported says so; false when the platform infers it (an intent
        // filter below Android 12's rules, a provider below API 17).
        bool exportedExplicit = false;
        QString permission;       // android:permission ("" without)
        QString readPermission, writePermission; // of a provider
        QStringList actions;      // intent-filter actions, each once, in order
    };

    struct Permission
    {
        QString name;
        int maxSdkVersion = -1;   // -1 without
        bool sdk23 = false;       // <uses-permission-sdk-23>: asked only on Android 6 and later
        bool required = true;
        // Not in the manifest: the platform grants it beside another (READ_EXTERNAL_STORAGE
        // with WRITE_EXTERNAL_STORAGE); impliedReason says why, in aapt's words.
        bool implied = false;
        QString impliedReason;
    };

    // A hardware or software feature the app asks for: declared with <uses-feature>, or
    // implied by a permission, an activity's orientation or the default touch input, the
    // way aapt reckons it.
    struct Feature
    {
        QString name;
        bool required = true;
        bool implied = false;     // not declared: `reasons` say why
        bool sdk23 = false;       // implied only by <uses-permission-sdk-23>
        QStringList reasons;      // sorted, as aapt prints them
        // The report's lines for it, exactly as `aapt dump badging` prints them.
        QStringList badgingLines() const;
    };

    // The values of `aapt dump badging`: strings exactly as aapt prints them.
    struct Badging
    {
        QString packageName, versionCode, versionName;
        QString platformBuildVersionName; // only when written as text, as aapt shows it
        QString platformBuildVersion;     // the same also when written as a number ("13")
        int platformBuildVersionCode = 0; // also when written as a number; 0 without
        int compileSdkVersion = 0;        // 0 without
        QString compileSdkVersionCodename;
        QString sdkVersion, targetSdkVersion, maxSdkVersion;
        QString launchableActivity;
        QString applicationLabel;
        struct Label { QString locale, label; };
        QList<Label> labels;              // locale "" first when the default has one
        struct Icon { int density = 0; QString path; };
        QList<Icon> icons;
        QString applicationIcon;          // for the default device
        QList<Permission> permissions;    // in aapt's order, implied ones last
        QList<Feature> features;          // declared ones by name, then implied ones by name
        int glEsVersion = 0;              // <uses-feature android:glEsVersion>, 0 without
    };

    // Reads AndroidManifest.xml and, when there is one, resources.arsc. False, with the
    // reason in error(), when the manifest is missing or unreadable; a broken resource
    // table is an error too (references could not be resolved).
    bool read(QVZipArchive &apk);
    // The same from the members' bytes; an empty table means none.
    bool parse(const QByteArray &manifest, const QByteArray &table);
    QString error() const { return m_error; }

    Flags flags() const;
    QList<Component> components() const;
    Badging badging() const;
    // The SDK level the platform applies the app's compatibility rules for: the target,
    // else the minimum, else 1.
    int targetSdk() const;

    const QVBinaryXml &xml() const { return m_xml; }
    const QVResourceTable *table() const { return m_hasTable ? &m_table : nullptr; }

    // Members larger than these are refused: no real manifest or table comes near them.
    static constexpr qint64 kMaxManifestBytes = 16ll * 1024 * 1024;
    static constexpr qint64 kMaxTableBytes = 256ll * 1024 * 1024;

    // The device aapt resolves badging values for: en-US, medium density, portrait, a
    // normal 320×480 dp screen, every SDK level.
    static QVResourceTable::Config defaultDevice();

private:
    bool fail(const QString &reason);
    // aapt's reading of an attribute: as text, resolved to text, as a number.
    QString text(const QVBinaryXml::Element &e, quint32 id, bool *error = nullptr) const;
    QString resolvedText(const QVBinaryXml::Element &e, quint32 id, const QVResourceTable::Config &config,
                         bool *error = nullptr) const;
    std::optional<qint32> integer(const QVBinaryXml::Element &e, quint32 id, bool *error = nullptr) const;
    std::optional<qint32> resolvedInteger(const QVBinaryXml::Element &e, quint32 id) const;
    QString packageName() const;

    QVBinaryXml m_xml;
    QVResourceTable m_table;
    bool m_hasTable = false;
    QString m_error;
};
