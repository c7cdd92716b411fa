#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QV_QUEUED_CALL_MARKS_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_QUEUED_CALL_MARKS_HAND_OVER 1
#endif
#endif
#ifdef QV_QUEUED_CALL_MARKS_HAND_OVER
#include <sanitizer/tsan_interface.h>
#endif

namespace QVQueuedCall {

#ifdef QV_QUEUED_CALL_MARKS_HAND_OVER
// One mark for every queued call: the receiver cannot read which call's mark is its own
// before the hand-over is marked. It orders a little more than each call needs, never less.
inline void *mark()
{
    static char token;
    return &token;
}
#endif

// Calls f later on context's thread, from any thread. The call and what it carries reach
// that thread through Qt's event list, whose lock the thread sanitizer cannot see (Qt is
// not built with it); the hand-over is marked once the call is queued and where it runs,
// so what f reads of the sender's work is not taken for a race. Other builds: no marks.
template <typename F>
void post(QObject *context, F f)
{
    auto call = [f = std::move(f)]() mutable {
#ifdef QV_QUEUED_CALL_MARKS_HAND_OVER
        __tsan_acquire(mark());
#endif
        f();
    };
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
#ifdef QV_QUEUED_CALL_MARKS_HAND_OVER
    // After queueing, which builds the call's own copy: a receiver quick enough to run it
    // in between is not ordered, and may be reported; none has been.
    __tsan_release(mark());
#endif
}

} // namespace QVQueuedCall
