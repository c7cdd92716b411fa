#pragma once

#include <QString>

// How one function starts one external tool: the tool, the words around the two
// paths, the paths themselves and the tag from which the output's name is made.
// Templates are owned by the function table and changed in place by their users.
class QVCommand
{
public:
    QVCommand(const QString &toolName, const QString &inParam, const QString &inPath,
              const QString &outParam, const QString &outPath, const QString &outTag);

    QString toolName() const { return m_toolName; }
    void setToolName(const QString &v) { m_toolName = v; }
    QString inParam() const { return m_inParam; }
    void setInParam(const QString &v) { m_inParam = v; }
    QString inPath() const { return m_inPath; }
    void setInPath(const QString &v) { m_inPath = v; }
    QString outParam() const { return m_outParam; }
    void setOutParam(const QString &v) { m_outParam = v; }
    QString outPath() const { return m_outPath; }
    void setOutPath(const QString &v) { m_outPath = v; }
    QString outTag() const { return m_outTag; }
    void setOutTag(const QString &v) { m_outTag = v; }

    // The complete command line for /bin/sh -c: prefix, inParam, inPath, outParam,
    // outPath joined by single spaces; empty parts keep their spaces.
    QString execCommandWithTool(const QString &launchPrefix) const;

    QString description() const;

private:
    QString m_toolName;
    QString m_inParam;
    QString m_inPath;
    QString m_outParam;
    QString m_outPath;
    QString m_outTag;
};
