/*
 * Implements WorkQueue: every thread runs serve(), which under the one mutex takes the oldest
 * waiting work, counts it in m_running and runs it unlocked. push refuses work once waiting plus
 * running reaches m_limit or stopping has begun; cancel removes waiting work by id; stop marks
 * stopping, empties the queue, wakes every thread and joins them.
 */
#include "devserver/workerpool.h"

#include <algorithm>

namespace zelko::devserver {

WorkQueue::WorkQueue(int threads, int limit) : m_limit(limit)
{
    // At least one thread is started: threads 0 or below still gives one.
    m_threads.reserve(std::size_t(std::max(threads, 1)));
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_threads.emplace_back([this] { serve(); });
}

WorkQueue::~WorkQueue()
{
    stop();
}

std::optional<WorkQueue::Id> WorkQueue::push(std::function<void()> work)
{
    std::unique_lock lock(m_mutex);
    // Running work counts too: with limit 3, two running and one waiting, a push is refused.
    if (m_stopping || int(m_waiting.size()) + m_running >= m_limit) {
        lock.unlock();
        // What the work holds (a password) goes here, not under the lock.
        work = nullptr;
        return std::nullopt;
    }
    const Id id = m_next++;
    m_waiting.emplace_back(id, std::move(work));
    lock.unlock();
    m_wake.notify_one();
    return id;
}

void WorkQueue::cancel(Id id)
{
    std::function<void()> dropped;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(),
            [id](const auto &waiting) { return waiting.first == id; });
        if (found == m_waiting.end())
            return;
        dropped = std::move(found->second);
        m_waiting.erase(found);
    }
    // Destroyed outside the lock: dropping the work also settles its result.
}

int WorkQueue::unfinished() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_waiting.size()) + m_running;
}

void WorkQueue::stop()
{
    std::deque<std::pair<Id, std::function<void()>>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        // Work taken out here is destroyed when `dropped` leaves scope, after the joins and
        // outside the lock.
        dropped.swap(m_waiting);
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkQueue::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // The wait ends with an empty queue only when stopping, as push refuses new work then.
        if (m_waiting.empty())
            return;
        std::function<void()> work = std::move(m_waiting.front().second);
        m_waiting.pop_front();
        ++m_running;
        lock.unlock();
        work();
        // The work is destroyed before the lock is taken again, so what it holds is released
        // outside the mutex.
        work = nullptr;
        lock.lock();
        --m_running;
    }
}

} // namespace zelko::devserver
