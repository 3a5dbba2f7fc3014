#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelko::devserver {

/// The queue behind WorkerPool: pieces of work, each run once on one of its threads, in order,
/// or taken out before it starts. One lock decides which, so a piece of work is either run or
/// removed, never both, and the count of unfinished work is right either way.
class WorkQueue {
public:
    using Id = std::uint64_t;

    /// Starts `threads` threads; at most `limit` pieces of work may wait or run at once.
    WorkQueue(int threads, int limit);
    /// Stops as stop() does.
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    /// Queues `work`; none (and `work` is dropped) when `limit` pieces are unfinished already.
    std::optional<Id> push(std::function<void()> work);
    /// Takes `id` out of the queue if no thread has started it: it never runs. Work that has
    /// started runs to its end; work that has ended, or is unknown, is left alone.
    void cancel(Id id);
    /// Work waiting for a thread or running.
    int unfinished() const;
    /// Drops what waits, waits for what runs and ends the threads. Later work is refused.
    void stop();

private:
    void serve();

    const int m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Id, std::function<void()>>> m_waiting;
    int m_running = 0;
    Id m_next = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

/// Worker threads for slow, self-contained work (password hashing), so that the event loop
/// keeps serving every other client meanwhile. Results come back on the event loop. At most
/// `maxWaiting` pieces of work wait for a thread; beyond that, work is refused rather than
/// queued without bound. Work whose client has gone before it started leaves the queue, so
/// that clients that leave cannot keep the others' work refused.
class WorkerPool {
public:
    WorkerPool(int threads, int maxWaiting)
        : m_queue(std::make_shared<WorkQueue>(threads, threads + maxWaiting))
    {
    }
    /// Waits for the work that is running; what has not started is dropped.
    ~WorkerPool() { m_queue->stop(); }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    /// Runs `work` on a worker thread, then `done(result)` on the thread of `context`, unless
    /// `context` has been destroyed by then (a client that went away): nothing of it is
    /// touched afterwards, and `work` is dropped if it has not started. `work` must own
    /// (capture by value) everything it uses. Returns false, and runs nothing, when too much
    /// work waits already.
    template<typename Work, typename Done>
    [[nodiscard]] bool run(QObject *context, Work work, Done done)
    {
        using Result = std::invoke_result_t<Work>;
        // Shared only because std::function must be copyable; the queue holds the one copy.
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        const std::optional<WorkQueue::Id> id
            = m_queue->push([promise, work = std::move(work)]() mutable {
                  promise->start();
                  promise->addResult(work());
                  promise->finish();
              });
        if (!id)
            return false;
        // The watcher belongs to the context, so it and its pending signal go with it.
        auto *watcher = new QFutureWatcher<Result>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context,
            [watcher, done = std::move(done)]() mutable {
                watcher->deleteLater();
                // Work dropped unstarted (the pool stopping) leaves no result.
                if (watcher->future().resultCount() > 0)
                    done(watcher->result());
            });
        // Going with the context takes the work out of the queue; once it has run (or has
        // started) this finds nothing to take.
        QObject::connect(
            watcher, &QObject::destroyed, [queue = std::weak_ptr<WorkQueue>(m_queue), id = *id] {
                if (const auto alive = queue.lock())
                    alive->cancel(id);
            });
        watcher->setFuture(future);
        return true;
    }

    /// Work waiting for a thread or running.
    int unfinished() const { return m_queue->unfinished(); }

private:
    std::shared_ptr<WorkQueue> m_queue;
};

} // namespace zelko::devserver
