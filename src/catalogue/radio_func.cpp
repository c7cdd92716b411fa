/*
 * Builds and describes QVRadioFunc records, each holding an id, a name, optional lists of input
 * and output file types, and a shared command. The default constructor and radioFuncFactory() give
 * the same defaults: an "apk" input, a folder "/" output and no command. The two-argument
 * constructor leaves both type lists absent. description() renders every field into one bracketed
 * text.
 */
#include "catalogue/radio_func.h"

#include "catalogue/command.h"

namespace {
// An absent list reads "(null)", an empty one "()", and a list of apk and zip reads ("apk",
// "zip").
QString listText(const QVTypeList &list)
{
    if (!list)
        return QStringLiteral("(null)");
    QStringList quoted;
    for (const QString &t : *list)
        quoted << QLatin1Char('"') + t + QLatin1Char('"');
    return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
}
} // namespace

QVRadioFunc::QVRadioFunc()
    : QVRadioFunc(0, QStringLiteral("func0"), QStringList{QStringLiteral("apk")},
                  QStringList{QStringLiteral("/")}, nullptr)
{
}

QVRadioFunc::QVRadioFunc(qint64 funcID, const QString &funcName)
    : m_funcID(funcID), m_funcName(funcName)
{
}

QVRadioFunc::QVRadioFunc(qint64 funcID, const QString &funcName, const QVTypeList &funcInType,
                         const QVTypeList &funcOutType, std::shared_ptr<QVCommand> funcCmd)
    : m_funcID(funcID), m_funcName(funcName), m_funcInType(funcInType),
      m_funcOutType(funcOutType), m_funcCmd(std::move(funcCmd))
{
}

std::shared_ptr<QVRadioFunc> QVRadioFunc::radioFuncFactory(qint64 funcID, const QString &funcName)
{
    return std::make_shared<QVRadioFunc>(funcID, funcName, QStringList{QStringLiteral("apk")},
                                         QStringList{QStringLiteral("/")}, nullptr);
}

// Sets both lists and the command together, replacing the command even when the new one is null.
void QVRadioFunc::setFuncInType(const QVTypeList &funcInType, const QVTypeList &funcOutType,
                                std::shared_ptr<QVCommand> funcCmd)
{
    m_funcInType = funcInType;
    m_funcOutType = funcOutType;
    m_funcCmd = std::move(funcCmd);
}

QString QVRadioFunc::description() const
{
    // The fields go into bracketed slots joined by '+', in the order id, name, command, input
    // list, output list; a missing command shows as "(null)".
    const QString cmd = m_funcCmd ? m_funcCmd->description() : QStringLiteral("(null)");
    return QStringLiteral("[%1]+[%2]+[%3]+[%4]+[%5]]")
        .arg(QString::number(m_funcID), m_funcName, cmd, listText(m_funcInType),
             listText(m_funcOutType));
}
