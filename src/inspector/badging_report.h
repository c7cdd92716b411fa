#pragma once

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

    // A null or empty report gives an empty result.
    static QVBadgingReport parse(const QString &report);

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
};
