#include "catalogue/wrask_utils.h"

#include "catalogue/command.h"
#include "process/process_run.h"
#include "text/shell_word.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcUserSetup, "apkdesk.usersetup", QtWarningMsg)

namespace {

struct ToolFile
{
    const char *name;
    const char *type;
};

// Lookup order matters: it is the order of QVTool.
constexpr ToolFile kToolFiles[] = {
    {"shakaapktool", "jar"}, {"apktool", "jar"},       {"signapk", "jar"},
    {"testkey", "pk8"},      {"testkey.x509", "pem"},  {"zipalign", ""},
    {"aapt", ""},            {"/dex2jar/d2j-dex2jar", "sh"}, {"class2smali", "sh"},
    {"jd-gui", "jar"},       {"dx", "jar"},            {"axmlprinter2", "jar"},
    {"permission", "cfg"},   {"apksigner", ""},
    {"adb", ""},
};
constexpr int kToolCount = int(std::size(kToolFiles));
static_assert(kToolCount == kQVToolCount);

// What each tool name stands for: how the registry launches it and every file it needs.
// The launch prefix names the first file, or with `listed` every file in order; a name
// with no launcher runs a chain of its own and has no prefix.
struct ToolUse
{
    const char *name;
    const char *launcher;
    bool listed;
    QList<QVTool> files;
};

// In the registry's order.
const QList<ToolUse> &toolUses()
{
    static const QList<ToolUse> uses = {
        {"shakaapktool", "java -jar", false, {QVTool::ShakaApktool}},
        {"apktool", "java -jar", false, {QVTool::Apktool}},
        {"jdgui", "java -jar", false, {QVTool::JdGui}},
        {"zipalign", "", false, {QVTool::Zipalign}},
        {"aapt", "", false, {QVTool::Aapt}},
        // The script is launched; dx and the decoder reach it as parameters.
        {"class2smali", "sh", false, {QVTool::Class2Smali, QVTool::Dx, QVTool::ShakaApktool}},
        {"dex2jar", "sh", false, {QVTool::Dex2Jar}},
        {"axmlprinter2", "java -jar", false, {QVTool::AxmlPrinter2}},
        {"signapk", "java -jar", true, {QVTool::SignApk, QVTool::TestKeyCert, QVTool::TestKey}},
        {"finish", nullptr, false, {QVTool::ApkSigner}},
        // The device actions build their own command lines.
        {"adb", nullptr, false, {QVTool::Adb}},
    };
    return uses;
}

QString s_resourceFolder;
QString s_toolPaths[kToolCount];
QList<QPair<QString, QString>> s_registry;

QString defaultResourceFolder()
{
    // Installed, build tree, macOS bundle: all relative to the executable.
    const QDir exeDir(QCoreApplication::applicationDirPath());
    for (const char *rel : {"../share/apkdesk/resources", "../resources", "../Resources"}) {
        const QString candidate = exeDir.absoluteFilePath(QLatin1StringView(rel));
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(exeDir.absoluteFilePath(QStringLiteral("../resources")));
}

bool isTestKey(QVTool tool)
{
    return tool == QVTool::TestKey || tool == QVTool::TestKeyCert;
}

// What a user needs beside the resource folder, made by the folder's own user_setup.sh:
// the test key pair in KEYS (unless the folder holds its own, as the build tree's does)
// and apktool's framework link, where apktool looks for it (under XDG_DATA_HOME). Only
// run when something is missing, so later starts cost a few file checks.
void runUserSetup(const QString &keys, bool ownKeys)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const bool frameworkMissing = !dataHome.isEmpty()
        && !QFileInfo::exists(dataHome + QStringLiteral("/apktool/framework/1.apk"))
        && QFileInfo::exists(QStringLiteral("/usr/share/android-framework-res/framework-res.apk"));
    const bool keysMissing = !ownKeys
        && !(QFileInfo(keys + QStringLiteral("/testkey.pk8")).isFile()
             && QFileInfo(keys + QStringLiteral("/testkey.x509.pem")).isFile());
    if (!keysMissing && !frameworkMissing)
        return;
    const QString script = QVWraskUtils::pathForResource(QStringLiteral("user_setup"), QStringLiteral("sh"));
    if (script.isNull()) {
        qCWarning(lcUserSetup) << "no user_setup.sh in" << QVWraskUtils::resourceFolder();
        return;
    }
    QVRunLimits limits;
    limits.timeoutMs = 60000;
    limits.errors = QVRunLimits::Errors::Capture;
    const QVProcessResult setup = QVProcessRun::run(
        QVProcessCommand::tool(QStringLiteral("/bin/sh"), {script, keysMissing ? keys : QStringLiteral("--framework-only")}),
        limits);
    // What the script says is of interest only when it failed.
    if (!setup.succeeded())
        qCWarning(lcUserSetup).noquote() << "user_setup.sh failed for" << keys << QString::fromLocal8Bit(setup.err).trimmed()
                                         << (setup.timedOut ? "(ran past a minute)" : "");
}

} // namespace

QString QVWraskUtils::resourceFolder()
{
    if (!s_resourceFolder.isEmpty())
        return s_resourceFolder;
    // Worked out once, by whichever thread asks first: a scan or batch worker may, and
    // filling s_resourceFolder there would race with every other reader.
    static const QString lookedUp = defaultResourceFolder();
    return lookedUp;
}

void QVWraskUtils::setResourceFolder(const QString &folder)
{
    s_resourceFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir().absoluteFilePath(folder));
}

QString QVWraskUtils::pathForResource(const QString &name, const QString &type)
{
    QString rel = name;
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    if (!type.isEmpty())
        rel += QLatin1Char('.') + type;
    const QString path = resourceFolder() + QLatin1Char('/') + rel;
    return QFileInfo(path).isFile() ? path : QString();
}

QString QVWraskUtils::toolFileName(QVTool tool)
{
    const ToolFile &f = kToolFiles[int(tool)];
    QString rel = QLatin1StringView(f.name);
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    if (*f.type)
        rel += QLatin1Char('.') + QLatin1StringView(f.type);
    return rel;
}

QString QVWraskUtils::toolPath(QVTool tool)
{
    return s_toolPaths[int(tool)];
}

QString QVWraskUtils::testKeyFolder()
{
    const QString resources = resourceFolder();
    // Without a resource folder there is nothing to sign with: the key is reported
    // missing beside the other tools.
    if (!QFileInfo(resources).isDir())
        return resources;
    for (QVTool half : {QVTool::TestKey, QVTool::TestKeyCert}) {
        if (QFileInfo::exists(resources + QLatin1Char('/') + toolFileName(half)))
            return resources;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? resources : data + QStringLiteral("/apkdesk");
}

QString QVWraskUtils::toolFileLocation(QVTool tool)
{
    return (isTestKey(tool) ? testKeyFolder() : resourceFolder()) + QLatin1Char('/') + toolFileName(tool);
}

void QVWraskUtils::initToolPath()
{
    const QString keys = testKeyFolder();
    runUserSetup(keys, keys == resourceFolder());
    for (int i = 0; i < kToolCount; ++i) {
        if (const QVTool tool = QVTool(i); isTestKey(tool)) {
            const QString path = toolFileLocation(tool);
            s_toolPaths[i] = QFileInfo(path).isFile() ? path : QString();
        } else {
            s_toolPaths[i] = pathForResource(QLatin1StringView(kToolFiles[i].name),
                                             QLatin1StringView(kToolFiles[i].type));
        }
    }
    buildRegistry();
    resetPermissionTable();
}

void QVWraskUtils::buildRegistry()
{
    s_registry.clear();
    for (const ToolUse &use : toolUses()) {
        if (!use.launcher)
            continue;
        const QString launcher = QLatin1StringView(use.launcher);
        QStringList paths;
        for (QVTool tool : use.files)
            paths << toolPath(tool);
        s_registry.append({QLatin1StringView(use.name),
                           use.listed ? cmdWithTool(launcher, paths) : cmdWithTool(launcher, paths.constFirst())});
    }
}

QList<QVTool> QVWraskUtils::toolFilesNeeded(const QString &toolName)
{
    for (const ToolUse &use : toolUses()) {
        if (toolName == QLatin1StringView(use.name))
            return use.files;
    }
    return {};
}

QString QVWraskUtils::cmdWithTool(const QString &launcher, const QString &path)
{
    return launcher + QLatin1Char(' ') + QVShellWord::quote(path);
}

QString QVWraskUtils::cmdWithTool(const QString &launcher, const QStringList &files)
{
    QString prefix = launcher;
    for (const QString &file : files) {
        // A missing file ends the list: everything after it is left out as well.
        if (file.isNull())
            break;
        prefix += QLatin1Char(' ') + QVShellWord::quote(file) + QLatin1Char(' ');
    }
    return prefix;
}

QString QVWraskUtils::toolCommandWithToolName(const QString &toolName)
{
    for (const auto &entry : std::as_const(s_registry)) {
        if (entry.first == toolName)
            return entry.second;
    }
    return toolName;
}

QList<QPair<QString, QString>> QVWraskUtils::toolRegistry()
{
    return s_registry;
}

QString QVWraskUtils::splitStartTag()
{
    return QLatin1Char('\n') + QString(56, QLatin1Char('-')) + QStringLiteral("START")
        + QString(57, QLatin1Char('-')) + QLatin1Char('\n');
}

QString QVWraskUtils::splitEndTag()
{
    return QLatin1Char('\n') + QString(58, QLatin1Char('-')) + QStringLiteral("END")
        + QString(58, QLatin1Char('-')) + QLatin1Char('\n');
}

QVTaskUtils::LogFrame QVWraskUtils::logFrame()
{
    return {splitStartTag(), splitEndTag()};
}
