#pragma once

#include "process/capture_stop.h"
#include "process/process_command.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

// How one run ended. Exactly one of: not started (error says why), stopped, timed out,
// output too large, or ended by itself with an exit code or a signal.
struct QVProcessResult
{
    bool started = false;
    QString error;      // why it could not start; null otherwise
    int exitCode = -1;  // when it exited by itself
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool stopped = false;
    bool timedOut = false;
    bool tooLarge = false;
    QByteArray out;     // standard output, whole unless tooLarge
    QByteArray err;     // standard error, when captured

    // Ended by itself with exit code 0.
    bool succeeded() const { return ended() && signal == 0 && exitCode == 0; }
    // Ended by itself, neither stopped nor cut short.
    bool ended() const { return started && !stopped && !timedOut && !tooLarge; }
    // Standard output decoded as UTF-8: null when it is not valid UTF-8, empty when there
    // is none.
    QString outText() const;
};
Q_DECLARE_METATYPE(QVProcessResult)

// What bounds a run.
struct QVRunLimits
{
    enum class Errors { Discard, Capture, Merge };
    // Per stream; -1 reads without a bound. Passing it ends the run as tooLarge.
    qint64 maxOutputBytes = 64 * 1024 * 1024;
    // From the start; -1 waits without a limit. Passing it ends the run as timedOut.
    int timeoutMs = 5 * 60 * 1000;
    // Standard error: dropped, kept apart in `err`, or written into `out` as it comes.
    Errors errors = Errors::Discard;
    // Ends the run from any thread (and every later run under it); may be null.
    QVCaptureStop *stop = nullptr;
    // Once both streams have ended, how long the program has to exit before it and what
    // it started are killed; -1 waits up to the timeout (for its exit code).
    int exitAfterOutputMs = -1;

    // Streamed output: when set, each piece of standard output and (unless discarded)
    // standard error is handed over here, on the run's thread, as soon as it has been
    // read, and the result keeps none of it. Each stream is decoded as UTF-8 on its own,
    // piece by piece, with exactly the text of decoding it whole (QVUtf8StreamDecoder).
    std::function<void(const QString &text, bool isError)> output;
    // How a stop ends the run: at 0 its processes are killed at once; otherwise they get
    // SIGTERM, the run reads on, and SIGKILL goes to whatever is left of them once this
    // grace has passed.
    int stopGraceMs = 0;
    // What the program started and left running after its own exit (a server it
    // launched) is let be, unless the run is stopped or cut short; otherwise it is killed.
    bool leaveBehind = false;
};

// The one way a tool runs. Every run starts in a session of its own (no terminal, one
// process group), with /dev/null or the command's input as standard input; when it ends
// for any reason, whatever is left of its process group is killed (unless the limits
// leave it behind) and the program is reaped. After the program's own exit, output that
// something it started still writes is read on until both streams end, until they have
// been quiet for 250 ms, or for 2 s at most.
class QVProcessRun : public QObject
{
    Q_OBJECT
public:
    // Blocking, any thread, no event loop needed.
    static QVProcessResult run(const QVProcessCommand &command, const QVRunLimits &limits = {});
    // For quitting, any thread: stops every run going on, whoever started it, each as its
    // own stop would; every later run ends at once, stopped, without starting.
    static void stopEverything();

    // A handle for a run on a thread of its own: start() returns at once and done() is
    // emitted exactly once, on the handle's thread, start failures and stops included,
    // once the run's thread has been joined.
    // The limits' stop token is the handle's own; stop() uses it.
    QVProcessRun(const QVProcessCommand &command, const QVRunLimits &limits, QObject *parent = nullptr);
    ~QVProcessRun() override;
    void start();
    // Before start(): output() carries the output as it arrives (the limits' output
    // callback, on the handle's thread) and the result keeps none of it.
    void streamOutput() { m_streaming = true; }
    // Any thread; the run still ends with done(), marked stopped.
    void stop();
    bool isRunning() const { return m_running; }

signals:
    // Each piece before done(), in the order read.
    void output(const QString &text, bool isError);
    void done(const QVProcessResult &result);

private:
    // Lets go of the command's input once the program has it.
    static QVProcessResult runOwned(QVProcessCommand command, const QVRunLimits &limits);

    QVProcessCommand m_command;
    QVRunLimits m_limits;
    std::shared_ptr<QVCaptureStop> m_stop;
    bool m_started = false; // a handle runs once
    bool m_running = false;
    bool m_streaming = false;
    std::thread m_thread;
};
