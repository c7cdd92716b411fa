// Log sink: texts from any thread, written on the main thread in submission order.
#include "process/task_utils.h"

#include "process/log_area.h"

#include <QCoreApplication>
#include <QMutex>

#include <atomic>

namespace {

// Deliberately never destroyed: runner threads may still print while the process ends.
struct Sink
{
    QMutex mutex;
    QString pending;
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
    QString text;
    {
        QMutexLocker lock(&s.mutex);
        text.swap(s.pending);
        s.flushQueued = false;
    }
    if (QVLogArea *area = s.area.load())
        area->appendText(text.isNull() ? QStringLiteral("") : text);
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
    if (text.isNull())
        return;
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    s.pending += text;
    // One queued flush per batch: it takes whatever has piled up by the time it runs.
    if (!s.flushQueued) {
        s.flushQueued = true;
        QMetaObject::invokeMethod(app, &flush, Qt::QueuedConnection);
    }
}
