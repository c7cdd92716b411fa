#pragma once

#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QV_POOL_TASK_MARKS_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_POOL_TASK_MARKS_HAND_OVER 1
#endif
#endif
#ifdef QV_POOL_TASK_MARKS_HAND_OVER
#include <sanitizer/tsan_interface.h>
#endif

namespace QVPoolTask {

// Runs fn on pool; its result comes through the future. A task reaches its thread through
// the pool's queue, whose locking happens inside Qt, where the thread sanitizer cannot see
// it (Qt is not built with it). The hand-over is marked where the task is queued and where
// it starts, on the task itself, so what the task reads of its own set-up is not taken for
// a race; in other builds the marks are nothing.
template <typename Fn>
auto run(QThreadPool *pool, Fn fn) -> QFuture<decltype(fn())>
{
    using Result = decltype(fn());
    class Task : public QRunnable
    {
    public:
        Task(QThreadPool *pool, Fn f) : m_pool(pool), m_fn(std::move(f)) { m_promise.start(); }
        QFuture<Result> future() { return m_promise.future(); }
        void run() override
        {
#ifdef QV_POOL_TASK_MARKS_HAND_OVER
            __tsan_acquire(this);
#endif
            m_promise.addResult(m_fn());
            m_promise.finish();
#ifdef QV_POOL_TASK_MARKS_HAND_OVER
            __tsan_release(m_pool);
#endif
        }

    private:
        QThreadPool *m_pool;
        Fn m_fn;
        QPromise<Result> m_promise;
    };
    auto *task = new Task(pool, std::move(fn));
    QFuture<Result> future = task->future();
#ifdef QV_POOL_TASK_MARKS_HAND_OVER
    __tsan_release(task);
#endif
    pool->start(task);
    return future;
}

// Waits until every task on pool has ended; what they did is then ordered before what
// follows, for the sanitizer too.
inline void waitForDone(QThreadPool *pool)
{
    pool->waitForDone();
#ifdef QV_POOL_TASK_MARKS_HAND_OVER
    __tsan_acquire(pool);
#endif
}

} // namespace QVPoolTask
