#pragma once

#include "apk/apk_manifest.h"
#include "process/run_environment.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QVZipArchive;
struct QVSignatureResult;
class QVBadgingReport;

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
        QString issuer;
        QString sha1;
        QStringList schemes;      // the schemes this certificate signs with ("v1", "v2", …)
        int minSdk = -1, maxSdk = -1; // of its v3 signer block
        QList<Signer> lineage;    // rotated keys, oldest first, ending with this one
    };
    struct Signature
    {
        bool checked = false; // false when the archive could not be read
        bool signedApk = false;
        bool verifies = false;
        bool v1 = false, v2 = false, v3 = false;
        std::optional<bool> v4; // only with an .idsig beside the APK
        bool v31 = false;
        // Per scheme "verified", "failed", "absent" or "present, not required for this SDK range".
        QHash<QString, QString> schemeStates;
        int minSdk = 1, maxSdk = 0x7fffffff; // the range the verdict is for
        QStringList failedSchemes;
        QStringList errors;
        QStringList warnings;
        QList<Signer> signers;
        QString verifiedWith; // "apkdesk", or "apkdesk+apksigner" when asked for a second opinion
    };
    // How the signature is checked: the SDK range the APK is taken to run on (its own
    // minSdkVersion unless overridden) and whether apksigner is asked as well.
    struct SignatureOptions
    {
        int minSdk = 1;
        std::optional<int> minSdkOverride, maxSdkOverride;
        bool withApksigner = false;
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
        bool read = false; // the manifest could be read at all
    };

    qint64 fileSize = -1;
    QString sha256;
    Signature signature;
    QString contentsError; // why the archive could not be listed; empty when it could
    QList<DexFile> dexFiles;
    QStringList abis;
    QList<NativeLib> nativeLibs;
    std::optional<bool> pageAligned16k;
    // Whether every stored member's data starts on a 4-byte boundary (`zipalign -c 4`);
    // null when the archive could not be listed.
    std::optional<bool> storedAligned4;
    Flags flags;
    // Activities, aliases, services, receivers and providers, in manifest order.
    QList<QVApkManifest::Component> components;
    // What the build tools wrote into the manifest; 0 or "" when unknown. The text, the
    // JSON and the tab all show these, whichever tool gave the badging values.
    int compileSdkVersion = 0;
    QString compileSdkVersionCodename;
    QString platformBuildVersion;
    int platformBuildVersionCode = 0;
    // The "Build version" every view shows: the manifest's platform build version (also
    // when written as a number), else what the badging report gave.
    QString buildVersion(const QVBadgingReport &report) const;
    // The app's own <uses-sdk android:maxSdkVersion>; "" without.
    QString maxSdkVersion;
    // Declared and implied features, in the order aapt prints them.
    QList<QVApkManifest::Feature> features;
    int glEsVersion = 0; // the OpenGL ES version asked for (0x20000 for 2.0); 0 without

    // File size and digest of any file; false when it cannot be read.
    bool readFile(const QString &path);
    // Dex files, ABIs and native libraries from the archive's directory; the local headers
    // give where each library's data starts.
    void readContents(QVZipArchive &apk);
    // Checks the signatures in-process (an .idsig beside the APK is checked as v4). Only
    // when asked, `apksigner verify` runs beside the other work as a second opinion:
    // startSignature starts it, finishSignature verifies and reports any disagreement
    // between the two as an error.
    struct PendingSignature;
    std::shared_ptr<PendingSignature> startSignature(const QString &apkPath, const Tools &tools,
                                                     const SignatureOptions &options);
    void finishSignature(const std::shared_ptr<PendingSignature> &pending, QVZipArchive &apk, int apkMinSdk);
    // The verdict as the facts keep it: issues worded, per scheme, signers listed once.
    static Signature fromResult(const QVSignatureResult &result);
    // Manifest switches and components from the manifest read in-process.
    void readManifest(const QVApkManifest &manifest);

    // Parser, public for tests: `apksigner verify -v --print-certs` output.
    static Signature parseApksigner(const QString &output, int exitCode);
    // "Android 14" for "34"; "" when unknown.
    static QString releaseName(const QHash<int, QString> &releases, const QString &apiLevel);
    // Reads "LEVEL NAME" lines ('#' starts a comment).
    static QHash<int, QString> loadReleases(const QString &path);

    // The JSON members these facts add to `inspect --json`.
    void addJson(QJsonObject &object) const;
};
