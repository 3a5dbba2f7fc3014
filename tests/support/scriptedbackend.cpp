/*
 * Records every subscribe and mutation call, in order. Subscriptions become shared records whose
 * sink the test pushes to. Mutations are answered at once by a responder registered for their
 * name, or else queued as pending promises that the test settles later.
 */
#include "support/scriptedbackend.h"

namespace zelko::test {

JsonStream ScriptedBackend::subscribeJson(QString name, BackendArgs args)
{
    m_calls.push_back({name, args, true});
    auto subscription = std::make_shared<Subscription>();
    subscription->name = std::move(name);
    subscription->args = std::move(args);
    // The release callback holds only a weak pointer, so it does not keep the record alive and
    // does nothing if the record is gone.
    std::weak_ptr<Subscription> weak = subscription;
    // Releasing the stream marks the record, so live() skips it from then on.
    auto [stream, sink] = JsonStream::create([weak] {
        if (auto s = weak.lock())
            s->released = true;
    });
    subscription->sink = sink;
    m_subscriptions.push_back(std::move(subscription));
    return std::move(stream);
}

QCoro::Task<Json> ScriptedBackend::mutationJson(QString name, BackendArgs args)
{
    m_calls.push_back({name, args, false});
    if (const auto it = m_responders.find(name); it != m_responders.end()) {
        // Copy what the responder needs: the coroutine must not rely on `this` afterwards.
        auto responder = it->second;
        co_return responder(args);
    }
    auto pending = std::make_shared<PendingMutation>(PendingMutation{name, args, Promise<Json>()});
    m_pending.push_back(pending);
    auto future = pending->promise.future();
    // The future is taken first; after this reset, the only owners of the pending record are
    // m_pending and whoever takes it.
    pending.reset();
    co_return co_await future;
}

QStringList ScriptedBackend::callNames() const
{
    QStringList names;
    for (const auto &call : m_calls)
        names.append(call.name);
    return names;
}

std::vector<ScriptedBackend::Call> ScriptedBackend::mutations(const QString &name) const
{
    std::vector<Call> out;
    for (const auto &call : m_calls) {
        if (!call.isSubscription && call.name == name)
            out.push_back(call);
    }
    return out;
}

std::shared_ptr<ScriptedBackend::Subscription> ScriptedBackend::live(const QString &name) const
{
    // Searching from the back makes the newest open subscription to a name win over older ones.
    for (auto it = m_subscriptions.rbegin(); it != m_subscriptions.rend(); ++it) {
        if ((*it)->name == name && !(*it)->released && !(*it)->sink.isClosed())
            return *it;
    }
    return nullptr;
}

bool ScriptedBackend::push(const QString &name, Json value)
{
    const auto subscription = live(name);
    if (!subscription)
        return false;
    subscription->sink.push(std::move(value));
    return true;
}

bool ScriptedBackend::complete(const QString &name)
{
    const auto subscription = live(name);
    if (!subscription)
        return false;
    subscription->sink.complete();
    return true;
}

bool ScriptedBackend::fail(const QString &name, std::exception_ptr error)
{
    const auto subscription = live(name);
    if (!subscription)
        return false;
    subscription->sink.fail(std::move(error));
    return true;
}

void ScriptedBackend::respond(const QString &name, std::function<Json(const BackendArgs &)> responder)
{
    if (responder)
        m_responders[name] = std::move(responder);
    else
        m_responders.erase(name);
}

std::shared_ptr<ScriptedBackend::PendingMutation> ScriptedBackend::takePending()
{
    if (m_pending.empty())
        return nullptr;
    // Removes from the front, so pending mutations come out oldest first.
    auto first = m_pending.front();
    m_pending.erase(m_pending.begin());
    return first;
}

} // namespace zelko::test
