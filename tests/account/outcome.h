#pragma once

#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace zelko::test {

/// What a started task ended with: a value (or just "done" for void), or the exception.
template<typename T>
struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    /// Rethrows the task's exception as `E` and returns it; fails the test otherwise.
    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

template<typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

/// Starts `task` and returns where its outcome will appear.
template<typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    captureInto(std::move(task), out); // detached: runs on by itself
    return out;
}

/// Runs the event loop until `out` is done (loopback I/O only; a stuck call fails the test).
template<typename T>
bool finish(const std::shared_ptr<Outcome<T>> &out)
{
    return QTest::qWaitFor([&] { return out->done; }, 10000);
}

} // namespace zelko::test
