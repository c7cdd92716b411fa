#pragma once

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

// Fills a folder with empty files under the tool names, so lookups find them.
inline void fakeResourceFolder(const QString &dir, const QStringList &skip = {})
{
    QDir().mkpath(dir + QStringLiteral("/dex2jar"));
    const QStringList files{
        QStringLiteral("shakaapktool.jar"), QStringLiteral("apktool.jar"), QStringLiteral("signapk.jar"),
        QStringLiteral("testkey.pk8"), QStringLiteral("testkey.x509.pem"), QStringLiteral("zipalign"),
        QStringLiteral("aapt"), QStringLiteral("dex2jar/d2j-dex2jar.sh"), QStringLiteral("class2smali.sh"),
        QStringLiteral("jd-gui.jar"), QStringLiteral("dx.jar"), QStringLiteral("axmlprinter2.jar"),
        QStringLiteral("permission.cfg"), QStringLiteral("apksigner")};
    for (const QString &f : files) {
        if (skip.contains(f))
            continue;
        QFile file(dir + QLatin1Char('/') + f);
        file.open(QIODevice::WriteOnly);
    }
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
