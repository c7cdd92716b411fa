#include "catalogue/console_session.h"

#include "catalogue/command.h"
#include "catalogue/file_utils.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"

#include <QCoreApplication>
#include <QFileInfo>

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

QString QVConsoleSession::echoedCommandLine(const QString &commandLine)
{
    QString echoed = commandLine;
    const QString folder = QVWraskUtils::resourceFolder();
    if (!folder.isEmpty())
        echoed.remove(folder);
    return echoed;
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
    const QStringList missing = QVWraskUtils::missingToolFiles(m_func->funcName());
    if (!missing.isEmpty())
        blockers << tr("Missing from the resource folder %1: %2")
                        .arg(QVWraskUtils::resourceFolder(), missing.join(QStringLiteral(", ")));
    return blockers;
}
