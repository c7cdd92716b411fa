#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>

class QVObfuscationMap;

// What an APK is made of, read in-process: every member with its stored, uncompressed and
// estimated download size, and the code of its dex files counted per file and per
// package. A bundle's members are read as they are, and the code of each of its APKs is
// counted. Any thread.
class QVApkExplore
{
public:
    struct Member
    {
        QString name;
        quint64 stored = 0;   // the bytes in the archive
        quint64 size = 0;     // uncompressed
        quint64 download = 0; // the bytes deflated as tightly as zlib's best: what a store's
                              // compressed transfer of this member would come to
    };
    struct Folder
    {
        QString name; // "res/drawable/", "" for the archive's root
        quint64 stored = 0, size = 0, download = 0;
        int members = 0;
    };
    struct Files
    {
        QString error;
        QList<Member> members; // in the archive's order
        QList<Folder> folders; // every folder that holds a member, with what is under it, sorted
        quint64 stored = 0, size = 0, download = 0;
    };
    // Reads every member once; a member that cannot be read is an error naming it.
    static Files files(const QString &apkPath, const std::atomic_bool *stop = nullptr);

    struct DexFile
    {
        QString member; // classes.dex, classes2.dex, …; in a bundle "split.apk!classes.dex"
        QString version;
        qsizetype classes = 0;
        qsizetype definedMethods = 0;
        quint32 referencedMethods = 0; // the method table: at most 65,536 per file
        quint32 fields = 0;            // the field table
        quint32 strings = 0;
        quint32 types = 0;
    };
    struct Package
    {
        QString name; // "com.example", "" for the default package
        qsizetype classes = 0;
        qsizetype definedMethods = 0;
        qsizetype referencedMethods = 0;
        qsizetype definedFields = 0;
        qsizetype referencedFields = 0;
    };
    struct Dex
    {
        QString error;
        // Classes whose original names an obfuscation map gave; 0 without a map.
        qsizetype renamedClasses = 0;
        QList<DexFile> files;    // in the order the platform loads them
        QList<Package> packages; // each with its subpackages summed in, sorted by name
    };
    // Every classes*.dex of the APK (of a bundle, its base's, then each split's); with an
    // obfuscation map, packages by the classes' original names.
    static Dex dex(const QString &apkPath, const QVObfuscationMap *map = nullptr);

    struct Value
    {
        QString config;  // the qualifiers, "" for the default configuration
        QString text;    // the value, strings quoted, references by name; a bag's kind
        QString parent;  // a style's parent, by name
        QList<QPair<QString, QString>> items; // a style's, array's or plural's items
    };
    struct Resource
    {
        quint32 id = 0;
        QString type, name;
        QList<Value> values; // every configuration that defines it, in table order
    };
    struct Resources
    {
        QString error;
        QString package;
        QList<Resource> resources; // by type name, then id
    };
    // The resource table: every resource with each configuration's value, references
    // resolved to names (the platform's through the framework apktool uses, or Debian's).
    // Only resources of `type` when it is given, only values in configuration `config`
    // ("" the default one) when that is not null.
    static Resources resources(const QString &apkPath, const QString &type = QString(),
                               const QString &config = QString());
    // Any binary XML member as indented XML text, references resolved to names. Null with
    // *error set when the member is missing or no binary XML.
    static QString xml(const QString &apkPath, const QString &member, QString *error);

    static QJsonObject toJson(const Files &files);
    static QJsonObject toJson(const Dex &dex);
    static QJsonObject toJson(const Resources &resources);
};
