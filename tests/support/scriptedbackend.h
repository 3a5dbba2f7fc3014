#pragma once

#include "BumpCore/backend.h"

#include <functional>
#include <vector>

namespace zelko::test {

/// A `Backend` for tests: records every call with its arguments and lets the test push
/// subscription values, completions and failures, and answer mutations.
///
/// A mutation is answered at once by the responder set for its name (which returns the
/// result or throws); without a responder it stays pending until the test settles it.
class ScriptedBackend final : public Backend {
public:
    struct Call {
        QString name;
        BackendArgs args;
        bool isSubscription = false;
    };

    struct Subscription {
        QString name;
        BackendArgs args;
        StreamSink sink;
        bool released = false;
    };

    struct PendingMutation {
        QString name;
        BackendArgs args;
        Promise<Json> promise;
    };

    JsonStream subscribeJson(QString name, BackendArgs args) override;
    QCoro::Task<Json> mutationJson(QString name, BackendArgs args) override;

    /// Every call in order, subscriptions and mutations alike.
    const std::vector<Call> &calls() const { return m_calls; }
    /// The names of the calls in order.
    QStringList callNames() const;
    /// The mutations called with `name`, in order.
    std::vector<Call> mutations(const QString &name) const;
    void clearCalls() { m_calls.clear(); }

    /// Every subscription ever opened, in order (released ones stay, marked).
    const std::vector<std::shared_ptr<Subscription>> &subscriptions() const { return m_subscriptions; }
    /// The latest subscription to `name` that is still open, or null.
    std::shared_ptr<Subscription> live(const QString &name) const;
    /// Pushes a value to the latest open subscription to `name`; false when there is none.
    bool push(const QString &name, Json value);
    bool complete(const QString &name);
    bool fail(const QString &name, std::exception_ptr error);

    /// Answers every later mutation named `name` at once with what `responder` returns or
    /// throws. An empty function removes the responder.
    void respond(const QString &name, std::function<Json(const BackendArgs &)> responder);
    /// Mutations without a responder, in call order; settle them through their promise.
    std::vector<std::shared_ptr<PendingMutation>> &pending() { return m_pending; }
    /// Removes and returns the oldest pending mutation (null when none is pending).
    std::shared_ptr<PendingMutation> takePending();

private:
    std::vector<Call> m_calls;
    std::vector<std::shared_ptr<Subscription>> m_subscriptions;
    std::map<QString, std::function<Json(const BackendArgs &)>> m_responders;
    std::vector<std::shared_ptr<PendingMutation>> m_pending;
};

/// A failure thrown by the scripted backend's tests, standing for a server error.
class ScriptedError : public std::runtime_error {
public:
    explicit ScriptedError(const std::string &what = "scripted failure") : std::runtime_error(what) {}
};

} // namespace zelko::test
