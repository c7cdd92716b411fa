#pragma once

#include "inspector/apk_certificate.h"
#include "process/run_environment.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QVZipArchive;

// What a reverse-engineer checks about an APK before taking it apart, beside its badging
// report: the file, its signature, its code and native libraries, and the manifest's
// switches. Every value is read off the file; nothing in it selects a file or option.
class QVApkFacts
{
public:
    // Where the tools are. Built on the main thread (the catalogue lives there), then
    // handed to any number of workers.
    struct Tools
    {
        QString aapt;
        QString aapt2;
        QString apksigner;
        QHash<int, QString> releases; // API level -> "Android 14"
        static Tools fromCatalogue();
    };

    struct Signer
    {
        QString subject;
        QString sha256;
        QString notBefore;
        QString notAfter;
        QString keyAlgorithm;
        int keySize = 0;
    };
    struct Signature
    {
        bool checked = false; // false when apksigner could not be run
        bool signedApk = false;
        bool verifies = false;
        bool v1 = false, v2 = false, v3 = false;
        std::optional<bool> v4; // only with an .idsig beside the APK
        QStringList failedSchemes;
        QStringList errors;
        QList<Signer> signers;
    };
    struct DexFile
    {
        QString name;
        quint64 size = 0;
    };
    struct NativeLib
    {
        QString path;
        quint64 size = 0;
        bool stored = false;
        bool aligned16k = false;
    };
    struct Flags
    {
        std::optional<bool> debuggable, testOnly, extractNativeLibs, usesCleartextTraffic, allowBackup;
        bool read = false; // the manifest could be dumped at all
    };

    qint64 fileSize = -1;
    QString sha256;
    Signature signature;
    QString contentsError; // why the archive could not be listed; empty when it could
    QList<DexFile> dexFiles;
    QStringList abis;
    QList<NativeLib> nativeLibs;
    std::optional<bool> pageAligned16k;
    Flags flags;

    // File size and digest of any file; false when it cannot be read.
    bool readFile(const QString &path);
    // Dex files, ABIs and native libraries from the archive's directory; the local headers
    // give where each library's data starts.
    void readContents(QVZipArchive &apk);
    // Starts `apksigner verify` on the APK (an .idsig beside it is checked as v4) and
    // reads the certificates, so the slow tool runs while the caller does other work;
    // finishSignature waits for it. An unsigned archive skips the tool.
    struct PendingSignature;
    std::shared_ptr<PendingSignature> startSignature(const QString &apkPath, QVZipArchive &apk, const Tools &tools);
    void finishSignature(const std::shared_ptr<PendingSignature> &pending);
    // Manifest switches from `aapt dump xmltree` or `aapt2 dump xmltree`.
    void readFlags(const QString &apkPath, const QString &tool, bool aapt2);

    // Parsers, public for tests: `apksigner verify -v --print-certs` output, and the
    // application element of an `aapt`/`aapt2 dump xmltree` listing.
    static Signature parseApksigner(const QString &output, int exitCode);
    static Flags parseXmlTree(const QString &xmltree);
    // "Android 14" for "34"; "" when unknown.
    static QString releaseName(const QHash<int, QString> &releases, const QString &apiLevel);
    // Reads "LEVEL NAME" lines ('#' starts a comment).
    static QHash<int, QString> loadReleases(const QString &path);

    // The JSON members these facts add to `inspect --json`.
    void addJson(QJsonObject &object) const;
};

// Runs a program without a shell, standard input closed, and returns its standard
// output; exitCode is -1 when it could not start or ran past the timeout (it is killed).
class QProcess;
struct QVToolRun
{
    int exitCode = -1;
    QByteArray output;
    static QVToolRun run(const QString &program, const QStringList &arguments);
    // The same in two steps: start returns at once, finish waits (and deletes the process).
    // The environment's variables are set for the program, its hidden lines left out of the output.
    static QProcess *start(const QString &program, const QStringList &arguments, bool withErrors = false,
                           const QVRunEnvironment &environment = {});
    static QVToolRun finish(QProcess *process);
};
