/*
 * Runs a QVDiagnosisScanner on one worker thread fed by a locked queue of commands. The public
 * calls only wrap their arguments in a Command and post it; the worker takes one at a time and
 * carries it out without holding the lock, so posting never waits for matching. The destructor
 * sets quit and joins; commands still queued then are dropped, and each Close among them is
 * answered with an empty list.
 */
#include "diagnosis/log_diagnoser.h"

#include "diagnosis/diagnosis_scanner.h"
#include "process/queued_call.h"

#include <QLoggingCategory>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// Quiet unless asked for: a folder without a base (a test's, a user's own) simply explains nothing.
Q_LOGGING_CATEGORY(lcDiagnoser, "apkdesk.diagnosis", QtWarningMsg)

namespace {

struct Command
{
    enum Kind { Feed, FeedRun, Reset, Open, Close } kind = Feed;
    QString text;
    quint64 id = 0;
    QString tool;
    bool failed = false;
    // Called on the worker's thread with what the window found.
    std::function<void(const QList<QVDiagnosisHit> &)> answer;
};

} // namespace

struct QVLogDiagnoser::Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> queue;
    bool quit = false;
    std::thread thread;

    void post(Command command)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(command));
        }
        wake.notify_one();
    }

    void run(const QString &basePath)
    {
        QString error;
        // The base is loaded here, on the worker, so a slow read or compile delays only the first
        // command; with a null base the scanner finds nothing.
        QVDiagnosisScanner scanner(QVDiagnosisBase::shared(basePath, &error));
        if (!scanner.base())
            qCInfo(lcDiagnoser) << "no diagnoses:" << error;
        for (;;) {
            Command c;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return quit || !queue.empty(); });
                // quit is checked before the queue, so whatever is still queued when the
                // destructor asks is not carried out.
                if (quit)
                    break;
                c = std::move(queue.front());
                queue.pop_front();
            }
            switch (c.kind) {
            case Command::Feed:
                scanner.feed(c.text);
                break;
            case Command::FeedRun:
                scanner.feed(c.text, c.id);
                break;
            case Command::Reset:
                scanner.reset();
                break;
            case Command::Open:
                scanner.openWindow(c.id);
                break;
            case Command::Close:
                c.answer(scanner.closeWindow(c.id, c.tool, c.failed));
                break;
            }
        }
        // Whoever still waits gets an answer.
        std::lock_guard lock(mutex);
        for (Command &c : queue) {
            if (c.answer)
                c.answer({});
        }
        queue.clear();
    }
};

QVLogDiagnoser::QVLogDiagnoser(const QString &basePath) : m_worker(std::make_shared<Worker>())
{
    // The thread holds a raw Worker pointer: m_worker keeps the Worker alive, and the destructor
    // joins the thread before m_worker is released.
    m_worker->thread = std::thread([w = m_worker.get(), basePath] { w->run(basePath); });
}

QVLogDiagnoser::~QVLogDiagnoser()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->quit = true;
    }
    m_worker->wake.notify_one();
    m_worker->thread.join();
}

void QVLogDiagnoser::feed(const QString &text)
{
    // Empty text would change nothing in the scanner, so it is not queued.
    if (!text.isEmpty())
        m_worker->post(Command{Command::Feed, text, 0, QString(), false, nullptr});
}

void QVLogDiagnoser::feed(const QString &text, quint64 runId)
{
    if (!text.isEmpty())
        m_worker->post(Command{Command::FeedRun, text, runId, QString(), false, nullptr});
}

void QVLogDiagnoser::reset()
{
    m_worker->post(Command{Command::Reset, QString(), 0, QString(), false, nullptr});
}

void QVLogDiagnoser::openWindow(quint64 id)
{
    m_worker->post(Command{Command::Open, QString(), id, QString(), false, nullptr});
}

void QVLogDiagnoser::closeWindow(quint64 id, const QString &tool, bool failed, QObject *context, Done done)
{
    // The worker is joined before its owner, the context, goes: context is alive here.
    m_worker->post(Command{Command::Close, QString(), id, tool, failed,
                           [context, done](const QList<QVDiagnosisHit> &hits) {
                               // The answer runs on the worker thread; QVQueuedCall::post hands
                               // done, with its own copy of hits, on to context.
                               QVQueuedCall::post(context, [done, hits] { done(hits); });
                           }});
}

QList<QVDiagnosisHit> QVLogDiagnoser::closeWindowAndWait(quint64 id, const QString &tool, bool failed)
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    QList<QVDiagnosisHit> result;
    // Capturing locals by reference holds because this call returns only after the answer has run;
    // the worker answers every Close, with an empty list when it quits first, so the wait ends.
    m_worker->post(Command{Command::Close, QString(), id, tool, failed, [&](const QList<QVDiagnosisHit> &hits) {
                               std::lock_guard lock(mutex);
                               result = hits;
                               done = true;
                               answered.notify_one();
                           }});
    std::unique_lock lock(mutex);
    // done guards against spurious wakeups and against an answer given before the wait starts.
    answered.wait(lock, [&done] { return done; });
    return result;
}
