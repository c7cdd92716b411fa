#pragma once

#include "apk/apk_manifest.h"
#include "catalogue/wrask_utils.h"

#include <QList>
#include <QString>
#include <QStringList>

// The values the inspector takes out of an `aapt dump badging` report. Every value is
// exactly its own quoted field, unescaped the way aapt escapes it, whatever fields
// precede or follow it on the line.
class QVBadgingReport
{
public:
    struct Label
    {
        QString locale; // "" for the label without locale suffix
        QString label;
        bool operator==(const Label &) const = default;
    };
    struct Icon
    {
        QString density;
        QString path; // member path inside the archive
        bool operator==(const Icon &) const = default;
    };

    // What the report keeps of a requested permission beyond its name.
    struct Permission
    {
        QString name;
        int maxSdkVersion = -1; // -1: asked on every level
        bool implied = false;   // added by the tool beside another permission, not in the manifest
        bool operator==(const Permission &) const = default;
    };

    // A null or empty report gives an empty result.
    static QVBadgingReport parse(const QString &report);
    // The same values read in-process from the manifest and resource table.
    static QVBadgingReport fromManifest(const QVApkManifest::Badging &badging);

    // Values are "" when the report does not give them.
    QString packageName() const { return m_packageName; }
    QString versionCode() const { return m_versionCode; }
    QString versionName() const { return m_versionName; }
    QString buildVersion() const { return m_buildVersion; }
    QString sdkVersion() const { return m_sdkVersion; }
    QString targetSDK() const { return m_targetSDK; }
    QString activityName() const { return m_activityName; }
    // The label of the `application:` line, "" without one.
    QString applicationLabel() const { return m_applicationLabel; }

    QList<Label> labels() const { return m_labels; }
    QList<Icon> icons() const { return m_icons; }
    QStringList permissions() const { return m_permissions; }
    // One per permissions() entry, in the same order.
    QList<Permission> permissionDetails() const { return m_permissionDetails; }
    // Numbers that current build tools write and aapt's report leaves out or shows only as
    // text; 0 when unknown. platformBuildVersion is the build's version name, also when
    // written as a number ("13"); "" when unknown.
    int compileSdkVersion() const { return m_compileSdkVersion; }
    int platformBuildVersionCode() const { return m_platformBuildVersionCode; }
    QString platformBuildVersion() const { return m_platformBuildVersion; }

    // The label shown first: the first label entry, or the application line's label when
    // the report has no label line at all.
    QString appName() const;
    // The icon entry selected first (the last one); null path when there is none.
    Icon selectedIcon() const;
    // True when the report gave nothing the inspector shows.
    bool isEmpty() const;

    // The entry that annotates a permission: only with the switch on and an entry under
    // exactly this name; null otherwise.
    static const QVApkPermission *permissionNote(const QString &name,
                                                 const QVWraskUtils::PermissionTable *table,
                                                 bool permissionSwitch);
    // For each permission: its name, its title with "\n(memo)" when annotated, then "".
    QStringList permissionLines(const QVWraskUtils::PermissionTable *table, bool permissionSwitch) const;

    // aapt writes `\` as `\\`, `"` as `\"` and a line feed as `\n`; other text stays as is.
    static QString unescape(QStringView raw);

private:
    QString m_packageName;
    QString m_versionCode;
    QString m_versionName;
    QString m_buildVersion;
    QString m_sdkVersion;
    QString m_targetSDK;
    QString m_activityName;
    QString m_applicationLabel;
    QList<Label> m_labels;
    QList<Icon> m_icons;
    QStringList m_permissions;
    QList<Permission> m_permissionDetails;
    int m_compileSdkVersion = 0;
    int m_platformBuildVersionCode = 0;
    QString m_platformBuildVersion;
};
