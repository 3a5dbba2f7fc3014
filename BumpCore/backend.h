#pragma once

#include "BumpCore/json.h"
#include "BumpCore/jsondocument.h"
#include "platform/async.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>

namespace zelko {

/// The value of one named backend argument.
class BackendArg {
public:
    using Value = std::variant<QString, std::int64_t, double, bool, std::nullptr_t>;

    static BackendArg string(QString s) { return BackendArg(Value(std::move(s))); }
    static BackendArg integer(std::int64_t i) { return BackendArg(Value(i)); }
    static BackendArg number(double d) { return BackendArg(Value(d)); }
    static BackendArg boolean(bool b) { return BackendArg(Value(b)); }
    static BackendArg null() { return BackendArg(Value(nullptr)); }

    const Value &value() const { return m_value; }

    /// The same case with equal payloads. Doubles compare numerically (0.0 equals -0.0, NaN
    /// equals nothing); `integer(2)` and `number(2.0)` are different cases.
    friend bool operator==(const BackendArg &a, const BackendArg &b) { return a.m_value == b.m_value; }

private:
    explicit BackendArg(Value v) : m_value(std::move(v)) {}
    Value m_value;
};

/// Named arguments; the order of keys carries no meaning.
using BackendArgs = std::map<QString, BackendArg>;

/// The result of a call whose result is ignored: decodes from any JSON value, null included.
struct NoResult {
    static NoResult fromJson(const Json &) { return {}; }
};

namespace detail {

/// What a subscription has delivered and not yet been consumed, shared by the backend side
/// (`StreamSink`) and the consumer side (`JsonStream`).
struct StreamChannel {
    /// A value is either the consumer's own, or a document shared with other consumers and its
    /// producer (one query result handed to every subscriber of the query), which becomes a
    /// tree only for a consumer that asks for one.
    using Value = std::variant<Json, std::shared_ptr<const JsonDocument>>;
    std::deque<Value> values;
    bool finished = false;        ///< completed or failed; nothing more is yielded after the queue
    std::exception_ptr error;     ///< thrown once the queued values are consumed
    bool released = false;        ///< the consumer let go
    std::coroutine_handle<> waiter;
    std::function<void()> onRelease;

    void wake()
    {
        if (auto w = std::exchange(waiter, nullptr))
            w.resume();
    }
    void release()
    {
        if (released)
            return;
        released = true;
        if (auto f = std::exchange(onRelease, nullptr))
            f();
    }
};

} // namespace detail

/// The backend's side of one subscription: pushes results, then completes or fails. Pushing
/// after the consumer let go, or after the end, does nothing.
class StreamSink {
public:
    StreamSink() = default;
    explicit StreamSink(std::shared_ptr<detail::StreamChannel> channel) : m_channel(std::move(channel)) {}

    void push(Json value) const;
    /// Pushes a document shared with others, for example one result that several
    /// subscriptions of the same query receive: its tree is built only if a raw consumer asks for it, and a
    /// typed `Stream<T>` decodes straight from its tape.
    void push(std::shared_ptr<const JsonDocument> value) const;
    void complete() const;
    void fail(std::exception_ptr error) const;
    /// True once the consumer released the stream or it has ended.
    bool isClosed() const;

private:
    std::shared_ptr<detail::StreamChannel> m_channel;
};

/// The consumer's side of a subscription, as raw JSON. Move-only; releasing it (destroying
/// it) removes the subscription from the backend, and a `next()` still waiting then ends
/// with no value.
class JsonStream {
public:
    /// A new subscription channel; `onRelease` runs once when the consumer lets go or the
    /// stream ends.
    static std::pair<JsonStream, StreamSink> create(std::function<void()> onRelease);

    JsonStream() = default;
    JsonStream(JsonStream &&) noexcept = default;
    JsonStream &operator=(JsonStream &&other) noexcept;
    JsonStream(const JsonStream &) = delete;
    JsonStream &operator=(const JsonStream &) = delete;
    ~JsonStream();

    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<detail::StreamChannel> c) : m_channel(std::move(c)) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h) noexcept { m_channel->waiter = h; }
        /// The next value; none once the stream completed or was released; throws the failure.
        std::optional<Json> await_resume();
        /// As `await_resume`, handing a shared document over as it is (the consumer's own value
        /// wrapped in one): null where that gives none.
        std::shared_ptr<const JsonDocument> resumeDocument();

    private:
        std::shared_ptr<detail::StreamChannel> m_channel;
    };

    /// `co_await stream.next()`; one consumer at a time.
    NextAwaiter next() const;

    /// Lets go of the subscription now (as destruction does).
    void release();

private:
    explicit JsonStream(std::shared_ptr<detail::StreamChannel> c) : m_channel(std::move(c)) {}
    std::shared_ptr<detail::StreamChannel> m_channel;
};

/// A subscription whose results decode as `T`. A result that does not decode ends the stream
/// by throwing the `DecodingError` and removes the subscription.
template<typename T>
class Stream {
public:
    Stream() = default;
    explicit Stream(JsonStream raw) : m_raw(std::move(raw)) {}

    class NextAwaiter {
    public:
        NextAwaiter(JsonStream::NextAwaiter inner, JsonStream *raw) : m_inner(std::move(inner)), m_raw(raw) {}
        bool await_ready() const noexcept { return m_inner.await_ready(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { m_inner.await_suspend(h); }
        std::optional<T> await_resume()
        {
            const auto document = m_inner.resumeDocument();
            if (!document)
                return std::nullopt;
            try {
                return decodeJson<T>(*document);
            } catch (...) {
                m_raw->release();
                throw;
            }
        }

    private:
        JsonStream::NextAwaiter m_inner;
        JsonStream *m_raw;
    };

    /// `while (auto value = co_await stream.next()) …`; none at the end; throws the failure.
    NextAwaiter next() { return NextAwaiter(m_raw.next(), &m_raw); }
    void release() { m_raw.release(); }

private:
    JsonStream m_raw;
};

/// The contract through which core logic reaches the backend: live subscriptions to named
/// queries and one-shot named mutations. Function names are "module:function".
class Backend {
public:
    virtual ~Backend() = default;

    /// Opens a subscription at once. Every result the backend publishes is yielded in order;
    /// the stream ends at the first failure; releasing it unsubscribes.
    virtual JsonStream subscribeJson(QString name, BackendArgs args) = 0;
    /// Runs a mutation once and returns its raw result, or throws the client's error.
    virtual QCoro::Task<Json> mutationJson(QString name, BackendArgs args) = 0;

    template<typename T>
    Stream<T> subscribe(QString name, BackendArgs args)
    {
        return Stream<T>(subscribeJson(std::move(name), std::move(args)));
    }

    /// A subscription without arguments (the empty map).
    template<typename T>
    Stream<T> subscribe(QString name)
    {
        return subscribe<T>(std::move(name), BackendArgs{});
    }

    /// Runs a mutation and decodes its result as `T`; throws the client's error or a
    /// `DecodingError`.
    template<typename T>
    QCoro::Task<T> mutation(QString name, BackendArgs args)
    {
        const Json result = co_await mutationJson(std::move(name), std::move(args));
        co_return decodeJson<T>(result);
    }

    /// Runs a mutation whose result is ignored; its failure is thrown unchanged.
    QCoro::Task<> mutation(QString name, BackendArgs args);
};

} // namespace zelko
