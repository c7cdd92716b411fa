#pragma once

#include "inspector/apk_compare_facts.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What changed between two builds of an APK, section by section, most important first.
// Made from two QVCompareFacts; the text and JSON forms are made from this alone.
class QVApkComparison
{
public:
    enum class Verdict {
        Same,         // the same certificates: installs as an update
        Rotated,      // the new lineage holds the old signer: installs as an update
        Unclear,      // the new APK carries the old certificate beside others, no lineage read
        Different,    // will not install over the old one
        NewUnsigned,  // the new APK will not install at all
        OldUnsigned,  // nothing to install over
        BothUnsigned,
        Unknown,      // certificates could not be read
    };
    enum class Change { Added, Removed, Changed };

    struct Field
    {
        QString name;
        QString oldValue, newValue;
        QString note; // why it matters, when it does
    };
    struct Permission
    {
        QString name;
        Change change;
        QString level; // protection level from the catalogue; empty when unknown
    };
    struct Component
    {
        QString kind, name;
        QString change; // "added", "removed", "became exported", "no longer exported",
                        // "lost its permission", "permission changed"
        bool exported = false;
        QString oldPermission, newPermission;
    };
    struct Dex
    {
        QString name;
        Change change;
        qint64 oldSize = -1, newSize = -1;
        std::optional<QVDexHeader> oldHeader, newHeader;
    };
    struct Library
    {
        QString path;
        Change change;
        qint64 oldSize = -1, newSize = -1;
        QString oldSha256, newSha256;
        // For a library on both sides whose 16 KB alignment changed: true gained, false lost.
        std::optional<bool> alignmentGained;
    };
    struct File
    {
        QString name;
        Change change;
        qint64 oldCompressed = -1, newCompressed = -1, oldSize = -1, newSize = -1;
        qint64 compressedDelta() const { return qMax<qint64>(newCompressed, 0) - qMax<qint64>(oldCompressed, 0); }
        qint64 sizeDelta() const { return qMax<qint64>(newSize, 0) - qMax<qint64>(oldSize, 0); }
    };
    struct Folder
    {
        QString path; // "res/drawable-hdpi", "assets/fonts"
        int files = 0;
        qint64 compressedDelta = 0, sizeDelta = 0;
    };
    struct Split
    {
        QString file, kind, config;
        Change change;
    };

    // Facts of each side; the archives stay open while the comparison reads bytes.
    // `levels`: permission name -> protection level, read from the catalogue by the caller
    // (on the thread that owns it).
    static QVApkComparison compare(const QVCompareFacts &oldApk, const QVCompareFacts &newApk,
                                   const QHash<QString, QString> &levels);

    // Reads both files side by side and compares them; false with `error` set when either
    // cannot be read as an APK or bundle. Blocking; any thread.
    static bool compareFiles(const QString &oldPath, const QString &newPath, const QVApkFacts::Tools &tools,
                             const QHash<QString, QString> &levels, QVApkComparison &result, QString &error);
    // Main thread (the catalogue lives there): permission name -> protection level.
    static QHash<QString, QString> permissionLevels();

    QString oldPath, newPath;
    qint64 oldFileSize = -1, newFileSize = -1;
    bool bundles = false;

    Verdict verdict = Verdict::Unknown;
    QList<QVCompareFacts::Signer> oldSigners, newSigners;
    bool signersVerified = false;
    // The new APK carries signers but its signature does not verify: nothing installs it.
    bool newSignatureFails = false;
    QList<Field> identity;
    bool identityRead = false;
    QList<Permission> permissions;
    std::optional<QList<Component>> components; // absent: no reader could list them
    QList<Field> flags;
    bool flagsRead = false;
    QList<Dex> dex;
    QStringList abisAdded, abisRemoved;
    QList<Library> libraries;
    QList<File> files;
    QList<Folder> folders;
    int unchangedFiles = 0;
    QList<Split> splits;
    // What could not be compared, in words (a member too large to digest, a missing reader).
    QStringList notes;

    // True when nothing the sections compare differs: the same signers, manifest facts,
    // code and members (the order of members in the archive does not count).
    bool identical() const;
    // The verdict in plain words, the sentence shown first.
    QString verdictText() const;
    static QString verdictKey(Verdict verdict);
    static QString changeKey(Change change);
    // Rank of a protection level: dangerous first, uncatalogued last.
    static int levelRank(const QString &level);

    // The sections in order of importance, each with its summary and one row per change,
    // every value read from an APK already made safe to show (QVStringUtils::oneLine).
    struct Section
    {
        QString key;     // "signers", "identity", … for tests and the tab
        QString title;   // "Permissions"
        QString summary; // "1 added, 2 removed"
        int count = 0;   // changes in the section
        QStringList rows;
    };
    QList<Section> sections() const;

    // Ranked text, one fact per line; every value read from an APK is written as one line
    // a terminal only shows (QVStringUtils::oneLine).
    QString toText() const;
    QJsonObject toJson() const;
};
