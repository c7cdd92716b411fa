#include "catalogue/tool_environment.h"

#include "catalogue/wrask_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

Q_LOGGING_CATEGORY(lcToolEnv, "apkdesk.toolenvironment", QtWarningMsg)

namespace {

std::atomic<bool> s_tuning{true};

const QByteArray kOptionsVariable = QByteArrayLiteral("JDK_JAVA_OPTIONS");

// Chosen by measurement (README, Performance): C1 alone and the archive together halve
// the CPU time of an apktool decode of a 6 MB APK (the archive alone saves next to
// nothing there; the C2 compiler threads are what cost), and short runs gain from both.
// The heap limits keep a decode or build of a large APK from growing to a quarter of
// the machine's memory, with room above Debian's own launcher (512 MB) for large APKs.
struct JvmProfile
{
    const char *tool;    // registry name, or "apksigner"
    const char *archive; // archive name in the archive folder; null: none
    const char *jar;     // the jar it was made for: in the resource folder, or absolute
    const char *options;
};

constexpr JvmProfile kProfiles[] = {
    // Chosen by measuring each tool on a small and a large input (apktool: decode and build
    // of a 6 and an 18 MB APK). C1 alone halves apktool's CPU time; the serial collector
    // spends less than G1's threads on these heaps, and gives a large decode back a tenth
    // of its wall time.
    {"shakaapktool", "shakaapktool", "shakaapktool.jar", "-Xmx1g -XX:TieredStopAtLevel=1 -XX:+UseSerialGC"},
    {"apktool", "apktool", "apktool.jar", "-Xmx1g -XX:TieredStopAtLevel=1 -XX:+UseSerialGC"},
    {"signapk", "signapk", "signapk.jar", "-Xmx512m -XX:TieredStopAtLevel=1 -XX:+UseSerialGC"},
    // apksigner's launcher sets its own -Xmx1024M, which wins over ours. C1 alone halves a
    // small APK's check but makes an 18 MB one slower (its digests want C2), so it keeps
    // both compilers.
    {"apksigner", "apksigner", "/usr/share/java/apksigner.jar", "-XX:+UseSerialGC"},
    {"axmlprinter2", "axmlprinter2", "axmlprinter2.jar", "-Xmx512m -XX:TieredStopAtLevel=1"},
    {"jdgui", "jd-gui", "jd-gui.jar", "-Xmx1g -XX:TieredStopAtLevel=1 -XX:+UseSerialGC"},
    // Two JVMs in a script (dx, then baksmali): no archive fits both.
    {"class2smali", nullptr, nullptr, "-Xmx1g -XX:TieredStopAtLevel=1"},
};

const JvmProfile *profile(const QString &toolName)
{
    for (const JvmProfile &p : kProfiles) {
        if (toolName == QLatin1StringView(p.tool))
            return &p;
    }
    return nullptr;
}

QString javaExecutable()
{
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    return java.isEmpty() ? QString() : QFileInfo(java).canonicalFilePath();
}

// The jar an archive must have been made from, as the .deps names it.
QString profileJar(const JvmProfile &p)
{
    const QString jar = QLatin1StringView(p.jar);
    const QString path = jar.startsWith(u'/') ? jar : QVWraskUtils::resourceFolder() + QLatin1Char('/') + jar;
    return QFileInfo(path).canonicalFilePath();
}

// A .deps file: "java PATH", then "SIZE MTIME PATH" per file the archive was made from,
// among them the tool's own jar.
bool depsMatch(const QString &depsPath, const QString &java, const QString &jar)
{
    if (jar.isEmpty())
        return false;
    QFile file(depsPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool sawJava = false;
    bool sawJar = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("java ")) {
            if (QFile::decodeName(line.mid(5)) != java)
                return false;
            sawJava = true;
            continue;
        }
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            return false;
        bool sizeOk = false, timeOk = false;
        const qint64 size = line.left(first).toLongLong(&sizeOk);
        const qint64 mtime = line.mid(first + 1, second - first - 1).toLongLong(&timeOk);
        const QString path = QFile::decodeName(line.mid(second + 1));
        sawJar = sawJar || path == jar;
        const QFileInfo info(path);
        if (!sizeOk || !timeOk || !info.exists() || info.size() != size
            || info.lastModified().toSecsSinceEpoch() != mtime)
            return false;
    }
    return sawJava && sawJar;
}

// JDK_JAVA_OPTIONS splits on white space and reads quotes: a path holding either is
// left out rather than risk a wrong option.
bool safeOptionWord(const QString &word)
{
    for (QChar c : word) {
        if (c.isSpace() || c == u'"' || c == u'\'' || c == u'\\')
            return false;
    }
    return true;
}

} // namespace

QVRunEnvironment QVToolEnvironment::forTool(const QString &toolName)
{
    QVRunEnvironment env;
    const QString options = jvmOptions(toolName);
    if (options.isEmpty())
        return env;
    // The user's own options come last, so that they win.
    QByteArray value = options.toLocal8Bit();
    const QByteArray inherited = qgetenv(kOptionsVariable.constData()).trimmed();
    if (!inherited.isEmpty())
        value += ' ' + inherited;
    env.variables.append({kOptionsVariable, value});
    env.hiddenErrorLines.append(QByteArrayLiteral("NOTE: Picked up JDK_JAVA_OPTIONS: ") + value);
    return env;
}

QString QVToolEnvironment::jvmOptions(const QString &toolName)
{
    const JvmProfile *p = profile(toolName);
    if (!p || !isJvmTuningOn())
        return {};
    QString options = QLatin1StringView(p->options);
    const QString archive = currentArchive(toolName);
    if (!archive.isNull())
        options += QStringLiteral(" -XX:SharedArchiveFile=") + archive + QStringLiteral(" -Xshare:auto");
    return options;
}

bool QVToolEnvironment::isJvmTuningOn()
{
    return s_tuning && qgetenv("APKDESK_JVM_TUNING") != "0";
}

void QVToolEnvironment::setJvmTuning(bool on)
{
    s_tuning = on;
}

QString QVToolEnvironment::archiveFolder()
{
    const QString provisioned = QVWraskUtils::resourceFolder() + QStringLiteral("/jvm");
    if (QFileInfo(provisioned).isDir())
        return provisioned;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/apkdesk/jvm");
}

QString QVToolEnvironment::currentArchive(const QString &toolName)
{
    const JvmProfile *p = profile(toolName);
    const QString folder = archiveFolder();
    if (!p || !p->archive || folder.isEmpty())
        return {};
    const QString archive = folder + QLatin1Char('/') + QLatin1StringView(p->archive) + QStringLiteral(".jsa");
    if (!QFileInfo(archive).isFile() || !safeOptionWord(archive)
        || !depsMatch(archive + QStringLiteral(".deps"), javaExecutable(), profileJar(*p)))
        return {};
    return archive;
}

QStringList QVToolEnvironment::staleArchives()
{
    QStringList stale;
    const QString folder = archiveFolder();
    if (folder.isEmpty())
        return stale;
    const QString java = javaExecutable();
    if (java.isEmpty())
        return stale;
    for (const JvmProfile &p : kProfiles) {
        if (!p.archive || stale.contains(QLatin1StringView(p.archive)))
            continue;
        // Tried, even when the dump failed: the .deps says with what.
        const QString deps = folder + QLatin1Char('/') + QLatin1StringView(p.archive) + QStringLiteral(".jsa.deps");
        // A tool whose jar is not there needs no archive.
        const QString jar = profileJar(p);
        if (!jar.isEmpty() && !depsMatch(deps, java, jar))
            stale << QLatin1StringView(p.archive);
    }
    return stale;
}

void QVToolEnvironment::prepareArchives()
{
    if (!isJvmTuningOn() || staleArchives().isEmpty())
        return;
    const QString script = QVWraskUtils::pathForResource(QStringLiteral("jvm_archives"), QStringLiteral("sh"));
    const QString folder = archiveFolder();
    if (script.isNull() || folder.isEmpty())
        return;
    if (!QDir().mkpath(folder)) {
        qCWarning(lcToolEnv) << "cannot make" << folder;
        return;
    }
    // Detached and at low priority: it outlives a short command-line run, and the lock in
    // the script keeps two first starts from doing the work twice. What it says goes to
    // a log beside the archives, not into any run's log.
    QProcess setup;
    setup.setProgram(QStringLiteral("nice"));
    setup.setArguments({QStringLiteral("-n"), QStringLiteral("10"), QStringLiteral("/bin/sh"), script,
                        QVWraskUtils::resourceFolder(), folder});
    setup.setStandardInputFile(QProcess::nullDevice());
    setup.setStandardOutputFile(folder + QStringLiteral("/archives.log"));
    setup.setStandardErrorFile(folder + QStringLiteral("/archives.log"), QIODevice::Append);
    if (!setup.startDetached())
        qCWarning(lcToolEnv) << "cannot start" << script;
}
