#include "catalogue/console_session.h"

#include "catalogue/command.h"
#include "catalogue/file_utils.h"
#include "catalogue/radio_func.h"
#include "catalogue/signing_key.h"
#include "catalogue/wrask_utils.h"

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

QString QVConsoleSession::preRunNote() const
{
    if (!m_cmd || m_cmd->toolName() != u"zipalign")
        return QString();
    return QVApkArchive::zipalignNote(m_cmd->inPath());
}
