#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace zelko::devserver {

/// Worker threads for slow, self-contained work (password hashing), so that the event loop
/// keeps serving every other client meanwhile. Results come back on the event loop. At most
/// `maxWaiting` pieces of work wait for a thread; beyond that, work is refused rather than
/// queued without bound.
class WorkerPool {
public:
    WorkerPool(int threads, int maxWaiting) : m_limit(threads + maxWaiting)
    {
        m_pool.setMaxThreadCount(threads);
    }
    /// Waits for the work that is running; what has not started is dropped.
    ~WorkerPool()
    {
        m_pool.clear();
        m_pool.waitForDone();
    }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    /// Runs `work` on a worker thread, then `done(result)` on the thread of `context`, unless
    /// `context` has been destroyed by then (a client that went away): nothing of it is
    /// touched afterwards. `work` must own (capture by value) everything it uses. Returns false,
    /// and runs nothing, when too much work waits already.
    template<typename Work, typename Done>
    [[nodiscard]] bool run(QObject *context, Work work, Done done)
    {
        using Result = std::invoke_result_t<Work>;
        if (m_unfinished->load() >= m_limit)
            return false;
        ++*m_unfinished;
        // The watcher belongs to the context, so it and its pending signal go with it.
        auto *watcher = new QFutureWatcher<Result>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context,
            [watcher, done = std::move(done)]() mutable {
                watcher->deleteLater();
                done(watcher->result());
            });
        // Counted down on the worker as soon as the work is done, whether or not anyone is still
        // there for the result.
        watcher->setFuture(
            QtConcurrent::run(&m_pool, [work = std::move(work), unfinished = m_unfinished] {
                struct CountDown {
                    std::atomic<int> &count;
                    ~CountDown() { --count; }
                } countDown { *unfinished };
                return work();
            }));
        return true;
    }

private:
    const int m_limit;
    std::shared_ptr<std::atomic<int>> m_unfinished = std::make_shared<std::atomic<int>>(0);
    QThreadPool m_pool;
};

} // namespace zelko::devserver
