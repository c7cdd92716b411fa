#pragma once

#include "apk/signature_result.h"

#include <QString>

#include <optional>

class QVZipArchive;

// Checks every signature an APK carries, in-process, the way the platform would for the
// SDK range asked about: which schemes must verify depends on that range, and the rules
// that say so live here and nowhere else.
class QVApkVerifier
{
public:
    struct Options
    {
        int minSdk = 1;                  // the APK's minSdkVersion unless overridden
        int maxSdk = 0x7fffffff;
        QString v4SignaturePath;         // an .idsig to check; empty for none
    };
    static QVSignatureResult verify(const QString &apkPath, const Options &options);
    static QVSignatureResult verify(QVZipArchive &apk, const Options &options);

    // The SDK rules, each in one place.
    static bool checksV2Plus(int maxSdk) { return maxSdk >= kN; }   // the signing block exists for the platform
    static bool checksV3(int maxSdk) { return maxSdk >= kP; }
    static bool checksV2(int minSdk, bool foundV3) { return minSdk < kP || !foundV3; }
    static bool checksV1(int minSdk, bool foundV2Plus) { return minSdk < kN || !foundV2Plus; }
    static bool checksV31(int maxSdk) { return maxSdk >= kT; }
    static bool honoursStrippingProtection(int maxSdk) { return maxSdk >= kN; }

    static constexpr int kN = 24, kP = 28, kT = 33;
};
