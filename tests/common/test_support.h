#pragma once

#include "shell/app_settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Small helpers shared by the tests: where things are, and running /bin/sh for real.
namespace TestSupport {

inline QString resourcesDir() { return QStringLiteral(APKDESK_RESOURCES_DIR); }
inline QString fixturesDir() { return QStringLiteral(APKDESK_FIXTURES_DIR); }
inline QString fixture(const QString &name) { return fixturesDir() + QLatin1Char('/') + name; }
inline QString binDir() { return QStringLiteral(APKDESK_BIN_DIR); }

struct ShellResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a command line through /bin/sh -c, as the console's runner does.
inline ShellResult sh(const QString &commandLine, int timeoutMs = 300000)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    p.waitForFinished(timeoutMs);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Fills a folder with empty files under the thirteen tool names, so lookups find them.
inline void fakeResourceFolder(const QString &dir, const QStringList &skip = {})
{
    QDir().mkpath(dir + QStringLiteral("/dex2jar"));
    const QStringList files{
        QStringLiteral("shakaapktool.jar"), QStringLiteral("apktool.jar"), QStringLiteral("signapk.jar"),
        QStringLiteral("testkey.pk8"), QStringLiteral("testkey.x509.pem"), QStringLiteral("zipalign"),
        QStringLiteral("aapt"), QStringLiteral("dex2jar/d2j-dex2jar.sh"), QStringLiteral("class2smali.sh"),
        QStringLiteral("jd-gui.jar"), QStringLiteral("dx.jar"), QStringLiteral("axmlprinter2.jar"),
        QStringLiteral("permission.cfg")};
    for (const QString &f : files) {
        if (skip.contains(f))
            continue;
        QFile file(dir + QLatin1Char('/') + f);
        file.open(QIODevice::WriteOnly);
    }
}

// Points the application's settings at a fresh file of the test's own: no test reads or
// writes the user's real settings, nor what an earlier test left behind.
inline QString useFreshSettings()
{
    static QTemporaryDir dir;
    static int count = 0;
    const QString file = dir.filePath(QStringLiteral("settings-%1.ini").arg(++count));
    QVAppSettings::setFileForTesting(file);
    return file;
}

// Gone, or a zombie waiting for a parent that does not reap.
inline bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' || line.at(close + 2) == 'X';
}

} // namespace TestSupport
