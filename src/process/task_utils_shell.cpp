/*
 * Holds the shell path that runs start with, guarded by one mutex so reading and replacing it may
 * happen on different threads.
 */
#include "process/task_utils_shell.h"

#include "process/task_utils.h"

#include <QMutex>

namespace {
QMutex s_mutex;
QString s_shell = QStringLiteral("/bin/sh");
} // namespace

namespace TaskUtilsShell {

QString shell()
{
    QMutexLocker lock(&s_mutex);
    return s_shell;
}

void setShell(const QString &path)
{
    QMutexLocker lock(&s_mutex);
    s_shell = path;
}

} // namespace TaskUtilsShell

void QVTaskUtils::setShellForTesting(const QString &shellPath)
{
    TaskUtilsShell::setShell(shellPath);
}
