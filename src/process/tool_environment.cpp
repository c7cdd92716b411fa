/*
 * Keeps process-wide overrides for the tools' environment under one mutex. entries walks environ,
 * skips each entry whose name an override holds, then appends the overrides in name order, so an
 * override replaces the inherited value.
 */
#include "process/tool_environment.h"

#include <QMutex>
#include <QMutexLocker>

#include <map>

extern char **environ;

namespace {
QMutex s_mutex;
std::map<QByteArray, QByteArray> s_vars;
}

void QVToolEnvironment::set(const QByteArray &name, const QByteArray &value)
{
    QMutexLocker lock(&s_mutex);
    if (value.isNull())
        s_vars.erase(name);
    else
        s_vars[name] = value;
}

QByteArray QVToolEnvironment::value(const QByteArray &name)
{
    QMutexLocker lock(&s_mutex);
    const auto it = s_vars.find(name);
    return it == s_vars.end() ? QByteArray() : it->second;
}

QByteArrayList QVToolEnvironment::entries()
{
    QMutexLocker lock(&s_mutex);
    QByteArrayList out;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        // An entry with no '=' or one that starts with '=' has no name to match, so it is kept as
        // it is.
        if (eq > 0 && s_vars.count(entry.left(eq)))
            continue;
        out.append(entry);
    }
    for (const auto &[name, value] : s_vars)
        out.append(name + '=' + value);
    return out;
}
