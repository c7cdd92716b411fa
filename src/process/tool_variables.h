#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Variables that choices of ours set for every tool a run starts (which aapt builds
// resources, …), without changing a command line. Set on any thread; each start takes a
// snapshot. A run's own additions (QVRunEnvironment) come after these.
class QVToolVariables
{
public:
    // Sets name=value for the tools started from now on; a null value removes ours again.
    static void set(const QByteArray &name, const QByteArray &value);
    static QByteArray value(const QByteArray &name);
    static QList<QPair<QByteArray, QByteArray>> snapshot();
};
