// What the engine, the notch model and the presence engine report, and where it goes.
#include "tests/shell/shellfixture.h"

#include "app/presence/presenceengine.h"
#include "app/shell/presenceadapter.h"

namespace zelko::test {
namespace {

// Launches with a stored token, so the app runs straight into the notch, then drops the launch's
// log lines.
class Routing : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        launchSignedIn();
        log.take();
    }
};

TEST_F(Routing, EngineEventsReachTheNotchOnlyWhileItIsShown)
{
    pushFriends(Json::array({ friendJson("ann", "away") }));
    // ann going from away to online logs no flash, while bob, who is new, gets a "joined" flash
    // for 3 seconds before the new list.
    pushFriends(Json::array({ friendJson("ann", "online"), friendJson("bob") }));
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        (QStringList { QStringLiteral("notch friends ann"),
            QStringLiteral("notch flash joined bob 3"), QStringLiteral("notch friends ann bob") }));

    delegate->friendArrived(friendOf("ann"));
    delegate->sendCorrected(friendOf("ann"), SendOutcome::held);
    delegate->flashFriendEvent(friendOf("ann"), InlineEvent::missed, 2.0);
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        (QStringList { QStringLiteral("notch arrival ann"),
            QStringLiteral("notch outcome ann held"),
            QStringLiteral("notch flash missed ann 2") }));

    // After stopping and settling, the notch is gone, and the same delegate calls log nothing.
    delegate->stopRunning();
    settle();
    log.take();
    delegate->friendArrived(friendOf("ann"));
    delegate->sendCorrected(friendOf("ann"), SendOutcome::held);
    delegate->flashFriendEvent(friendOf("ann"), InlineEvent::joined, 3.0);
    delegate->friendsChanged({ friendOf("ann") });
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('|')).toStdString();
}

TEST_F(Routing, IncomingBumpAlwaysSendsItsEvent)
{
    pushFriends(Json::array({ friendJson("ann") }));
    log.take();
    // The inbox bump has tier 7, yet both the notch line and the event show tier 3.
    ASSERT_TRUE(backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "ann" }, { "tier", 7 }, { "silent", false },
            { "deliveredAt", 1.0 } } })));
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("notch incoming ann 3"),
            QStringLiteral("event bump_received {\"tier\":3}") }));

    // At the gate, with no notch: nothing is shown but the event is still sent.
    delegate->stopRunning();
    settle();
    log.take();
    // With no notch, the bump's tier goes into the event unchanged.
    delegate->incomingBump(friendOf("ann"), 2);
    EXPECT_EQ(log.take(), QStringList { QStringLiteral("event bump_received {\"tier\":2}") });
}

TEST_F(Routing, FirstFriendsAtTheGateFinishOnboarding)
{
    // Brings the app back to onboarding with the fixture's window and starts running without a
    // notch, so friends lists arrive while the window is open.
    delegate->stopRunning();
    delegate->showOnboarding();
    auto *window = static_cast<FakeOnboarding *>(delegate->onboarding());
    delegate->startRunning(false);
    settle();

    // Another step than the gate: the window stays.
    pushFriends(Json::array({ friendJson("ann") }));
    EXPECT_EQ(delegate->onboarding(), window);

    // Only the window's atGate decides whether a friends list can finish onboarding.
    window->atGate = true;
    pushFriends(Json::array());
    EXPECT_EQ(delegate->onboarding(), window) << "an empty list lets nobody through";
    pushFriends(Json::array({ friendJson("ann") }));
    EXPECT_EQ(delegate->onboarding(), nullptr);
    ASSERT_NE(delegate->notch(), nullptr);
    settle();
    // The notch starts only after settle(), not in the same turn as the push.
    EXPECT_TRUE(log.contains(QStringLiteral("notch start")));
}

TEST_F(Routing, MeRecordSetsTheOwnItemAndIdentifies)
{
    ASSERT_TRUE(backend.push(QStringLiteral("auth:me"),
        Json { { "_id", "u1" }, { "username", "ann" }, { "displayName", "Ann Lee" },
            { "photoUrl", "https://photos.example/ann.jpg" } }));
    // The initial comes from the display name: "Ann Lee" gives "A".
    EXPECT_EQ(delegate->model().myInitial(), QStringLiteral("A"));
    EXPECT_EQ(
        delegate->model().myPhotoURL(), QUrl(QStringLiteral("https://photos.example/ann.jpg")));
    // Only the user id and the username are sent with identify; the display name and photo are
    // not.
    EXPECT_EQ(log.take(), QStringList { QStringLiteral("identify u1 {\"username\":\"ann\"}") });

    // No record: the own item keeps what it had, and nobody is identified.
    ASSERT_TRUE(backend.push(QStringLiteral("auth:me"), Json()));
    EXPECT_EQ(delegate->model().myInitial(), QStringLiteral("A"));
    EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(Routing, BumpClickShowsTheOutcomeAcksWhenItShouldAndSendsItsEvent)
{
    // Friends are pushed to the backend and set on the model directly, so the strip's item for bob
    // carries the unacknowledged bump.
    pushFriends(Json::array({ friendJson("ann", "online"), friendJson("bob", "away", true) }));
    // The strip holds bob with an unacknowledged bump.
    delegate->model().setFriends({ friendOf("ann"), friendOf("bob", "away", true) });
    backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "bob" }, { "tier", 1 }, { "silent", true },
                          { "deliveredAt", 1.0 } },
            { { "id", "b2" }, { "from", "ann" }, { "tier", 1 }, { "silent", true },
                { "deliveredAt", 1.0 } } }));
    log.take();
    backend.clearCalls();

    // onBump takes the friend and whether it is a reply. ann has nothing unacknowledged, so no ack
    // goes out.
    delegate->model().onBump()(friendOf("ann"), false);
    EXPECT_TRUE(backend.mutations(QStringLiteral("bumps:ack")).empty())
        << "no reply and nothing unacknowledged";
    // bob's bump is acknowledged by the id of his inbox entry, b1. The outcome is held, presumably
    // because of bob's away state.
    delegate->model().onBump()(friendOf("bob", "away"), false);
    ASSERT_EQ(backend.mutations(QStringLiteral("bumps:ack")).size(), 1u);
    EXPECT_EQ(backend.mutations(QStringLiteral("bumps:ack"))[0].args.at(QStringLiteral("id")),
        BackendArg::string(QStringLiteral("b1")));
    delegate->model().onBump()(friendOf("ann"), true);

    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("notch outcome ann sent"),
            QStringLiteral("event bump_sent {\"outcome\":\"sent\",\"reply\":false}"),
            QStringLiteral("notch outcome bob held"),
            QStringLiteral("event bump_sent {\"outcome\":\"held\",\"reply\":false}"),
            QStringLiteral("notch outcome ann sent"),
            QStringLiteral("event bump_sent {\"outcome\":\"sent\",\"reply\":true}") }));
    // Two clicks on ann within the window make one bump of tier 2.
    time.advanceSeconds(2);
    // Two sends go out: one for bob and one for ann's two clicks.
    ASSERT_EQ(backend.mutations(QStringLiteral("bumps:send")).size(), 2u);
}

TEST_F(Routing, BumpClickWithoutTheNotchCountsNothing)
{
    pushFriends(Json::array({ friendJson("ann") }));
    delegate->stopRunning();
    settle();
    log.take();
    // With no notch running, the click is dropped: nothing is sent even after the bump window has
    // passed.
    delegate->bumpFriend(friendOf("ann"), true);
    time.advanceSeconds(3);
    EXPECT_TRUE(backend.mutations(QStringLiteral("bumps:send")).empty());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(Routing, OwnItemClickShowsTheResolvedStateWithItsWord)
{
    auto *presence = static_cast<FakePresence *>(delegate->presence());
    // The notch shows the state the presence port resolves, not the one clicked. Choosing focus
    // sets manual focus.
    delegate->model().onSetMyState()(PresenceState::focus);
    EXPECT_TRUE(presence->manualFocus());
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        QStringList { QStringLiteral("notch myState focus word") });

    // In a call, the call wins and its word shows; the manual choice stays set.
    presence->resolved = PresenceState::call;
    delegate->model().onSetMyState()(PresenceState::focus);
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        QStringList { QStringLiteral("notch myState call word") });
    EXPECT_TRUE(presence->manualFocus());

    presence->resolved = PresenceState::online;
    delegate->model().onSetMyState()(PresenceState::online);
    // Choosing online clears manual focus.
    EXPECT_FALSE(presence->manualFocus());
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        QStringList { QStringLiteral("notch myState online word") });
}

TEST_F(Routing, DetectedPresenceUpdatesTheModelWithoutAWordAndAlwaysSendsItsEvent)
{
    auto *presence = static_cast<FakePresence *>(delegate->presence());
    // A detected change updates the model and sends its event, but logs no notch line.
    presence->setState(PresenceState::away);
    EXPECT_EQ(delegate->model().myState(), PresenceState::away);
    EXPECT_EQ(log.take(),
        QStringList { QStringLiteral("event presence_state_changed {\"state\":\"away\"}") });

    // Before the notch shows (onboarding still open), only the event goes out.
    delegate->stopRunning();
    delegate->startRunning(false);
    settle();
    log.take();
    static_cast<FakePresence *>(delegate->presence())->setState(PresenceState::call);
    // Before the notch shows, the model keeps its earlier state, while the event still reports the
    // new one.
    EXPECT_EQ(delegate->model().myState(), PresenceState::away);
    EXPECT_EQ(log.take(),
        QStringList { QStringLiteral("event presence_state_changed {\"state\":\"call\"}") });
}

TEST_F(Routing, PointerIntoThePanelAcknowledgesTheWholeInbox)
{
    pushFriends(Json::array({ friendJson("ann"), friendJson("bob") }));
    backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "bob" }, { "tier", 1 }, { "silent", true },
                          { "deliveredAt", 1.0 } },
            { { "id", "b2" }, { "from", "ann" }, { "tier", 1 }, { "silent", true },
                { "deliveredAt", 1.0 } } }));
    // Acks are answered with null, so both succeed.
    backend.respond(QStringLiteral("bumps:ack"), [](const BackendArgs &) { return Json(); });
    auto *notch = static_cast<FakeNotch *>(delegate->notch());
    ASSERT_TRUE(notch->onBarEnter);
    // Entering the bar acknowledges every inbox entry, two here, not just the hovered friend's.
    notch->onBarEnter();
    settle();
    EXPECT_EQ(backend.mutations(QStringLiteral("bumps:ack")).size(), 2u);
}

TEST_F(Routing, NoEventsWithoutAnAnalyticsKey)
{
    // The delegate is torn down first, so the config and analytics changes take effect when the
    // base SetUp builds a new one.
    TearDown();
    config.posthogKey.clear();
    analytics.started = false;
    // Deliberately the plain fixture's set-up: this test launches on its own terms.
    ShellTest::SetUp(); // NOLINT(bugprone-parent-virtual-call)
    launchSignedIn();
    pushFriends(Json::array({ friendJson("ann") }));
    backend.push(QStringLiteral("auth:me"),
        Json { { "_id", "u1" }, { "username", "ann" }, { "displayName", "Ann" } });
    delegate->incomingBump(friendOf("ann"), 1);
    delegate->bumpFriend(friendOf("ann"), false);
    static_cast<FakePresence *>(delegate->presence())->setState(PresenceState::away);
    auto task = delegate->signOut();
    settle();
    // Nothing analytic is logged: no event, no identify, and no analytics reset, even on sign-out.
    for (const QString &line : std::as_const(log.lines)) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("event"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("identify"))) << line.toStdString();
        EXPECT_NE(line, QStringLiteral("analytics reset"));
    }
}

} // namespace
} // namespace zelko::test

namespace zelko::test {
namespace {

/// Answers the presence engine's probes from the test's variables.
struct Machine {
    // Read on every evaluation, so changing a field changes the engine's next result.
    double idle = 0;
    bool dnd = false;
};

class IdleFromMachine final : public IdleProbe {
public:
    explicit IdleFromMachine(Machine &m) : m_machine(m) {}
    double idleSeconds() override { return m_machine.idle; }

private:
    // A reference to the fixture's machine member, which outlives the delegate that TearDown
    // resets.
    Machine &m_machine;
};

class DndFromMachine final : public DoNotDisturbProbe {
public:
    explicit DndFromMachine(Machine &m) : m_machine(m) {}
    bool doNotDisturbActive() override { return m_machine.dnd; }

private:
    Machine &m_machine;
};

// Uses the real presence engine, fed by the test's machine, with no hard-away observers and the
// fixture's clock for both time sources.
class RoutingWithPresenceEngine : public ShellTest {
protected:
    Machine machine;

    void SetUp() override
    {
        ShellTest::SetUp();
        makePresence = [this](std::unique_ptr<PresenceReporter> reporter) {
            PresenceProbes probes;
            probes.idle = std::make_unique<IdleFromMachine>(machine);
            probes.doNotDisturb = std::make_unique<DndFromMachine>(machine);
            return std::unique_ptr<PresencePort>(std::make_unique<PresenceAdapter>(
                std::make_unique<PresenceEngine>(std::move(reporter), std::move(probes),
                                                 std::vector<std::unique_ptr<HardAwayObserver>>{},
                                                 defaults, time, time)));
        };
        // Every heartbeat is answered "online".
        backend.respond(QStringLiteral("presence:heartbeat"),
                        [](const BackendArgs &) { return Json{{"effective", "online"}}; });
        launchSignedIn();
        log.take();
    }
};

TEST_F(RoutingWithPresenceEngine, OwnItemClickWhileIdleShowsAwayAndFocusOnceBack)
{
    // Idle for 400 seconds, a focus click shows "away" with its word, while manual focus is still
    // recorded.
    machine.idle = 400;
    delegate->model().onSetMyState()(PresenceState::focus);
    EXPECT_EQ(log.take(QStringLiteral("notch")),
              QStringList{QStringLiteral("notch myState away word")});
    EXPECT_TRUE(delegate->presence()->manualFocus());

    // Back at the keyboard: the next evaluation resolves the manual choice, without a word.
    machine.idle = 0;
    // At the next evaluation, 5 seconds later, focus resolves: the model and the event change, but
    // the notch gets no word.
    time.advanceSeconds(5);
    EXPECT_EQ(delegate->model().myState(), PresenceState::focus);
    EXPECT_TRUE(log.contains(QStringLiteral("event presence_state_changed {\"state\":\"focus\"}")));
    EXPECT_TRUE(log.take(QStringLiteral("notch")).isEmpty());
}

TEST_F(RoutingWithPresenceEngine, FocusDetectionSettingReachesTheEngine)
{
    machine.dnd = true;
    // Do Not Disturb alone resolves to focus once the engine evaluates again.
    time.advanceSeconds(5);
    EXPECT_EQ(delegate->model().myState(), PresenceState::focus);
    // The menu's focus detection item switches it off; the next evaluation reads it.
    delegate->toggleFocusDetection();
    time.advanceSeconds(5);
    EXPECT_EQ(delegate->model().myState(), PresenceState::online);
}

} // namespace
} // namespace zelko::test
