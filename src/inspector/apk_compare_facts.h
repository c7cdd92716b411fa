#pragma once

#include "apk/dex_header.h"
#include "apk/zip_archive.h"
#include "inspector/apk_bundle.h"
#include "inspector/apk_facts.h"
#include "inspector/badging_report.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTemporaryDir;

// What a comparison needs to know of one APK (or of a bundle's base APK). Each part is
// filled by whichever reader can give it; a part no reader gave stays absent and the
// comparison says so instead of calling the two sides equal.
struct QVCompareFacts
{
    struct Component
    {
        QString kind; // "activity", "activity-alias", "service", "receiver", "provider"
        QString name;
        bool exported = false;
        QString permission; // empty when nothing guards it
    };
    struct Signer
    {
        QString sha256; // of the certificate, lower-case hex
        QString subject;
    };
    struct Dex
    {
        int entry = -1; // index into the archive's entries
        std::optional<QVDexHeader> header;
    };
    struct BundleMember
    {
        QVApkBundle::Split split;
        quint32 crc = 0;
        quint64 size = 0;
    };

    QString path;
    QString error; // why the file could not be read at all; empty when it could
    qint64 fileSize = -1;

    // Identity and permissions, from the badging report.
    bool badgingRead = false;
    QString packageName, versionCode, versionName, minSdk, targetSdk;
    QStringList permissions;

    // From the manifest reader only (aapt's report leaves them out): compileSdkVersion with
    // its codename, the app's own maxSdkVersion, each requested permission's maxSdkVersion
    // ("" without one).
    bool manifestRead = false;
    QString compileSdk, maxSdk;
    QHash<QString, QString> permissionMaxSdk;
    // The signature schemes the APK carries ("v1 v2 v3"), read with the signers.
    QString schemes;

    // From a manifest reader; absent while none can list components.
    std::optional<QList<Component>> components;
    QVApkFacts::Flags flags;

    // The certificates the platform checks an update against. `verified` says whether a
    // verifier checked them or they are only what the APK claims. The lineage (oldest
    // first, certificate SHA-256s) is absent when no reader could give it.
    QList<Signer> signers;
    bool signersRead = false;
    bool signersVerified = false;
    std::optional<QStringList> lineage;

    // The archive, kept open for the byte comparison and digests.
    std::shared_ptr<QVZipArchive> archive;
    QHash<QString, int> memberIndex; // name -> first entry of that name
    QList<Dex> dex;                  // classes*.dex in load order

    bool bundle = false;
    QList<BundleMember> splits;
    std::shared_ptr<QTemporaryDir> extracted; // a bundle's base lives here while needed

    // Reads everything the comparison uses. Blocking; any thread (the tools are run
    // without a shell, the catalogue is not touched).
    static QVCompareFacts read(const QString &path, const QVApkFacts::Tools &tools);

    // The parts, public for the readers that will fill them in-process.
    bool readArchive(const QString &apkPath);
    void readCertificates();
    // Identity, permissions, switches and components from the binary manifest; false
    // when the reader refuses it (aapt then answers for identity and switches).
    bool readManifest();
    void applyBadging(const QVBadgingReport &report);
};
