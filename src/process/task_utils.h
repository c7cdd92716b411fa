#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QVLogArea;

// Signals about streamed runs, for status lines; the log itself only shows what the
// runs and the console write. Emitted on the main thread.
class QVTaskEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void taskStarted(quint64 runId, const QString &commandLine);
    void taskFinished(quint64 runId, int exitStatus, bool stopped);
};

// Runs shell command lines: streamed into the log (one thread per run), or captured whole.
class QVTaskUtils
{
public:
    // Starts /bin/sh -c commandLine on a thread of its own and returns at once. Every
    // chunk of stdout and stderr goes to the log sink as it arrives; once the process has
    // ended and both pipes are drained, the end marker follows.
    static quint64 runTaskWithScript(const QString &commandLine);
    // Ends the run's shell and every process it started (its process group).
    static void stopTask(quint64 runId);
    static void stopAllTasks();
    static QVTaskEvents *events();

    // Blocking; stdout captured whole. Null when the output is not valid UTF-8.
    static QString runTaskInBackGroundWithCmd(const QString &commandLine);
    // The member's stored bytes via `unzip -p`; empty when unzip writes nothing.
    static QByteArray dataOfFile(const QString &member, const QString &zipPath);

    // Log sink: appends from any thread land in submission order on the main thread.
    static void setLogArea(QVLogArea *logArea);
    static QVLogArea *logArea();
    static void printToolLog(const QString &text);
};
