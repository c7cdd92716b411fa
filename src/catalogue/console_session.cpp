/*
 * Holds the console's current function and its command template, fills in the source and target
 * paths, tells what stops a run, and starts the tool framed in the log. startRun records a
 * PendingRun under the id the run returns; finishRun takes it back by that id, removes a failed
 * decode's staging and, for func3 and func4, reports an output APK that fails verification
 * although its source passed. Each id is therefore finished once, after its start. The helpers
 * open APKs with QVZipArchive to verify signatures and check the alignment of stored members.
 */
#include "catalogue/console_session.h"

#include "catalogue/output_file.h"

#include "catalogue/apktool_framework.h"
#include "apk/apk_manifest.h"
#include "apk/apk_verifier.h"
#include "apk/zip_archive.h"
#include "catalogue/app_config.h"
#include "catalogue/command.h"
#include "catalogue/decode_plan.h"
#include "catalogue/file_utils.h"
#include "catalogue/radio_func.h"
#include "catalogue/signing_key.h"
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "process/task_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// A name that was not valid UTF-8 reaches us with U+FFFD in place of its bytes, and no file
// has the changed name. A real U+FFFD in a name is kept: that file exists. Of a target only
// the folders must exist; its own name is new.
bool nameWasChanged(const QString &path, bool mustExist)
{
    // A path without U+FFFD is accepted without looking at the disk.
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    QString checked = path;
    // Trailing slashes are dropped so that the last component is a name; a lone "/" is kept.
    while (checked.size() > 1 && checked.endsWith(u'/'))
        checked.chop(1);
    if (!mustExist) {
        checked.truncate(checked.lastIndexOf(u'/') + 1);
        if (!checked.contains(QChar::ReplacementCharacter))
            return false;
    }
    // With U+FFFD still present, the name counts as changed only when nothing exists under it.
    return !QFileInfo::exists(checked);
}

// Example: {"a", "b", "c"} gives "a, b and c"; one name gives itself; an empty list gives a null
// string.
QString listed(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.constLast();
}

// What finishRun needs of a run that startRun began.
struct PendingRun
{
    QString function;
    QString source;
    QString target;
    // Whether the source passed verification when the run began; only then is the output checked
    // afterwards.
    bool sourceVerified = false;
};
// Runs that started but are not finished yet, keyed by the id runFramed returned; finishRun
// removes each entry as it reads it.
QHash<quint64, PendingRun> s_pending;

// Functions that write an APK made from an APK: a signature the source carried must hold.
bool rewritesApk(const QString &function)
{
    // Only these two keys have their source verified before the run and their output after it.
    return function == u"func3" || function == u"func4";
}

// Verified as the platform would, for the APK's own minimum SDK and up.
bool verifies(const QString &apk, QString *why = nullptr)
{
    QVZipArchive zip;
    if (!zip.open(apk)) {
        if (why)
            *why = zip.error();
        return false;
    }
    QVApkVerifier::Options options;
    QVApkManifest manifest;
    // When the manifest cannot be read or its SDK version is not a positive number, options keep
    // their default minSdk.
    if (manifest.read(zip)) {
        bool ok = false;
        const int minSdk = manifest.badging().sdkVersion.toInt(&ok);
        if (ok && minSdk > 0)
            options.minSdk = minSdk;
    }
    const QVSignatureResult result = QVApkVerifier::verify(zip, options);
    // Only the first error is given as the reason; whether the APK passes rests on result.verified
    // alone.
    if (const QList<QVSignatureIssue> errors = result.allErrors(); why && !errors.isEmpty())
        *why = errors.constFirst().text();
    return result.verified;
}

// Whether every stored member of the APK starts on a 4-byte boundary, as zipalign 4 leaves it.
bool storedAligned(const QString &apk)
{
    QVZipArchive zip;
    // An archive that does not open counts as unaligned.
    if (!zip.open(apk))
        return false;
    for (const QVZipArchive::Entry &entry : zip.entries()) {
        // Deflated members are skipped: only stored ones must sit on the boundary. An APK with no
        // stored members counts as aligned.
        if (entry.method != 0)
            continue;
        const qint64 offset = zip.dataOffset(entry);
        // A broken local header (-1) also counts as unaligned.
        if (offset < 0 || offset % 4 != 0)
            return false;
    }
    return true;
}

} // namespace

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

bool QVConsoleSession::switchFunction(const QString &key)
{
    auto func = QVWraskUtils::radioFuncWithKey(key);
    // m_func is set even when the key is unknown, so a failed switch leaves no function while
    // m_cmd keeps the previous template.
    m_func = func;
    if (!func)
        return false;
    // The path setters below edit this template through m_cmd.
    m_cmd = func->funcCmd();
    return true;
}

void QVConsoleSession::switchApktool(const QString &toolName)
{
    // Only the templates of func1 and func2 take the apktool choice; a missing function or
    // template is skipped.
    for (const char *key : {"func1", "func2"}) {
        if (const auto func = QVWraskUtils::radioFuncWithKey(QLatin1StringView(key)); func && func->funcCmd())
            func->funcCmd()->setToolName(toolName);
    }
}

QStringList QVConsoleSession::apktools()
{
    return {QStringLiteral("apktool"), QStringLiteral("shakaapktool")};
}

QString QVConsoleSession::apktoolChoiceNote()
{
    // Returns a note only when choosing between the two jars changes nothing: one file, identical
    // bytes, or the same launcher manifest. Without both jars there is nothing to compare.
    const QString a = QVWraskUtils::toolPath(QVTool::Apktool);
    const QString b = QVWraskUtils::toolPath(QVTool::ShakaApktool);
    if (a.isNull() || b.isNull())
        return QString();
    const auto tr = [](const char *text) { return QCoreApplication::translate("QVConsoleSession", text); };
    const QFileInfo ia(a), ib(b);
    const auto contents = [](const QString &path) {
        QFile file(path);
        // A file over 64 MB, or one that does not open, yields a null array, which the comparison
        // below refuses.
        return file.size() <= 64 * 1024 * 1024 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Equal canonical paths catch one file behind two names; otherwise sizes are compared first,
    // so contents are read only when they could match.
    if (ia.canonicalFilePath() == ib.canonicalFilePath()
        || (ia.size() == ib.size() && !contents(a).isNull() && contents(a) == contents(b)))
        return tr("apktool.jar and shakaapktool.jar in the resource folder are the same (one file, or identical "
                  "copies): this choice changes nothing until another jar is put in place of one of them.");
    // Provisioning's launcher jars: the same manifest, naming Debian's apktool.
    const auto manifest = [](const QString &path) {
        QVZipArchive jar;
        // An unreadable jar or a missing manifest yields an empty array, which never matches; the
        // manifest read is capped at 64 KB.
        const QVZipArchive::Entry *entry = jar.open(path) ? jar.find(QStringLiteral("META-INF/MANIFEST.MF")) : nullptr;
        return entry ? jar.read(*entry, 64 * 1024) : QByteArray();
    };
    const QByteArray ma = manifest(a);
    if (!ma.isEmpty() && ma == manifest(b) && ma.contains("Main-Class: apkdesk.launchers.ApktoolLauncher"))
        return tr("apktool.jar and shakaapktool.jar in the resource folder both run Debian's apktool (through APK "
                  "Desk's launcher): this choice changes nothing until another jar is put in place of one of them.");
    return QString();
}

QString QVConsoleSession::setSourcePath(const QString &source)
{
    // Without a template the result is empty but not null.
    if (!m_cmd)
        return QStringLiteral("");
    m_cmd->setInPath(source);
    QString target = QStringLiteral("");
    // A target is derived only when the source has the function's input type; otherwise the target
    // is cleared.
    if (m_func && QVFileUtils::isPath(source, m_func->funcInType()))
        target = QVFileUtils::targetPathWithSourcePath(source, m_func->funcOutType(), m_cmd->outTag());
    m_cmd->setOutPath(target);
    return target;
}

void QVConsoleSession::setTargetPath(const QString &target)
{
    if (m_cmd)
        m_cmd->setOutPath(target);
}

void QVConsoleSession::setPaths(const QString &source, const QString &target)
{
    if (!m_cmd)
        return;
    m_cmd->setInPath(source);
    m_cmd->setOutPath(target);
}

QString QVConsoleSession::swappedPathText(const QString &text)
{
    // Removes only one trailing slash: "out/" gives "out" and "out//" gives "out/".
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}

QString QVConsoleSession::commandLine() const
{
    if (!m_cmd)
        return QString();
    return m_cmd->execCommandWithTool(QVWraskUtils::toolCommandWithToolName(m_cmd->toolName()));
}

QString QVConsoleSession::echoedCommandLine() const
{
    if (!m_cmd)
        return QString();
    // Only the launch prefix and the template's own words carry tool paths.
    const QString folder = QVWraskUtils::resourceFolder();
    // Removes every occurrence of the folder; null text stays null, so it still prints as
    // "(null)".
    const auto withoutFolder = [&folder](QString text) {
        return folder.isEmpty() || text.isNull() ? text : text.remove(folder);
    };
    // A copy, so that the live template keeps the full paths the run uses.
    QVCommand shown = *m_cmd;
    shown.setInParam(withoutFolder(m_cmd->inParam()));
    shown.setOutParam(withoutFolder(m_cmd->outParam()));
    return shown.execCommandWithTool(withoutFolder(QVWraskUtils::toolCommandWithToolName(m_cmd->toolName())));
}

QString QVConsoleSession::runRefusal() const
{
    if (!m_cmd || !m_func)
        return QString();
    // Missing tool files are reported before path checks, and the first refusal found is the only
    // one returned.
    const QStringList missing = QVWraskUtils::missingToolFiles(m_func->funcName());
    if (!missing.isEmpty()) {
        const QString folder = QVWraskUtils::resourceFolder();
        // When the resource folder itself is absent, one message covers every file and the
        // per-file notes are left out.
        if (!QFileInfo(folder).isDir())
            return QStringLiteral("Not started: %1 %2 missing: the resource folder %3 does not exist.")
                .arg(listed(missing), missing.size() > 1 ? u"are" : u"is", folder);
        QString refusal = QStringLiteral("Not started: %1 %2 missing from the resource folder %3.")
                              .arg(listed(missing), missing.size() > 1 ? u"are" : u"is", folder);
        for (const QString &file : missing) {
            if (const QString note = QVWraskUtils::missingFileNote(file); !note.isNull())
                refusal += QLatin1Char(' ') + note;
        }
        return refusal;
    }
    const auto changed = [](const QString &what, const QString &path) {
        return QStringLiteral("Not started: the %1 path %2 names no file: its name is not valid UTF-8 and "
                              "U+FFFD stands in place of the bytes; rename the file and choose it again.")
            .arg(what, path);
    };
    // The source must exist as named; of the target only its folders must.
    if (nameWasChanged(m_cmd->inPath(), true))
        return changed(QStringLiteral("source"), m_cmd->inPath());
    if (nameWasChanged(m_cmd->outPath(), false))
        return changed(QStringLiteral("target"), m_cmd->outPath());
    return QString();
}

quint64 QVConsoleSession::startRun(QString *refusal) const
{
    const QString commandLine = this->commandLine();
    // A null command line means there is no template; the result is 0 and refusal is left
    // untouched.
    if (commandLine.isNull())
        return 0;
    if (const QString reason = runRefusal(); !reason.isNull()) {
        if (refusal)
            *refusal = reason;
        return 0;
    }
    QVRunEnvironment environment = QVToolEnvironment::forTool(m_cmd->toolName());
    const QString function = m_func ? m_func->funcName() : QString();
    // The decode plan applies only to func1, and it adds the code-only variable to the tool's
    // environment when it says so.
    if (function == u"func1" && QVDecodePlan::forApk(m_cmd->inPath(), QVAppConfig::isCodeOnlyDecode()).codeOnly())
        environment.variables.append({QVDecodePlan::variable(), QVDecodePlan::codeOnlyValue()});
    PendingRun pending{function, m_cmd->inPath(), m_cmd->outPath(), false};
    if (rewritesApk(function))
        pending.sourceVerified = verifies(pending.source);
    const quint64 runId = QVTaskUtils::runFramed(commandLine, QVWraskUtils::logFrame(), echoedCommandLine(),
                                                 preRunNote(), nullptr, &environment);
    // Id 0 means the run did not start, so nothing is recorded.
    if (runId)
        s_pending.insert(runId, pending);
    return runId;
}

QString QVConsoleSession::finishRun(quint64 runId, int exitStatus, bool stopped)
{
    // take removes the entry, so an unknown id or a second finish for the same id gives an empty
    // function and a null result.
    const PendingRun run = s_pending.take(runId);
    if (run.function.isEmpty())
        return QString();
    // A stopped or failed decode has its staging removed.
    if (run.function == u"func1" && (stopped || exitStatus != 0))
        QVDecodePlan::removeStaging(run.target);
    // No note when the source did not pass verification, the run failed or stopped, or the target
    // is not a regular file.
    if (!run.sourceVerified || stopped || exitStatus != 0 || !QFileInfo(run.target).isFile())
        return QString();
    QString why;
    if (verifies(run.target, &why))
        return QString();
    // Says "no signature" when the verifier gave no error text.
    return QCoreApplication::translate("QVConsoleSession",
                                       "APK Desk: the output %1 does not verify, although its input %2 did (%3). "
                                       "Android will not install it.\n")
        .arg(QDir::toNativeSeparators(run.target), QDir::toNativeSeparators(run.source),
             why.isEmpty() ? QStringLiteral("no signature") : why);
}

QString QVConsoleSession::preRunNote() const
{
    if (!m_cmd)
        return QString();
    // Decode gets its plan's note and build the framework note; other functions get none.
    if (m_func && m_func->funcName() == u"func1")
        return QVDecodePlan::forApk(m_cmd->inPath(), QVAppConfig::isCodeOnlyDecode()).note();
    if (m_func && m_func->funcName() == u"func2")
        return QVApktoolFramework::buildNote();
    return QString();
}

QString QVConsoleSession::zipalignRefusal(const QString &apk)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("QVConsoleSession", text); };
    // zipalign keeps no APK Signing Block: even an APK it need not move loses its v2/v3
    // signature, and then does not verify.
    if (storedAligned(apk))
        return tr("This APK carries a v2 (or later) signature and is already aligned: there is nothing to align, "
                  "and zipalign would drop that signature, so the APK would no longer install. Use it as it is "
                  "(Finish APK aligns an unsigned APK before it signs it).");
    return tr("This APK carries a v2 (or later) signature: aligning moves the entries it covers, so the aligned "
              "APK would not verify and Android 7 and later would refuse it. Use \"Finish APK\" on the unsigned "
              "APK instead: it aligns first, then signs and verifies.");
}

bool QVConsoleSession::needsTarget() const
{
    // A missing output type, an empty list, or a list holding one empty string all mean no target
    // is needed.
    if (!m_func || !m_func->funcOutType())
        return false;
    const QStringList out = *m_func->funcOutType();
    return !out.isEmpty() && !(out.size() == 1 && out.constFirst().isEmpty());
}

QStringList QVConsoleSession::runBlockers() const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("QVConsoleSession", text); };
    if (!m_func || !m_cmd)
        return {tr("Choose a function.")};
    QStringList blockers;
    const QString source = m_cmd->inPath();
    // The "{in}" placeholder counts as unset.
    if (source.trimmed().isEmpty() || source == u"{in}") {
        blockers << tr("Choose a source file or folder.");
    } else if (!QFileInfo::exists(source)) {
        blockers << tr("The source does not exist: %1").arg(source);
    } else if (!QVFileUtils::isPath(source, m_func->funcInType())) {
        QStringList kinds;
        // The type "/" stands for a folder; others get a dot, so {"apk", "/"} reads ".apk or a
        // folder".
        for (const QString &type : m_func->funcInType().value_or(QStringList()))
            kinds << (type == u"/" ? tr("a folder") : QStringLiteral(".") + type);
        blockers << tr("The source does not fit this function, which takes %1.")
                        .arg(kinds.join(tr(" or ")));
    } else if (m_cmd->toolName() == u"zipalign"
               && QVApkArchive::probe(source) == QVApkArchive::Kind::ZipWithSigningBlock) {
        blockers << zipalignRefusal(source);
    }
    const QString target = m_cmd->outPath();
    // A needed but unset target is reported alone, without the overwrite check.
    if (needsTarget() && (target.trimmed().isEmpty() || target == u"{out}"))
        blockers << tr("Give a target path.");
    else if (const QString loss = QVOutputFile::overwritesInput(target, {source}); !loss.isNull())
        blockers << loss;
    // Unlike runRefusal, every problem is gathered into one list instead of stopping at the first.
    const QStringList missing = QVWraskUtils::missingToolFiles(m_func->funcName());
    if (!missing.isEmpty()) {
        blockers << tr("Missing from the resource folder %1: %2")
                        .arg(QVWraskUtils::resourceFolder(), missing.join(QStringLiteral(", ")));
        for (const QString &file : missing) {
            if (const QString note = QVWraskUtils::missingFileNote(file); !note.isNull())
                blockers << note;
        }
    }
    return blockers;
}

QString QVConsoleSession::targetLoss() const
{
    const QString target = m_cmd ? m_cmd->outPath() : QString();
    // No warning when no target is needed or none is given yet.
    if (!needsTarget() || target.trimmed().isEmpty() || target == u"{out}")
        return QString();
    // cleanPath lets "out/" and "out/x/.." name the same entry before the existence check.
    const QFileInfo info(QDir::cleanPath(target));
    if (!info.exists())
        return QString();
    const auto tr = [](const char *text) { return QCoreApplication::translate("QVConsoleSession", text); };
    const QString where = QDir::toNativeSeparators(info.absoluteFilePath());
    // An existing file is described by its size and last change, in the locale's formats.
    if (!info.isDir())
        return tr("%1 already exists (%2, changed %3). Running the tool overwrites it.")
            .arg(where, QLocale().formattedDataSize(info.size()),
                 QLocale().toString(info.lastModified(), QLocale::ShortFormat));
    // Decoding is the one function whose run deletes an existing folder.
    if (m_func && m_func->funcName() == u"func1")
        return tr("%1 already exists. Decoding again deletes it and writes a fresh project: every "
                  "file edited or added in it is lost.")
            .arg(where);
    return tr("%1 already exists. Files in it that the tool writes again are overwritten.").arg(where);
}
