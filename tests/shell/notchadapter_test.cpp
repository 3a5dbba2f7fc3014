// The real notch controller behind the delegate, on a fake desktop: the panel placed on the
// next turn, own-item words timed out, sounds, acknowledgements when the pointer comes in.
#include "tests/shell/shellfixture.h"

#include "app/shell/notchadapter.h"
#include "tests/notch/fakedesktop.h"

namespace zelko::test {
namespace {

// Swaps in the real notch controller on a fake screen. invites:create is answered in advance
// because these tests copy an invite link.
class RealNotch : public ShellTest {
protected:
    FakeDesktop desktop;

    void SetUp() override
    {
        ShellTest::SetUp();
        makeNotch = [this](NotchModel &model) {
            return std::unique_ptr<NotchPort>(
                std::make_unique<NotchAdapter>(std::make_unique<NotchController>(
                    model, desktop.make(plainScreen()), time, time, defaults)));
        };
        backend.respond(QStringLiteral("invites:create"), [](const BackendArgs &) {
            return Json { { "token", "tok1" }, { "expiresAt", 1.0 } };
        });
        launchSignedIn();
    }

    NotchController &controller()
    {
        // The cast holds because makeNotch above always builds a NotchAdapter.
        return static_cast<NotchAdapter *>(delegate->notch())->controller();
    }

    // nullopt when the own item shows no bubble.
    std::optional<QString> meWord()
    {
        const auto &bubbles = delegate->model().bubbles();
        const auto it = bubbles.find(QStringLiteral("me"));
        if (it == bubbles.end())
            return std::nullopt;
        return it->second.text();
    }
};

TEST_F(RealNotch, PanelIsPlacedOnTheNextTurnAndGoesAtSignOut)
{
    ASSERT_NE(desktop.panel, nullptr);
    EXPECT_TRUE(desktop.panel->isVisible());
    pushFriends(Json::array({ friendJson("ann"), friendJson("bob") }));
    EXPECT_EQ(delegate->model().friends().size(), 2u);

    auto out = delegate->signOut();
    settle();
    EXPECT_EQ(delegate->notch(), nullptr);
    EXPECT_TRUE(delegate->model().friends().empty());
}

TEST_F(RealNotch, OwnItemWordsAreReplacedAndTimedOut)
{
    auto link = delegate->copyInviteLink();
    EXPECT_EQ(meWord(), QStringLiteral("link copied \u2713"));
    // The sound word replaces the link word at 1.5 s. At 3.4 s the sound word is still shown, so
    // the link word's timer was cancelled. It goes at 3.5 s, 2 s after it appeared.
    time.advanceSeconds(1.5);
    delegate->toggleSound();
    EXPECT_EQ(meWord(), QStringLiteral("sound off"));
    time.advanceSeconds(1.9);
    EXPECT_EQ(meWord(), QStringLiteral("sound off")) << "the earlier removal was cancelled";
    time.advanceSeconds(0.1);
    EXPECT_EQ(meWord(), std::nullopt);
}

TEST_F(RealNotch, IncomingBumpPlaysItsSoundOnlyWithSoundOn)
{
    pushFriends(Json::array({ friendJson("ann") }));
    backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "ann" }, { "tier", 7 }, { "silent", false },
            { "deliveredAt", 1.0 } } }));
    // The incoming bump plays exactly one sound.
    EXPECT_EQ(desktop.sounds->played, QStringList { QStringLiteral("bump3") });

    delegate->toggleSound();
    // With sound now off, the repeated b1 and the new b2 play nothing, yet ann's bubble still
    // shows.
    backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "ann" }, { "tier", 7 }, { "silent", false },
                          { "deliveredAt", 1.0 } },
            { { "id", "b2" }, { "from", "ann" }, { "tier", 1 }, { "silent", false },
                { "deliveredAt", 2.0 } } }));
    EXPECT_EQ(desktop.sounds->played.size(), 1);
    EXPECT_TRUE(delegate->model().bubbles().count(QStringLiteral("ann")));
}

TEST_F(RealNotch, PointerComingInAcknowledgesTheInbox)
{
    pushFriends(Json::array({ friendJson("ann") }));
    backend.push(QStringLiteral("bumps:inbox"),
        Json::array({ { { "id", "b1" }, { "from", "ann" }, { "tier", 1 }, { "silent", true },
            { "deliveredAt", 1.0 } } }));
    backend.clearCalls();
    // Two moves inside the panel send a single acknowledgement.
    controller().pointerMoved(QPointF(5, 5));
    controller().pointerMoved(QPointF(6, 5));
    EXPECT_EQ(backend.mutations(QStringLiteral("bumps:ack")).size(), 1u);
}

} // namespace
} // namespace zelko::test
