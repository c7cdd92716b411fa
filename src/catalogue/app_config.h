#pragma once

#include <QString>

// Whether the inspector annotates permissions; set from the console's check box.
class QVAppConfig
{
public:
    static void setPermissionSwitch(bool on);
    static bool isPermissionSwitch();

    // Which aapt builds a decoded folder's resources: 2 (aapt2, the default, as current
    // apktool does) or 1 (aapt, for old projects). It reaches the apktool launchers of the
    // resource folder through the tools' environment (APKDESK_AAPT); command lines stay as
    // they are. Other values are ignored.
    static void setAaptVersion(int version);
    static int aaptVersion();
    static constexpr int defaultAaptVersion = 2;
    // Whether Decode APK decodes the code only (apktool's -r), keeping the resources as they
    // are: faster, when only smali is edited. An APK without a resource table of its own is
    // decoded so whatever this says.
    static void setCodeOnlyDecode(bool on);
    static bool isCodeOnlyDecode();
    // "aapt" or "aapt2".
    static QString aaptName(int version);
};
