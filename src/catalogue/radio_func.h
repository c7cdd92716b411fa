#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QVCommand;

// An ordered list of file types: extensions without the dot, "/" for a folder, and in an
// output list the empty text for a function that writes no file. May be absent.
using QVTypeList = std::optional<QStringList>;

// One function the system offers: identity, accepted sources, output kind and template.
class QVRadioFunc
{
public:
    QVRadioFunc();
    QVRadioFunc(qint64 funcID, const QString &funcName);
    QVRadioFunc(qint64 funcID, const QString &funcName, const QVTypeList &funcInType,
                const QVTypeList &funcOutType, std::shared_ptr<QVCommand> funcCmd);

    static std::shared_ptr<QVRadioFunc> radioFuncFactory(qint64 funcID, const QString &funcName);

    void setFuncInType(const QVTypeList &funcInType, const QVTypeList &funcOutType,
                       std::shared_ptr<QVCommand> funcCmd);

    qint64 funcID() const { return m_funcID; }
    void setFuncID(qint64 v) { m_funcID = v; }
    QString funcName() const { return m_funcName; }
    void setFuncName(const QString &v) { m_funcName = v; }
    QVTypeList funcInType() const { return m_funcInType; }
    void setFuncInType(const QVTypeList &v) { m_funcInType = v; }
    QVTypeList funcOutType() const { return m_funcOutType; }
    void setFuncOutType(const QVTypeList &v) { m_funcOutType = v; }
    std::shared_ptr<QVCommand> funcCmd() const { return m_funcCmd; }
    void setFuncCmd(std::shared_ptr<QVCommand> v) { m_funcCmd = std::move(v); }

    QString description() const;

private:
    qint64 m_funcID = 0;
    QString m_funcName;
    QVTypeList m_funcInType;
    QVTypeList m_funcOutType;
    std::shared_ptr<QVCommand> m_funcCmd;
};
