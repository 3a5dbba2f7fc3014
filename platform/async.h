#pragma once

// Small awaitables for the single-threaded event loop: a one-shot promise/future pair and a
// sleep on the injected scheduler. Everything here runs on one thread; results resume the
// waiting coroutine inline, from whoever completes them.

#include "platform/clock.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace zelko {

/// Thrown into a waiter whose producer went away without an answer.
class BrokenPromise : public std::runtime_error {
public:
    BrokenPromise() : std::runtime_error("the operation was abandoned") {}
};

namespace detail {

template<typename T>
struct FutureState {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<std::monostate, Value, std::exception_ptr> result;
    bool settled = false;
    std::coroutine_handle<> waiter;

    void settle()
    {
        settled = true;
        if (auto w = std::exchange(waiter, nullptr))
            w.resume();
    }
};

} // namespace detail

template<typename T>
class Future;

/// The producing side of a one-shot result. Dropping every copy of an unsettled promise
/// settles it with `BrokenPromise`, so no waiter hangs for ever.
template<typename T>
class Promise {
public:
    Promise() : m_guard(std::make_shared<Guard>(std::make_shared<detail::FutureState<T>>())) {}

    Future<T> future() const { return Future<T>(m_guard->state); }

    template<typename... Args>
    void resolve(Args &&...args) const
    {
        auto &state = *m_guard->state;
        if (state.settled)
            return;
        if constexpr (std::is_void_v<T>)
            state.result.template emplace<1>();
        else
            state.result.template emplace<1>(std::forward<Args>(args)...);
        m_guard->state->settle();
    }

    void reject(std::exception_ptr error) const
    {
        auto &state = *m_guard->state;
        if (state.settled)
            return;
        state.result.template emplace<2>(std::move(error));
        m_guard->state->settle();
    }

    template<typename E>
    void reject(E error) const
    {
        reject(std::make_exception_ptr(std::move(error)));
    }

    bool isSettled() const { return m_guard->state->settled; }

private:
    struct Guard {
        explicit Guard(std::shared_ptr<detail::FutureState<T>> s) : state(std::move(s)) {}
        ~Guard()
        {
            if (!state->settled) {
                state->result.template emplace<2>(std::make_exception_ptr(BrokenPromise()));
                state->settle();
            }
        }
        std::shared_ptr<detail::FutureState<T>> state;
    };
    std::shared_ptr<Guard> m_guard;
};

/// The awaiting side of a one-shot result: `co_await future` gives the value or throws.
template<typename T>
class Future {
public:
    bool await_ready() const noexcept { return m_state->settled; }
    void await_suspend(std::coroutine_handle<> h) noexcept { m_state->waiter = h; }
    T await_resume()
    {
        if (auto *error = std::get_if<2>(&m_state->result))
            std::rethrow_exception(*error);
        if constexpr (!std::is_void_v<T>)
            return std::move(std::get<1>(m_state->result));
    }

    bool isSettled() const { return m_state->settled; }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::FutureState<T>> m_state;
};

/// `co_await sleepFor(scheduler, d)` resumes after `d` on the scheduler's clock. The
/// awaiter owns the timer: destroying the suspended coroutine cancels it.
class SleepAwaiter {
public:
    SleepAwaiter(Scheduler &scheduler, Duration delay) : m_scheduler(scheduler), m_delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        m_timer = m_scheduler.after(m_delay, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Scheduler &m_scheduler;
    Duration m_delay;
    TimerHandle m_timer;
};

inline SleepAwaiter sleepFor(Scheduler &scheduler, Duration delay)
{
    return SleepAwaiter(scheduler, delay);
}

/// The handle of a loop that sleeps, then acts, and that its owner can end: `cancel()` marks
/// it cancelled and wakes a sleep in progress at once, so the loop's coroutine sees it and
/// finishes instead of lingering until its timer. The loop and its owner share it through a
/// `std::shared_ptr`; create it with `std::make_shared`.
class LoopHandle : public std::enable_shared_from_this<LoopHandle> {
public:
    explicit LoopHandle(Scheduler &scheduler) : m_scheduler(scheduler) {}
    LoopHandle(const LoopHandle &) = delete;
    LoopHandle &operator=(const LoopHandle &) = delete;

    /// Settles after `delay` on the scheduler's clock, or at once when cancelled meanwhile.
    Future<void> sleep(Duration delay)
    {
        auto future = m_wake.emplace().future();
        if (m_cancelled) {
            wake();
            return future;
        }
        m_timer = m_scheduler.after(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->wake();
        });
        return future;
    }

    void cancel()
    {
        m_cancelled = true;
        m_timer.cancel();
        wake();
    }

    bool isCancelled() const { return m_cancelled; }

private:
    void wake()
    {
        if (auto w = std::exchange(m_wake, std::nullopt))
            w->resolve();
    }

    Scheduler &m_scheduler;
    bool m_cancelled = false;
    TimerHandle m_timer;
    std::optional<Promise<void>> m_wake;
};

} // namespace zelko
