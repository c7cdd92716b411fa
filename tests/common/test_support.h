#pragma once

#include "catalogue/wrask_utils.h"
#include "inspector/inspector_scan.h"
#include "process/pool_task.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

// Small helpers shared by the tests: where things are, and running /bin/sh for real.
namespace TestSupport {

inline QString resourcesDir() { return QStringLiteral(APKDESK_RESOURCES_DIR); }
inline QString fixturesDir() { return QStringLiteral(APKDESK_FIXTURES_DIR); }
inline QString fixture(const QString &name) { return fixturesDir() + QLatin1Char('/') + name; }
inline QString binDir() { return QStringLiteral(APKDESK_BIN_DIR); }

// Built for the thread sanitizer: its runtime maps terabytes of shadow memory and makes
// every stack frame larger, so runs under tight resource limits cannot be measured there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A test's work on a thread of its own, waited for with a limit. Its end is read from a
// flag set after the work: an order the thread sanitizer sees, where QThread::wait inside
// Qt is not.
class TestThread
{
public:
    template <typename Fn>
    explicit TestThread(Fn fn)
        : m_thread(QThread::create([this, fn] {
              fn();
              m_returned = true;
          }))
    {
        m_thread->start();
    }
    // True once the work has returned.
    bool wait(unsigned long ms = ULONG_MAX) { return m_thread->wait(ms) && m_returned; }

private:
    std::atomic_bool m_returned = false;
    std::unique_ptr<QThread> m_thread;
};

// Windows of earlier tests leave device and scan queries on the pools, reading the tool
// paths that a new start-up set-up rewrites: they end first.
inline void finishBackgroundWork()
{
    QVPoolTask::waitForDone(QThreadPool::globalInstance());
    QVPoolTask::waitForDone(QVInspectorScan::threadPool());
}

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

// Adds members with the given bytes to a zip archive (made when missing) with the host's
// zip, taking names literally. The files are written under workDir first.
inline bool zipMembers(const QString &archive, const QList<QPair<QString, QByteArray>> &members,
                       const QString &workDir)
{
    // "./" keeps a name such as "-x" from being read as an option.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-nw"), archive};
    for (const auto &[name, bytes] : members) {
        const QString path = workDir + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        args << QStringLiteral("./") + name;
    }
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral("zip"), args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A copy of the hello fixture whose hdpi icon (the one shown first) is a PNG that inflates
// to 20 MiB, past what an icon may have; null when it cannot be made.
inline QString zipBombApk(const QString &dir)
{
    const QString apk = dir + QStringLiteral("/bomb.apk");
    const QString member = QStringLiteral("res/mipmap-hdpi-v4/ic_launcher.png");
    const QByteArray huge = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray((20 << 20) - 8, '\0');
    const QString work = dir + QStringLiteral("/bomb");
    const bool made = QFile::copy(fixture(QStringLiteral("hello.apk")), apk) && zipMembers(apk, {{member, huge}}, work);
    QDir(work).removeRecursively();
    return made ? apk : QString();
}

// Fills a folder with empty files under the tool names, so lookups find them.
inline void fakeResourceFolder(const QString &dir, const QStringList &skip = {})
{
    for (int i = 0; i < kQVToolCount; ++i) {
        const QString f = QVWraskUtils::toolFileName(QVTool(i));
        if (skip.contains(f))
            continue;
        QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + f).path());
        QFile file(dir + QLatin1Char('/') + f);
        file.open(QIODevice::WriteOnly);
    }
}

// A stand-in for a tool that never ends: it starts a child that would hold its output open,
// writes the child's process id to PATH.child, then its own to PATH.pid, and waits.
inline QString hangingTool(const QString &dir, const QString &name)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write("#!/bin/sh\nsleep 600 &\necho $! > '" + path.toUtf8() + ".child'\necho $$ > '" + path.toUtf8()
                 + ".pid'\nexec sleep 600\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    return path;
}

// The process id a file holds; 0 when there is none yet.
inline qint64 pidIn(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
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
