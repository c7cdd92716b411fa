#pragma once

#include <QString>

// How Decode APK treats an APK: resources decoded into XML, or the code only with the
// resources kept as the APK has them (apktool's -r). An APK without a resource table of
// its own (no resources.arsc, or one that holds no package: helper and instrumentation
// APKs) can only be decoded the second way; apktool stops on it otherwise. The choice
// reaches the apktool launchers through the tools' environment (APKDESK_DECODE=code), so
// the command line stays what the log shows.
class QVDecodePlan
{
public:
    enum class Resources {
        Decoded,      // apktool decodes them
        NoTable,      // kept: the APK has no resources.arsc
        EmptyTable,   // kept: its resources.arsc holds no package
        CodeOnly,     // kept: the code-only decode was chosen
    };

    // Reads the APK's resource table in-process. An APK that cannot be read as a zip, or
    // whose table is broken, is left to apktool, which says what is wrong.
    static QVDecodePlan forApk(const QString &apkPath, bool codeOnlyChosen);

    Resources resources() const { return m_resources; }
    bool codeOnly() const { return m_resources != Resources::Decoded; }
    // The one log line that says the resources are kept, and why; null when they are decoded.
    QString note() const;

    // The variable and value that ask the launchers for the code only.
    static QByteArray variable() { return QByteArrayLiteral("APKDESK_DECODE"); }
    static QByteArray codeOnlyValue() { return QByteArrayLiteral("code"); }

    // The folder a decode writes into beside its target until it is complete (the apktool
    // launcher's naming): ".NAME.apkdesk-decoding" in the target's folder.
    static QString stagingFolder(const QString &target);
    // Removes what a stopped or failed decode left of its staging folder; call once the
    // run's processes are gone. True when nothing is left.
    static bool removeStaging(const QString &target);

private:
    Resources m_resources = Resources::Decoded;
};
