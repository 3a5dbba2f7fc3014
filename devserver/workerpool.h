#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace zelko::devserver {

/// Worker threads for slow, self-contained work (password hashing), so that the event loop
/// keeps serving every other client meanwhile. Results come back on the event loop.
class WorkerPool {
public:
    explicit WorkerPool(int threads) { m_pool.setMaxThreadCount(threads); }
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
    /// touched afterwards. `work` must own (capture by value) everything it uses.
    template<typename Work, typename Done> void run(QObject *context, Work work, Done done)
    {
        using Result = std::invoke_result_t<Work>;
        // The watcher belongs to the context, so it and its pending signal go with it.
        auto *watcher = new QFutureWatcher<Result>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context,
            [watcher, done = std::move(done)]() mutable {
                watcher->deleteLater();
                done(watcher->result());
            });
        watcher->setFuture(QtConcurrent::run(&m_pool, std::move(work)));
    }

private:
    QThreadPool m_pool;
};

} // namespace zelko::devserver
