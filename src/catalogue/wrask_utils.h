#pragma once

#include "catalogue/apk_permission.h"
#include "process/task_utils.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QVRadioFunc;

// The tool files of the resource folder, in lookup order.
enum class QVTool {
    ShakaApktool,
    Apktool,
    SignApk,
    TestKey,
    TestKeyCert,
    Zipalign,
    Aapt,
    Dex2Jar,
    Class2Smali,
    JdGui,
    Dx,
    AxmlPrinter2,
    Permission,
    ApkSigner,
    Adb,
};
inline constexpr int kQVToolCount = int(QVTool::Adb) + 1;

// Process-wide catalogue: the resource folder and its tool paths, the tool registry with
// its launch prefixes, the run markers, the function table and the permission table.
// Built on the main thread at start-up, only read afterwards.
class QVWraskUtils
{
public:
    using FunctionTable = QHash<QString, std::shared_ptr<QVRadioFunc>>;
    using PermissionTable = QHash<QString, QVApkPermission>;

    // The resource folder: one lookup relative to the executable, unless set explicitly
    // (tests and the command-line front end's --resources).
    static QString resourceFolder();
    static void setResourceFolder(const QString &folder);
    // name.type (or name alone for an empty type) inside the resource folder; a null
    // text when there is no such file.
    static QString pathForResource(const QString &name, const QString &type);

    static void initToolPath();
    static QString toolPath(QVTool tool);
    // File name of a tool inside the resource folder, e.g. "dex2jar/d2j-dex2jar.sh".
    static QString toolFileName(QVTool tool);
    // Where a tool's file belongs, whether or not it is there: the resource folder, or
    // for the test key pair the test key folder.
    static QString toolFileLocation(QVTool tool);
    // The folder of the signing test key pair: the resource folder when it carries one
    // (the build tree's, made at provisioning); else the user's data folder, where
    // initToolPath makes the pair on first use, as an installed resource folder is
    // read-only and ships no key.
    static QString testKeyFolder();

    static QString cmdWithTool(const QString &launcher, const QString &path);
    static QString cmdWithTool(const QString &launcher, const QStringList &files);
    static QString toolCommandWithToolName(const QString &toolName);
    // The registry's keys and prefixes in the order they were made.
    static QList<QPair<QString, QString>> toolRegistry();

    static QString splitStartTag();
    static QString splitEndTag();
    // The two markers, as the runner takes them.
    static QVTaskUtils::LogFrame logFrame();

    static const FunctionTable &initFunc();
    static std::shared_ptr<QVRadioFunc> radioFuncWithKey(const QString &key);
    static QStringList functionKeys();
    // Every file a tool (a registry name, or "finish") needs, in launch order; none for a
    // host tool such as unzip.
    static QList<QVTool> toolFilesNeeded(const QString &toolName);
    // Resource files that the function's current tool needs and that are missing.
    static QStringList missingToolFiles(const QString &key);
    // Why a tool file the resource folder lacks cannot simply be installed, and what would
    // make its functions work, one sentence; null for files that provisioning puts there.
    static QString missingFileNote(const QString &fileName);

    // Null before initToolPath has run; read from permission.cfg on the first call after it.
    static const PermissionTable *permissionDic();
    // Why the catalogue read by permissionDic() gave no table, once: the first call after a
    // failed read returns the one-line reason, later calls (and good reads) a null text.
    static QString takePermissionCatalogueProblem();
    // Undecodable bytes read as U+FFFD; an unreadable file, invalid JSON or no "PermissList"
    // array give an empty table and, when asked, the reason in `problem`.
    static PermissionTable readPermissionTable(const QString &path, QString *problem = nullptr);

private:
    static void buildRegistry();
    static void resetPermissionTable();
};
