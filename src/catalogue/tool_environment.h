#pragma once

#include "process/run_environment.h"

#include <QString>
#include <QStringList>

// The one place that decides what a tool run gets on top of APK Desk's own environment,
// given the tool: a registry name ("shakaapktool", "signapk", …) or "apksigner".
//
// Java tools get their JVM options through JDK_JAVA_OPTIONS, which only the `java`
// launcher reads (so keytool, javac or a JVM embedded elsewhere never see them) and
// which comes before the command line's own options (so a tool's own -Xmx still wins):
// the catalogue's command lines stay exactly as the log shows them. The options are a
// heap limit, the compiler and collector that measured fastest for that tool, and the
// tool's class-data-sharing archive while it is current. The launcher's note about the
// variable is left out of the run's output.
class QVToolEnvironment
{
public:
    static QVRunEnvironment forTool(const QString &toolName);

    // The JVM options for the tool, archive included; empty for a tool that is no Java
    // tool, and for every tool while tuning is off.
    static QString jvmOptions(const QString &toolName);

    // On unless turned off here (the setting, the command line's option) or by
    // APKDESK_JVM_TUNING=0 in the environment.
    static bool isJvmTuningOn();
    static void setJvmTuning(bool on);

    // Where the archives are: the resource folder's jvm/ when provisioning made one (the
    // build tree), else jvm/ in the user's data folder, never the installation.
    static QString archiveFolder();
    // The tool's archive when it exists and was made from the java and the jars that are
    // installed now; else a null text.
    static QString currentArchive(const QString &toolName);
    // Tools whose archive is missing or stale (never tried, or made from other files).
    static QStringList staleArchives();
    // First use, and after an upgrade: makes the missing archives in the background,
    // at low priority; runs go on without them meanwhile. Returns at once.
    static void prepareArchives();
};
