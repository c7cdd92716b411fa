#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QVZipArchive;

// A split bundle (.apks, .xapk, .apkm): a zip of a base APK and its splits. Member names
// are data: they classify the splits and pick the base member, but the base is written to
// a file name of our own choosing.
class QVApkBundle
{
public:
    struct Split
    {
        QString file;   // member name in the bundle
        QString kind;   // "abi", "density", "language" or "feature"
        QString config; // "arm64_v8a", "xxhdpi", "de", or the feature's name
        bool operator==(const Split &) const = default;
    };

    // "apks", "xapk", "apkm": the bundle types the inspector opens.
    static const QStringList &extensions();
    static bool isBundle(const QString &path);
    // Every type the inspector opens: "apk" and the bundle types.
    static const QStringList &inspectableExtensions();

    // Lists the bundle and writes its base APK to `target`. False with error() set when
    // the file is no zip, holds no base APK, or the base cannot be extracted.
    bool open(const QString &bundlePath, const QString &target);
    QString error() const { return m_error; }
    QString baseMember() const { return m_baseMember; }
    QList<Split> splits() const { return m_splits; }

    // Writes one member of an open bundle to `target`, bounded like the base the inspector
    // extracts (size and inflation ratio). Null on success, otherwise why.
    static QString extractMember(QVZipArchive &zip, const QString &member, const QString &target);

    // The base among the members (its name), or null; splits classified by their names.
    static QString findBase(const QStringList &apkMembers);
    static Split classify(const QString &member);

private:
    QString m_error;
    QString m_baseMember;
    QList<Split> m_splits;
};
