#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QVCommand;
class QVRadioFunc;

// The console's working state without widgets: the current function, its template and
// the paths the user gave. The console tab and the command-line front end share it, so
// both hand the shell the same command line.
class QVConsoleSession
{
public:
    // Makes the function current; false (and nothing changes) for an unknown key.
    bool switchFunction(const QString &key);
    // Writes the decoder/builder tool into the templates of decode and build.
    static void switchApktool(const QString &toolName);
    // The tools switchApktool takes.
    static QStringList apktools();
    // Said where the apktool choice is made when both tools run the same apktool (the same
    // file, or both the resource folder's launcher for Debian's apktool, as provisioning
    // makes them): the choice then changes nothing. Null when they differ or one is missing.
    static QString apktoolChoiceNote();

    // Sets the source and derives the target; returns the derived target ("" when the
    // source does not fit the function).
    QString setSourcePath(const QString &source);
    void setTargetPath(const QString &target);
    // Writes both paths into the current command as they stand; nothing is derived.
    void setPaths(const QString &source, const QString &target);
    // What a path text becomes when the two fields are exchanged: one trailing "/" goes.
    static QString swappedPathText(const QString &text);

    std::shared_ptr<QVRadioFunc> radioFunc() const { return m_func; }
    std::shared_ptr<QVCommand> qvCmd() const { return m_cmd; }

    // What keeps a run of the current function from doing anything, one sentence each:
    // no source, a source that does not exist or does not fit the function, no target
    // where the function writes one, tool files missing. Empty when it can run.
    QStringList runBlockers() const;
    // Whether the function writes to a target path.
    bool needsTarget() const;
    // What a run would replace, one sentence naming what is lost: null while the target
    // does not exist (or the function writes none).
    QString targetLoss() const;

    // Null while no function is current.
    QString commandLine() const;
    // The command line as the log shows it: the resource folder is left out of the tool's
    // own paths, never out of the user's. Null while no function is current.
    QString echoedCommandLine() const;

    // Why the current command must not start, as one line naming what is wrong: a tool file
    // missing from the resource folder (or the folder itself), or a path whose name reached
    // us changed because it was not valid UTF-8. Null when it may start.
    QString runRefusal() const;
    // Starts the current command as the console does: the start marker, the echoed command
    // line and the start marker again go to the log sink, then the run begins. Returns the
    // run's id; 0 when nothing started (no current function, or refused: then `refusal`
    // gets the reason and nothing is logged).
    quint64 startRun(QString *refusal = nullptr) const;
    // What the log says after the echoed command and before the tool's output, or a null
    // text: a decode that keeps the resources as they are says so, and why.
    QString preRunNote() const;

    // What is left to do once a run that startRun began has ended, for whoever started it
    // (the console, `apkdesk-cli run`); its processes are gone by then. Removes what a
    // stopped or failed decode left of its staging folder, and checks that an APK rewritten
    // from an APK that verified still verifies. Null when the run stands as it ended; else
    // the line (ending in a line break) for the log that says why it failed after all.
    // Main thread.
    static QString finishRun(quint64 runId, int exitStatus, bool stopped);

    // Why Zipalign does not run on an APK signed with v2 or later, one sentence naming what
    // to do instead.
    static QString zipalignRefusal(const QString &apk);

private:
    std::shared_ptr<QVRadioFunc> m_func;
    std::shared_ptr<QVCommand> m_cmd;
};
