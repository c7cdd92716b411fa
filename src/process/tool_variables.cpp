/*
 * Keeps a mutex-guarded map of variables for every started tool; snapshot copies it as name/value
 * pairs in name order, so a start sees one consistent set even while another thread calls set. A
 * null value erases the name, but an empty one is stored.
 */
#include "process/tool_variables.h"

#include <QMutex>
#include <QMutexLocker>

#include <map>

namespace {
QMutex s_mutex;
std::map<QByteArray, QByteArray> s_vars;
}

void QVToolVariables::set(const QByteArray &name, const QByteArray &value)
{
    QMutexLocker lock(&s_mutex);
    if (value.isNull())
        s_vars.erase(name);
    else
        s_vars[name] = value;
}

QByteArray QVToolVariables::value(const QByteArray &name)
{
    QMutexLocker lock(&s_mutex);
    const auto it = s_vars.find(name);
    return it == s_vars.end() ? QByteArray() : it->second;
}

QList<QPair<QByteArray, QByteArray>> QVToolVariables::snapshot()
{
    QMutexLocker lock(&s_mutex);
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto &[name, value] : s_vars)
        out.append({name, value});
    return out;
}
