/*
 * Fills the process-wide function table from a fixed list of rows. Each row becomes a QVCommand
 * (tool name, input and output parameters, placeholders, output tag), which is attached to a
 * QVRadioFunc from the factory. The function is stored under its name in s_table and appended to
 * s_keys. initFunc clears both first, so a second call rebuilds the table instead of adding to it.
 * Because pathWord reads toolPath, initToolPath must run before initFunc, or func9's parameters
 * name "(null)".
 */
#include "catalogue/command.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "text/shell_word.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Looked up by function name; s_keys keeps the row order, which the hash does not.
QVWraskUtils::FunctionTable s_table;
QStringList s_keys;

// in and out are the accepted file types: "/" stands for a folder and a single empty entry for no
// file. tool is a registry name or "unzip".
struct FunctionRow
{
    qint64 id;
    const char *key;
    QStringList in;
    QStringList out;
    const char *tool;
    QString inParam;
    const char *inPath;
    QString outParam;
    const char *outPath;
    const char *outTag;
};

QString words(const char *s)
{
    return QString::fromLatin1(s);
}

// Tool paths that a parameter carries as a shell word. A missing file shows as "(null)",
// quoted: bare, the parenthesis would be a shell syntax error and the script, which names
// the missing file and where it belongs, would never run.
QString pathWord(QVTool tool)
{
    const QString path = QVWraskUtils::toolPath(tool);
    return QVShellWord::quote(path.isNull() ? QStringLiteral("(null)") : path);
}

} // namespace

const QVWraskUtils::FunctionTable &QVWraskUtils::initFunc()
{
    s_table.clear();
    s_keys.clear();

    // A non-null empty text, so rows without a parameter still carry a defined value. noFile is a
    // list with that one entry, not an empty list.
    const QString none = QStringLiteral("");
    const QStringList apk{QStringLiteral("apk")};
    const QStringList folder{QStringLiteral("/")};
    const QStringList noFile{none};

    // func9 passes the dx and decoder paths as its parameters. func7's single-quoted
    // 'classes*.dex' reaches unzip unexpanded by the shell, so unzip matches it against the
    // members.
    const FunctionRow rows[] = {
        {11, "func1", apk, folder, "shakaapktool", words("d -f"), "{in}", words("-o"), "{out}", "O"},
        {22, "func2", folder, apk, "shakaapktool", words("b"), "{in}", words("-o"), "{out}", "R"},
        {33, "func3", apk, apk, "signapk", none, "{in}", none, "{out}", "S"},
        {44, "func4", apk, apk, "zipalign", words("-f -v 4"), "{in}", none, "{out}", "Z"},
        {55, "func5", {QStringLiteral("dex"), QStringLiteral("apk")}, {QStringLiteral("jar")},
         "dex2jar", words("--force"), "{in}", words("-o"), "{out}", "d2j"},
        {66, "func6", {QStringLiteral("jar"), QStringLiteral("class")}, noFile, "jdgui", none,
         "{in}", none, "", ""},
        {77, "func7", apk, folder, "unzip", none, "{in}", words("'classes*.dex' -d"), "{out}", "dex"},
        {88, "func8", apk, {QStringLiteral("xml")}, "axmlprinter2", none, "{in}", words(">"),
         "{out}", "AndroidManifest"},
        {99, "func9", {QStringLiteral("class"), QStringLiteral("/")}, folder, "class2smali",
         pathWord(QVTool::Dx), "{in}", pathWord(QVTool::ShakaApktool), "{out}", "smali"},
        // Finish runs a chain of its own (QVFinishApk); this template names the paths.
        {121, "func11", apk, apk, "finish", none, "{in}", none, "{out}", "F"},
        {50, "func50", apk, noFile, "aapt", words("dump badging"), "{in}", none, "", ""},
    };

    for (const FunctionRow &row : rows) {
        auto cmd = std::make_shared<QVCommand>(words(row.tool), row.inParam, words(row.inPath),
                                               row.outParam, words(row.outPath), words(row.outTag));
        auto func = QVRadioFunc::radioFuncFactory(row.id, words(row.key));
        func->setFuncInType(row.in, row.out, cmd);
        s_table.insert(func->funcName(), func);
        s_keys << func->funcName();
    }
    return s_table;
}

std::shared_ptr<QVRadioFunc> QVWraskUtils::radioFuncWithKey(const QString &key)
{
    // An unknown key gives a null pointer, which missingToolFiles turns into an empty list.
    return s_table.value(key);
}

QStringList QVWraskUtils::functionKeys()
{
    return s_keys;
}

QStringList QVWraskUtils::missingToolFiles(const QString &key)
{
    const auto func = radioFuncWithKey(key);
    if (!func || !func->funcCmd())
        return {};
    const QList<QVTool> needed = toolFilesNeeded(func->funcCmd()->toolName());
    QStringList missing;
    for (QVTool t : needed) {
        // A file counts as missing when it was absent at initToolPath or is no longer at its
        // location now. Example: func9's tool class2smali needs class2smali.sh, dx.jar and
        // shakaapktool.jar; without dx.jar this returns ["dx.jar"].
        if (toolPath(t).isNull() || !QFileInfo(toolFileLocation(t)).isFile())
            missing << toolFileName(t);
    }
    return missing;
}

QString QVWraskUtils::missingFileNote(const QString &fileName)
{
    // Class to smali compiles classes to dex first; the dex compilers are no Debian 12 package.
    if (fileName == u"dx.jar")
        return QCoreApplication::translate(
            "QVWraskUtils",
            "Class to smali is unavailable: it needs a class-to-dex compiler, and Debian 12 packages neither dx nor "
            "d8. Put Android's dx.jar (from build-tools 30 or older) into the resource folder to enable it.");
    // Every other file gets a null text, meaning provisioning supplies it.
    return QString();
}
