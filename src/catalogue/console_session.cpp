#include "catalogue/console_session.h"

#include "catalogue/output_file.h"

#include "catalogue/apktool_framework.h"
#include "catalogue/command.h"
#include "catalogue/file_utils.h"
#include "catalogue/radio_func.h"
#include "catalogue/signing_key.h"
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "process/task_utils.h"

#include <QFileInfo>

namespace {

// A name that was not valid UTF-8 reaches us with U+FFFD in place of its bytes, and no file
// has the changed name. A real U+FFFD in a name is kept: that file exists. Of a target only
// the folders must exist; its own name is new.
bool nameWasChanged(const QString &path, bool mustExist)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    QString checked = path;
    while (checked.size() > 1 && checked.endsWith(u'/'))
        checked.chop(1);
    if (!mustExist) {
        checked.truncate(checked.lastIndexOf(u'/') + 1);
        if (!checked.contains(QChar::ReplacementCharacter))
            return false;
    }
    return !QFileInfo::exists(checked);
}

QString listed(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.constLast();
}

} // namespace

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

bool QVConsoleSession::switchFunction(const QString &key)
{
    auto func = QVWraskUtils::radioFuncWithKey(key);
    m_func = func;
    if (!func)
        return false;
    m_cmd = func->funcCmd();
    return true;
}

void QVConsoleSession::switchApktool(const QString &toolName)
{
    for (const char *key : {"func1", "func2"}) {
        if (const auto func = QVWraskUtils::radioFuncWithKey(QLatin1StringView(key)); func && func->funcCmd())
            func->funcCmd()->setToolName(toolName);
    }
}

QStringList QVConsoleSession::apktools()
{
    return {QStringLiteral("apktool"), QStringLiteral("shakaapktool")};
}

QString QVConsoleSession::setSourcePath(const QString &source)
{
    if (!m_cmd)
        return QStringLiteral("");
    m_cmd->setInPath(source);
    QString target = QStringLiteral("");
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
    const auto withoutFolder = [&folder](QString text) {
        return folder.isEmpty() || text.isNull() ? text : text.remove(folder);
    };
    QVCommand shown = *m_cmd;
    shown.setInParam(withoutFolder(m_cmd->inParam()));
    shown.setOutParam(withoutFolder(m_cmd->outParam()));
    return shown.execCommandWithTool(withoutFolder(QVWraskUtils::toolCommandWithToolName(m_cmd->toolName())));
}

QString QVConsoleSession::runRefusal() const
{
    if (!m_cmd || !m_func)
        return QString();
    const QStringList missing = QVWraskUtils::missingToolFiles(m_func->funcName());
    if (!missing.isEmpty()) {
        const QString folder = QVWraskUtils::resourceFolder();
        if (!QFileInfo(folder).isDir())
            return QStringLiteral("Not started: %1 %2 missing: the resource folder %3 does not exist.")
                .arg(listed(missing), missing.size() > 1 ? u"are" : u"is", folder);
        return QStringLiteral("Not started: %1 %2 missing from the resource folder %3.")
            .arg(listed(missing), missing.size() > 1 ? u"are" : u"is", folder);
    }
    const auto changed = [](const QString &what, const QString &path) {
        return QStringLiteral("Not started: the %1 path %2 names no file: its name is not valid UTF-8 and "
                              "U+FFFD stands in place of the bytes; rename the file and choose it again.")
            .arg(what, path);
    };
    if (nameWasChanged(m_cmd->inPath(), true))
        return changed(QStringLiteral("source"), m_cmd->inPath());
    if (nameWasChanged(m_cmd->outPath(), false))
        return changed(QStringLiteral("target"), m_cmd->outPath());
    return QString();
}

quint64 QVConsoleSession::startRun(QString *refusal) const
{
    const QString commandLine = this->commandLine();
    if (commandLine.isNull())
        return 0;
    if (const QString reason = runRefusal(); !reason.isNull()) {
        if (refusal)
            *refusal = reason;
        return 0;
    }
    const QVRunEnvironment environment = QVToolEnvironment::forTool(m_cmd->toolName());
    return QVTaskUtils::runFramed(commandLine, QVWraskUtils::logFrame(), echoedCommandLine(), preRunNote(), nullptr,
                                  &environment);
}

QString QVConsoleSession::preRunNote() const
{
    if (!m_cmd)
        return QString();
    if (m_cmd->toolName() == u"zipalign")
        return QVApkArchive::zipalignNote(m_cmd->inPath());
    if (m_func && m_func->funcName() == u"func2")
        return QVApktoolFramework::buildNote();
    return QString();
}

bool QVConsoleSession::needsTarget() const
{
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
    if (source.trimmed().isEmpty() || source == u"{in}") {
        blockers << tr("Choose a source file or folder.");
    } else if (!QFileInfo::exists(source)) {
        blockers << tr("The source does not exist: %1").arg(source);
    } else if (!QVFileUtils::isPath(source, m_func->funcInType())) {
        QStringList kinds;
        for (const QString &type : m_func->funcInType().value_or(QStringList()))
            kinds << (type == u"/" ? tr("a folder") : QStringLiteral(".") + type);
        blockers << tr("The source does not fit this function, which takes %1.")
                        .arg(kinds.join(tr(" or ")));
    }
    const QString target = m_cmd->outPath();
    if (needsTarget() && (target.trimmed().isEmpty() || target == u"{out}"))
        blockers << tr("Give a target path.");
    else if (const QString loss = QVOutputFile::overwritesInput(target, {source}); !loss.isNull())
        blockers << loss;
    const QStringList missing = QVWraskUtils::missingToolFiles(m_func->funcName());
    if (!missing.isEmpty())
        blockers << tr("Missing from the resource folder %1: %2")
                        .arg(QVWraskUtils::resourceFolder(), missing.join(QStringLiteral(", ")));
    return blockers;
}

QString QVConsoleSession::targetLoss() const
{
    const QString target = m_cmd ? m_cmd->outPath() : QString();
    if (!needsTarget() || target.trimmed().isEmpty() || target == u"{out}")
        return QString();
    const QFileInfo info(QDir::cleanPath(target));
    if (!info.exists())
        return QString();
    const auto tr = [](const char *text) { return QCoreApplication::translate("QVConsoleSession", text); };
    const QString where = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!info.isDir())
        return tr("%1 already exists (%2, changed %3). Running the tool overwrites it.")
            .arg(where, QLocale().formattedDataSize(info.size()),
                 QLocale().toString(info.lastModified(), QLocale::ShortFormat));
    if (m_func && m_func->funcName() == u"func1")
        return tr("%1 already exists. Decoding again deletes it and writes a fresh project: every "
                  "file edited or added in it is lost.")
            .arg(where);
    return tr("%1 already exists. Files in it that the tool writes again are overwritten.").arg(where);
}
