/*
 * Builds a template's shell command line and a debug description from its six fields; a null field
 * prints as "(null)" in both.
 */
#include "catalogue/command.h"

#include "text/shell_word.h"
#include "text/unzip_command.h"

namespace {
// Example: a null QString gives "(null)", while an empty but non-null one stays empty.
QString orNull(const QString &s)
{
    return s.isNull() ? QStringLiteral("(null)") : s;
}
} // namespace

QVCommand::QVCommand(const QString &toolName, const QString &inParam, const QString &inPath,
                     const QString &outParam, const QString &outPath, const QString &outTag)
    : m_toolName(toolName), m_inParam(inParam), m_inPath(inPath), m_outParam(outParam),
      m_outPath(outPath), m_outTag(outTag)
{
}

QString QVCommand::execCommandWithTool(const QString &launchPrefix) const
{
    const QChar sp = QLatin1Char(' ');
    // unzip would read its archive's name as a pattern or an option.
    const QString inPath = m_toolName == u"unzip" ? QVUnzipCommand::archive(m_inPath) : m_inPath;
    // Only the two paths are quoted; the prefix and the two params go in unquoted, so each may
    // carry several shell words.
    return orNull(launchPrefix) + sp + orNull(m_inParam) + sp + QVShellWord::quote(inPath) + sp
        + orNull(m_outParam) + sp + QVShellWord::quote(m_outPath);
}

QString QVCommand::description() const
{
    return QStringLiteral("<QVCommand toolName=%1 inParam=%2 inPath=%3 outParam=%4 outPath=%5 outTag=%6>")
        .arg(orNull(m_toolName), orNull(m_inParam), orNull(m_inPath), orNull(m_outParam),
             orNull(m_outPath), orNull(m_outTag));
}
