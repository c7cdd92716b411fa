#pragma once

#include <QByteArray>
#include <QByteArrayList>

// What every tool a run starts finds in its environment beyond APK Desk's own: variables
// that choices of ours set for the tools (which aapt builds resources, …), without changing
// a command line. Set on any thread; each start takes a snapshot.
class QVToolEnvironment
{
public:
    // Sets name=value for the tools started from now on; a null value removes ours again.
    static void set(const QByteArray &name, const QByteArray &value);
    static QByteArray value(const QByteArray &name);
    // APK Desk's environment with our variables in place of any of the same name, as
    // "NAME=value" entries.
    static QByteArrayList entries();
};
