// Log sink: texts from any thread, written on the main thread in submission order.
#include "process/task_utils.h"

#include "process/log_area.h"
#include "process/queued_call.h"

#include <QCoreApplication>
#include <QMutex>

#include <atomic>

namespace {

constexpr qsizetype kJoinBelow = 4096;

// Deliberately never destroyed: runner threads may still print while the process ends.
struct Sink
{
    QMutex mutex;
    // The batch as it arrived: pieces shared with their senders, never concatenated, so a
    // flood costs no second copy on its way to the view.
    QList<QVLogPiece> pending;
    bool flushQueued = false;
    std::atomic<QVLogArea *> area{nullptr};
};

Sink &sink()
{
    static Sink *s = new Sink;
    return *s;
}

void flush()
{
    Sink &s = sink();
    QList<QVLogPiece> pieces;
    {
        QMutexLocker lock(&s.mutex);
        pieces.swap(s.pending);
        s.flushQueued = false;
    }
    QVLogArea *area = s.area.load();
    if (!area)
        return;
    if (pieces.isEmpty())
        area->appendText(QStringLiteral(""));
    else if (pieces.size() == 1 && pieces.constFirst().runId == 0)
        area->appendText(pieces.constFirst().text);
    else
        area->appendPieces(pieces);
}

void append(quint64 runId, const QString &text)
{
    if (text.isNull())
        return;
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Small pieces (a shell loop's lines) of the same run are joined, so the view gets few
    // pieces to take; large ones go as they are.
    if (!text.isEmpty()) {
        if (!s.pending.isEmpty() && s.pending.constLast().runId == runId
            && s.pending.constLast().text.size() < kJoinBelow && text.size() < kJoinBelow)
            s.pending.last().text += text;
        else
            s.pending.append(QVLogPiece{text, runId});
    }
    // One queued flush per batch: it takes whatever has piled up by the time it runs.
    if (!s.flushQueued) {
        s.flushQueued = true;
        QVQueuedCall::post(app, &flush);
    }
}

} // namespace

void QVTaskUtils::setLogArea(QVLogArea *logArea)
{
    sink().area.store(logArea);
}

QVLogArea *QVTaskUtils::logArea()
{
    return sink().area.load();
}

void QVTaskUtils::printToolLog(const QString &text)
{
    append(0, text);
}

void QVTaskUtils::printRunOutput(quint64 runId, const QString &text)
{
    append(runId, text);
}
