#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// What APK Desk remembers between runs, in the platform's settings location: the
// console's choices, the window's place, the folder each dialog was last used in and the
// recent sources. A missing, unreadable or malformed store reads as a first start; a
// store that cannot be written is noted once in the log and otherwise ignored.
class QVAppSettings
{
public:
    // Null when nothing is remembered.
    static QString function();
    static void setFunction(const QString &key);
    static QString apktool();
    static void setApktool(const QString &tool);
    static std::optional<bool> permissionSwitch();
    static void setPermissionSwitch(bool on);
    // Which aapt builds resources: 1 or 2; nothing when not remembered (or not 1 or 2).
    static std::optional<int> aapt();
    static void setAapt(int version);

    struct WindowPlace
    {
        QRect normalGeometry;
        bool maximized = false;
    };
    static std::optional<WindowPlace> windowPlace();
    static void setWindowPlace(const WindowPlace &place);

    // Dialog places: "source", "export", "icon", "apk".
    static QString lastFolder(const QString &dialog);
    static void setLastFolder(const QString &dialog, const QString &folder);

    // Most recent first, at most recentSourceLimit, no repeats.
    static QStringList recentSources();
    static void addRecentSource(const QString &path);
    static void clearRecentSources();
    static constexpr int recentSourceLimit = 10;

    // The signing key panel's choices: "test" or "keystore", the keystore file and alias,
    // and the page size in KB (0 when none is remembered). Never a password.
    struct SigningChoice
    {
        QString key;
        QString keystorePath;
        QString alias;
        int pageSizeKb = 0;
    };
    static SigningChoice signingChoice();
    static void setSigningChoice(const SigningChoice &choice);
    // Whether the Java tools run with APK Desk's JVM options and archives; on unless
    // "tools/jvmTuning" says false.
    static bool jvmTuning();
    static void setJvmTuning(bool on);

    // False once a write has failed in this process.
    static bool isWritable();

    // Test seam: an INI file of the test's own instead of the platform's location; an
    // empty path goes back to the platform's.
    static void setFileForTesting(const QString &path);
    static QString fileName();
};
