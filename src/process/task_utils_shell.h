#pragma once

#include <QString>

// The shell runs start with; only tests change it.
namespace TaskUtilsShell {
QString shell();
void setShell(const QString &path);
} // namespace TaskUtilsShell
