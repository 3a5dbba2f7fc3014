#pragma once

#include "BumpCore/bumpengine.h"
#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

/// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace zelko::test {

/// One friend as `friends:list` delivers it; the display name defaults to the id.
inline Json friendJson(const std::string &id, const std::string &state, const std::string &name = {})
{
    return Json{{"id", id},
                {"username", id},
                {"displayName", name.empty() ? id : name},
                {"state", state},
                {"hasUnackedBump", false}};
}

/// A friends list from (id, state) pairs.
inline Json friendsJson(std::initializer_list<std::pair<std::string, std::string>> friends)
{
    Json list = Json::array();
    for (const auto &[id, state] : friends)
        list.push_back(friendJson(id, state));
    return list;
}

inline Json inboxJson(const std::string &id, const std::string &from, double tier = 1, bool silent = false)
{
    return Json{{"id", id}, {"from", from}, {"tier", tier}, {"silent", silent}, {"deliveredAt", 1000.0}};
}

inline Json sentJson(const std::string &id, const std::string &to, const std::string &status)
{
    return Json{{"id", id}, {"to", to}, {"status", status}, {"tier", 1.0}, {"createdAt", 1000.0}};
}

inline Friend friendOf(const std::string &id, PresenceState state)
{
    return FriendRecord::fromJson(friendJson(id, rawValue(state).toStdString())).asFriend();
}

/// An engine on the scripted backend, in-memory defaults and virtual time, whose callbacks
/// write one line each into `events`:
/// "friends a b", "joined a", "arrival a", "incoming a 2", "missed a", "corrected a held",
/// "me <username>" or "me none".
class EngineTest : public ::testing::Test {
protected:
    ScriptedBackend backend;
    MemoryDefaults defaults;
    VirtualTime time;
    std::unique_ptr<BumpEngine> engine;
    QStringList events;

    void SetUp() override { create(); }

    /// (Re)creates the engine, loading whatever `defaults` holds now.
    void create()
    {
        engine.reset();
        engine = std::make_unique<BumpEngine>(backend, defaults, time, time);
        const auto name = [](const Friend &f) { return f.id(); };
        engine->onFriendsChanged = [this](const std::vector<Friend> &list) {
            QStringList ids;
            for (const auto &f : list)
                ids << f.id();
            events << (QStringLiteral("friends ") + ids.join(QLatin1Char(' '))).trimmed();
        };
        engine->onMe = [this](const std::optional<MeRecord> &me) {
            events << QStringLiteral("me ") + (me ? me->username : QStringLiteral("none"));
        };
        engine->onIncoming = [this, name](const Friend &f, int tier) {
            events << QStringLiteral("incoming %1 %2").arg(name(f)).arg(tier);
        };
        engine->onArrival = [this, name](const Friend &f) { events << QStringLiteral("arrival ") + name(f); };
        engine->onJoined = [this, name](const Friend &f) { events << QStringLiteral("joined ") + name(f); };
        engine->onMissed = [this, name](const Friend &f) { events << QStringLiteral("missed ") + name(f); };
        engine->onSendCorrected = [this, name](const Friend &f, SendOutcome outcome) {
            events << QStringLiteral("corrected %1 %2").arg(name(f), caseName(outcome));
        };
    }

    /// The events recorded since the last call.
    QStringList take() { return std::exchange(events, {}); }

    void pushFriends(Json list) { ASSERT_TRUE(backend.push(QStringLiteral("friends:list"), std::move(list))); }
    void pushInbox(Json list) { ASSERT_TRUE(backend.push(QStringLiteral("bumps:inbox"), std::move(list))); }
    void pushSent(Json list) { ASSERT_TRUE(backend.push(QStringLiteral("bumps:sent"), std::move(list))); }
    void pushMe(Json me) { ASSERT_TRUE(backend.push(QStringLiteral("auth:me"), std::move(me))); }

    /// Started, with a first friends list already applied (and its events taken).
    void startWithFriends(Json list)
    {
        engine->start();
        pushFriends(std::move(list));
        take();
    }

    /// The stored seen list, sorted (it is kept in no particular order).
    QStringList storedSeen() const
    {
        auto stored = defaults.stringListValue(QStringLiteral("seenBumpIDs"));
        if (!stored)
            return {QStringLiteral("<absent>")};
        stored->sort();
        return *stored;
    }
};

} // namespace zelko::test
