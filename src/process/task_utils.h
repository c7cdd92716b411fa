#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "process/secret.h"

#include <memory>

class QVLogArea;
struct QVRunEnvironment;

// Signals about streamed runs, for status lines; the log itself only shows what the
// runs and the console write. Lives on the main thread; emitted there, queued in the
// order of each run's life: taskStarted, then exactly one taskFinished. A run's end
// marker is already in the log area when its taskFinished arrives.
class QVTaskEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void taskStarted(quint64 runId, const QString &commandLine);
    // exitStatus: the shell's exit code, 128 + signal number when a signal ended it,
    // 127 when the shell could not be started.
    void taskFinished(quint64 runId, int exitStatus, bool stopped);
};

// Runs shell command lines streamed into the log, each a QVProcessRun of its own. Main
// thread only, but for stopTask and the log sink.
class QVTaskUtils
{
public:
    // Starts /bin/sh -c commandLine on a thread of its own, in a session of its own and
    // with /dev/null as standard input, and returns at once. Every chunk of stdout and
    // stderr goes to the log sink as it arrives, tagged with the run, each stream decoded
    // incrementally as UTF-8. Once the shell has exited and both pipes are drained, the caller's end marker
    // follows. A process the command left behind that keeps a pipe open does not hold the
    // run: after the shell's exit the run reads on until both pipes end, until they have
    // been quiet for 250 ms, or for 2 s at most. A shell that cannot start gives one line
    // saying so, then the end marker. Every run ends exactly once with its own end marker.
    static quint64 runTaskWithScript(const QString &commandLine, const QString &endMarker);

    // How the log frames a run; the markers are the caller's.
    struct LogFrame
    {
        QString startMarker;
        QString endMarker;
    };
    // The one way a framed run starts (the console, `apkdesk-cli run`, every step of a tool
    // chain): the start marker, the command line as the log shows it, the start marker
    // again and the note (a null note writes nothing) go to the log sink, then the run
    // begins as runTaskWithScript, with input when given (the shell's standard input in
    // place of /dev/null, for passwords, which must never be on a command line; the run
    // lets go of it once the shell has it, at most 64 KiB), and with the environment's
    // variables set and its hidden lines left out of standard error when one is given.
    static quint64 runFramed(const QString &commandLine, const LogFrame &frame, const QString &shown,
                             const QString &note = QString(),
                             const std::shared_ptr<const QVSecret> &input = nullptr,
                             const QVRunEnvironment *environment = nullptr);
    // Ends the run's shell and every process it started (its process group): SIGTERM,
    // then SIGKILL after a one-second grace. The run still ends with its end marker. Any
    // thread; unknown or ended runs are ignored.
    static void stopTask(quint64 runId);
    static void stopAllTasks();
    // For quitting, before statics and Qt go: stops every run of a tool in the process,
    // streamed or not (QVProcessRun::stopEverything), and joins the streamed runs'
    // threads. Nothing is announced for these runs any more; later runs end at once.
    static void quit();
    // Runs started and not yet ended.
    static int runningTaskCount();
    static QVTaskEvents *events();

    // Log sink: appends from any thread land in submission order on the main thread,
    // coalesced: whatever has queued up goes to the log area in one appendText (or
    // appendPieces, which says which run wrote each piece) at the next turn of the main
    // event loop. Null texts append nothing; with no log area set at that moment, the
    // queued texts are dropped.
    static void setLogArea(QVLogArea *logArea);
    static QVLogArea *logArea();
    static void printToolLog(const QString &text);
    // A run's own output: the log area learns which run wrote it (QVLogArea::appendPieces).
    static void printRunOutput(quint64 runId, const QString &text);

    // Test seam: the shell every run starts ("/bin/sh" unless a test says otherwise).
    static void setShellForTesting(const QString &shellPath);

private:
    static quint64 startRun(const QString &commandLine, const QString &endMarker,
                            const std::shared_ptr<const QVSecret> &input,
                            const QVRunEnvironment *environment);
};
