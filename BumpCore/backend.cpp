/*
 * Implements the two ends of a subscription channel and the consumer's awaiter. A `StreamSink`
 * appends values or an end to the shared `StreamChannel` and wakes the one suspended consumer. A
 * `JsonStream`, through its `NextAwaiter`, takes those values out in order. Once the consumer lets
 * go, the channel's `onRelease` runs once and later pushes are dropped. A failure is rethrown only
 * after every queued value has been consumed.
 */
#include "BumpCore/backend.h"

namespace zelko {

void StreamSink::push(Json value) const
{
    if (isClosed())
        return;
    m_channel->values.push_back(std::move(value));
    // The waiting coroutine resumes right here, so the consumer runs before push returns.
    m_channel->wake();
}

void StreamSink::push(std::shared_ptr<const JsonDocument> value) const
{
    if (isClosed() || !value)
        return;
    m_channel->values.push_back(std::move(value));
    m_channel->wake();
}

void StreamSink::complete() const
{
    if (isClosed())
        return;
    m_channel->finished = true;
    m_channel->wake();
}

void StreamSink::fail(std::exception_ptr error) const
{
    if (isClosed())
        return;
    m_channel->finished = true;
    m_channel->error = std::move(error);
    m_channel->wake();
}

bool StreamSink::isClosed() const
{
    return !m_channel || m_channel->finished || m_channel->released;
}

std::pair<JsonStream, StreamSink> JsonStream::create(std::function<void()> onRelease)
{
    auto channel = std::make_shared<detail::StreamChannel>();
    channel->onRelease = std::move(onRelease);
    return {JsonStream(channel), StreamSink(channel)};
}

JsonStream &JsonStream::operator=(JsonStream &&other) noexcept
{
    if (this != &other) {
        release();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

JsonStream::~JsonStream()
{
    release();
}

void JsonStream::release()
{
    if (!m_channel)
        return;
    // The channel is moved out first, so a release re-entered from `onRelease` or from the woken
    // consumer finds no channel and returns.
    auto channel = std::move(m_channel);
    channel->release();
    channel->wake(); // a pending next() ends with no value
}

JsonStream::NextAwaiter JsonStream::next() const
{
    if (m_channel)
        return NextAwaiter(m_channel);
    // Released or never opened: a stream that is already over.
    auto over = std::make_shared<detail::StreamChannel>();
    over->released = true;
    return NextAwaiter(std::move(over));
}

bool JsonStream::NextAwaiter::await_ready() const noexcept
{
    const auto &c = *m_channel;
    return !c.values.empty() || c.finished || c.released;
}

namespace {

/// The end of a stream for its consumer: the subscription is over for the backend too, and
/// the failure, if any, is thrown.
void finish(detail::StreamChannel &c)
{
    // Reaching the end also runs `onRelease`, so a completed or failed stream unsubscribes as a
    // released one does.
    c.release();
    if (c.error)
        std::rethrow_exception(c.error);
}

} // namespace

std::optional<Json> JsonStream::NextAwaiter::await_resume()
{
    auto &c = *m_channel;
    // A released stream yields nothing, even with values still queued, and never throws its
    // failure.
    if (c.released)
        return std::nullopt;
    if (c.values.empty()) {
        finish(c);
        return std::nullopt;
    }
    auto value = std::move(c.values.front());
    c.values.pop_front();
    if (auto *own = std::get_if<Json>(&value))
        return std::move(*own);
    // The shared document is turned into a tree for this consumer alone.
    return std::get<std::shared_ptr<const JsonDocument>>(value)->json();
}

std::shared_ptr<const JsonDocument> JsonStream::NextAwaiter::resumeDocument()
{
    auto &c = *m_channel;
    if (c.released)
        return nullptr;
    if (c.values.empty()) {
        finish(c);
        return nullptr;
    }
    auto value = std::move(c.values.front());
    c.values.pop_front();
    if (auto *own = std::get_if<Json>(&value))
        return std::make_shared<const JsonDocument>(std::move(*own));
    return std::get<std::shared_ptr<const JsonDocument>>(std::move(value));
}

QCoro::Task<> Backend::mutation(QString name, BackendArgs args)
{
    co_await mutationJson(std::move(name), std::move(args));
}

} // namespace zelko
