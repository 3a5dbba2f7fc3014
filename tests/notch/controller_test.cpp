/*
 * Tests NotchController against a fake desktop, virtual time and in-memory defaults, with no real
 * window system or clock. The fixture builds a NotchModel of four online friends, records every
 * model callback in vectors and counters, and gives the controller the fake desktop's surfaces for
 * one plain screen. Each test drives the controller through its own methods, signals emitted on
 * the fake event object, or callbacks the fake panel captured. It then steps VirtualTime to fire
 * scheduled work and checks the model, the panel's frame, regions and re-front count, and the
 * recorded callbacks. Timed behaviour is checked just before its deadline and again at it.
 */
#include "BumpUI/notchcontentview.h"
#include "BumpUI/tokens.h"
#include "app/notch/notchcontroller.h"
#include "tests/notch/fakedesktop.h"
#include "tests/support/virtualtime.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace zelko {
namespace {

using test::FakeDesktop;
using test::plainScreen;
using test::VirtualTime;

// All test friends share one fixed name. A friend differs only by its id, which also fills the
// second field, and by its presence state.
Friend person(const QString &id, PresenceState state = PresenceState::online)
{
    return Friend(id, id, QStringLiteral("Blue Fox"), state, false, std::nullopt);
}

// Ids run from f0 to f(count-1), all online. With count 0 the list is empty.
std::vector<Friend> people(int count)
{
    std::vector<Friend> list;
    for (int i = 0; i < count; ++i)
        list.push_back(person(QStringLiteral("f%1").arg(i)));
    return list;
}

// Ids of the own item and the two tool items. The tool tests show that plus asks for an invite and
// gear opens settings.
const QString me = QStringLiteral("me");
const QString plus = QStringLiteral("plus");
const QString gear = QStringLiteral("gear");

class NotchControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source reads the fixture's field, so a test can switch reduced motion at any point.
        // TearDown clears it, so no later code calls into a destroyed fixture.
        Tokens::Motion::setReduceMotionSource([this] { return reduceMotion; });
        // Each bump is recorded as its friend id, plus whether it was a reply to an incoming bump.
        model.setOnBump([this](const Friend &f, bool reply) {
            bumps.push_back({ f.id(), reply });
        });
        model.setOnSetMyState([this](PresenceState s) { states.push_back(s); });
        model.setOnInvite([this] { ++invites; });
        model.setOnSettings([this] { ++settings; });
        // Made only after every model callback is set. The same VirtualTime fills both time
        // parameters, so one advance drives all of the controller's timers.
        controller
            = std::make_unique<NotchController>(model, desktop.make(screen), time, time, defaults);
        controller->setOnBarEnter([this] { ++barEnters; });
    }
    void TearDown() override { Tokens::Motion::setReduceMotionSource({}); }

    /// Starts and lets the first re-front (1 s after start) pass.
    void startSettled()
    {
        // Starting, then moving one second on, lets the first scheduled re-front run. Tests that
        // use this begin from a fixed re-front count.
        controller->start();
        time.advanceSeconds(1.0);
    }
    // at() throws when the id has no face, so a test asking for a missing face fails at once.
    QRectF frameOf(const QString &id) const { return model.faceFrames().at(id); }
    // Returns nullopt when no bubble exists, so expectations compare an optional directly with a
    // Bubble.
    std::optional<Bubble> bubbleOf(const QString &id) const
    {
        const auto it = model.bubbles().find(id);
        if (it == model.bubbles().end())
            return std::nullopt;
        return it->second;
    }
    // A quick click at the face's centre: 0.1 s between press and release, well under the 0.9 s
    // after which a held press turns into "soon".
    void click(const QString &id)
    {
        const QPointF p = frameOf(id).center();
        controller->pressBegan(p);
        time.advanceSeconds(0.1);
        controller->pressEnded(p);
    }

    // With 0 as its third value, the notch height comes out as 24, while 37 in the screen-change
    // test gives 37. The width of 1512 puts the panel's centre at x = 756.
    std::optional<ScreenMetrics> screen = plainScreen(1512, 982, 0);
    VirtualTime time;
    MemoryDefaults defaults;
    NotchModel model { people(4) };
    FakeDesktop desktop;
    std::unique_ptr<NotchController> controller;
    bool reduceMotion = false;
    std::vector<std::pair<QString, bool>> bumps;
    std::vector<PresenceState> states;
    int invites = 0;
    int settings = 0;
    int barEnters = 0;
};

// Window.

TEST_F(NotchControllerTest, StartPlacesThePanelOverThePseudoNotchAndTakesThePointer)
{
    controller->start();
    ASSERT_NE(desktop.panel, nullptr);
    EXPECT_EQ(model.notchWidth(), 185);
    EXPECT_EQ(model.notchHeight(), 24);
    EXPECT_EQ(model.windowSize(), model.neededWindowSize());
    EXPECT_EQ(desktop.panel->frame(), panelFrame(*controller->geometry(), model.windowSize()));
    EXPECT_EQ(desktop.panel->frame().top(), 0);
    // The panel is centred on the screen: 1512 / 2 = 756, within one pixel for rounding.
    EXPECT_NEAR(desktop.panel->frame().center().x(), 756, 1);
    EXPECT_TRUE(desktop.panel->visible);
    EXPECT_TRUE(bool(model.onPointer()));

    // The first re-front comes 1 s after start.
    time.advanceSeconds(0.99);
    EXPECT_EQ(desktop.panel->refronts, 0);
    time.advanceSeconds(0.01);
    EXPECT_EQ(desktop.panel->refronts, 1);
    EXPECT_TRUE(desktop.panel->visible);
}

TEST(NotchControllerNoScreen, ShowsNothingAndLaterCallsOnlyWriteTheModel)
{
    VirtualTime time;
    MemoryDefaults defaults;
    NotchModel model { people(2) };
    FakeDesktop desktop;
    // With no screen the desktop makes no panel. Every later call below must update only the
    // model, and must neither fail nor create a panel.
    NotchController controller(model, desktop.make(std::nullopt), time, time, defaults);
    controller.start();
    EXPECT_EQ(desktop.panelsMade, 0);
    controller.relayout();
    // A re-front with no panel, followed by ten seconds of heartbeats, still makes no panel.
    controller.scheduleRefront(0);
    time.advanceSeconds(10);
    controller.setFriends(people(3));
    EXPECT_EQ(model.friends().size(), 3u);
    controller.showSendOutcome(SendOutcome::sent, model.friends()[0]);
    EXPECT_EQ(model.bubbles().size(), 1u);
    EXPECT_EQ(desktop.panelsMade, 0);
}

TEST_F(NotchControllerTest, ScreenChangeRelaysOutAtOnceAndReFrontsAfterAFifthOfASecond)
{
    startSettled();
    const int outs = desktop.panel->refronts;
    // A 1920-wide screen moves the centre to 960 at once, while the re-front waits 0.2 s.
    desktop.screens->screen = plainScreen(1920, 1080, 37);
    Q_EMIT desktop.events->screensChanged();
    EXPECT_EQ(model.notchHeight(), 37);
    EXPECT_EQ(desktop.panel->frame(), panelFrame(*controller->geometry(), model.windowSize()));
    EXPECT_NEAR(desktop.panel->frame().center().x(), 960, 1);
    time.advanceSeconds(0.19);
    EXPECT_EQ(desktop.panel->refronts, outs);
    time.advanceSeconds(0.01);
    EXPECT_EQ(desktop.panel->refronts, outs + 1);

    // A screen gone at a relayout keeps the old geometry and frame.
    const QRect frame = desktop.panel->frame();
    // With no screen at relayout time, the frame and notch height keep their previous values
    // instead of being reset.
    desktop.screens->screen.reset();
    Q_EMIT desktop.events->screensChanged();
    EXPECT_EQ(desktop.panel->frame(), frame);
    EXPECT_EQ(model.notchHeight(), 37);
}

TEST_F(NotchControllerTest, EachDesktopEventReFrontsAfterItsDelay)
{
    startSettled();
    // Each event's re-front delay in seconds. Each one is checked 1 ms before its delay, and again
    // at it.
    struct Case {
        std::function<void()> emit;
        double delay;
        const char *name;
    } cases[] = {
        { [&] { Q_EMIT desktop.events->workspaceChanged(); }, 0.05, "workspace" },
        { [&] { Q_EMIT desktop.events->activeWindowChanged(); }, 0, "active window" },
        { [&] { Q_EMIT desktop.events->enteredFullScreen(); }, 0.2, "enter full screen" },
        { [&] { Q_EMIT desktop.events->exitedFullScreen(); }, 0.2, "exit full screen" },
        { [&] { Q_EMIT desktop.events->resumed(); }, 0.5, "resume" },
        { [&] { Q_EMIT desktop.events->sessionBecameActive(); }, 0.3, "session" },
        { [&] { Q_EMIT desktop.events->screenUnlocked(); }, 0.3, "unlock" },
    };
    // Each case starts from the count the previous case left, and that case's re-front has already
    // run, so only the heartbeat is pending.
    for (const Case &c : cases) {
        const int outs = desktop.panel->refronts;
        c.emit();
        if (c.delay > 0) {
            time.advanceSeconds(c.delay - 0.001);
            EXPECT_EQ(desktop.panel->refronts, outs) << c.name;
            time.advanceSeconds(0.001);
        } else {
            // Even without a delay the re-front runs on a later turn, not inside the signal.
            EXPECT_EQ(desktop.panel->refronts, outs) << c.name;
            // runDue runs what is due now without moving time, so a zero delay still needs one
            // turn.
            time.runDue();
        }
        EXPECT_EQ(desktop.panel->refronts, outs + 1) << c.name;
        EXPECT_TRUE(desktop.panel->visible);
    }
}

// Unlock at t=0 is due at 0.3. Workspace at 0.1 is due at 0.15 and takes the unlock's place. The
// count rises once at 0.15 and does not rise again through 1.15 s.
TEST_F(NotchControllerTest, OnlyTheLaterOfTwoPendingReFrontsRuns)
{
    startSettled();
    const int outs = desktop.panel->refronts;
    Q_EMIT desktop.events->screenUnlocked(); // due at 0.3
    time.advanceSeconds(0.1);
    Q_EMIT desktop.events->workspaceChanged(); // due at 0.15, replaces it
    time.advanceSeconds(0.05);
    EXPECT_EQ(desktop.panel->refronts, outs + 1);
    time.advanceSeconds(1);
    EXPECT_EQ(desktop.panel->refronts, outs + 1);
}

// The heartbeat checks every 3 s. It re-fronts only when the panel is hidden or off the active
// workspace.
TEST_F(NotchControllerTest, HeartbeatReFrontsAHiddenPanelOrOneOnAnotherWorkspace)
{
    startSettled();
    int outs = desktop.panel->refronts;
    // All is well: the heartbeat does nothing, and it is the only thing scheduled.
    time.advanceSeconds(6);
    EXPECT_EQ(desktop.panel->refronts, outs);
    // The single pending item is the heartbeat itself. Nothing else stays scheduled while all is
    // well.
    EXPECT_EQ(time.pendingCount(), 1u);

    desktop.panel->visible = false;
    time.advanceSeconds(3);
    EXPECT_TRUE(desktop.panel->visible);
    EXPECT_EQ(desktop.panel->refronts, outs + 1);

    outs = desktop.panel->refronts;
    desktop.panel->onActiveWorkspace = false;
    time.advanceSeconds(3);
    EXPECT_EQ(desktop.panel->refronts, outs + 1);
}

TEST_F(NotchControllerTest, APanelReportedHiddenIsReFrontedAtOnceAndAShownOneIsLeftAlone)
{
    startSettled();
    // The controller installs this callback on the panel at start. Without it, hide reports would
    // never reach the controller.
    ASSERT_TRUE(desktop.panel->onMaybeHidden);
    const int outs = desktop.panel->refronts;
    // A report while it is still shown changes nothing.
    desktop.panel->onMaybeHidden();
    time.runDue();
    EXPECT_EQ(desktop.panel->refronts, outs);

    // Runs once for the hidden panel and once for the panel on another workspace. The 3 s step at
    // the end moves past the one-re-front-per-beat limit shown in the next test, so the second
    // report may re-front again.
    for (bool *field : { &desktop.panel->visible, &desktop.panel->onActiveWorkspace }) {
        const int before = desktop.panel->refronts;
        *field = false;
        desktop.panel->onMaybeHidden();
        time.runDue(); // no time passes: the heartbeat is not waited for
        EXPECT_EQ(desktop.panel->refronts, before + 1);
        EXPECT_TRUE(desktop.panel->visible && desktop.panel->onActiveWorkspace);
        time.advanceSeconds(3);
    }
}

TEST_F(NotchControllerTest, APanelHiddenAgainAsSoonAsItShowsIsReFrontedOnceAHeartbeat)
{
    startSettled();
    time.advanceSeconds(1.5); // between two beats
    const int outs = desktop.panel->refronts;
    // A window manager that hides the panel again on every report.
    for (int i = 0; i < 5; ++i) {
        desktop.panel->visible = false;
        desktop.panel->onMaybeHidden();
        time.runDue();
    }
    EXPECT_EQ(desktop.panel->refronts, outs + 1);
    EXPECT_FALSE(desktop.panel->visible);
    // The heartbeat still brings it back on its own beat.
    time.advanceSeconds(1.5);
    EXPECT_TRUE(desktop.panel->visible);
    EXPECT_EQ(desktop.panel->refronts, outs + 2);
}

TEST_F(NotchControllerTest, AReFrontCancelsAPressWithoutAClick)
{
    // A re-front ends a press that is in progress: pressed and hold progress clear, and the will
    // bubble goes. A release afterwards is not taken as a click.
    startSettled();
    const QPointF p = frameOf(QStringLiteral("f0")).center();
    controller->pressBegan(p);
    EXPECT_EQ(model.pressed(), QStringLiteral("f0"));
    controller->scheduleRefront(0);
    time.runDue();
    EXPECT_FALSE(controller->pressId().has_value());
    EXPECT_FALSE(model.pressed().has_value());
    EXPECT_EQ(model.holdProgress(), 0);
    EXPECT_FALSE(bubbleOf(QStringLiteral("f0")).has_value());
    controller->pressEnded(p);
    EXPECT_TRUE(bumps.empty());
}

TEST_F(NotchControllerTest, PresenceOnlyChangeKeepsThePanelAndANewFriendResizesIt)
{
    // Only a change in the number of friends resizes the window. A state change alone keeps the
    // size and the frame.
    startSettled();
    const QRect frame = desktop.panel->frame();
    const QSizeF size = model.windowSize();
    auto list = model.friends();
    list[1].state = PresenceState::away;
    controller->setFriends(list);
    EXPECT_EQ(model.friends()[1].state, PresenceState::away);
    EXPECT_EQ(model.windowSize(), size);
    EXPECT_EQ(desktop.panel->frame(), frame);

    list.push_back(person(QStringLiteral("new")));
    controller->setFriends(list);
    EXPECT_GT(model.windowSize().width(), size.width());
    EXPECT_EQ(model.windowSize(), model.neededWindowSize());
    EXPECT_EQ(desktop.panel->frame(), panelFrame(*controller->geometry(), model.windowSize()));
    EXPECT_GT(desktop.panel->frame().width(), frame.width());
    // The wider panel stays centred where the narrower one was.
    EXPECT_NEAR(desktop.panel->frame().center().x(), frame.center().x(), 1);
}

TEST_F(NotchControllerTest, InputRegionCoversTheStripAndFollowsBubblesAndHover)
{
    startSettled();
    const QRegion &input = desktop.panel->input;
    // The strip that the form draws, starting at formX from the top of the window. Its centre must
    // take input.
    const QRectF slab(model.formX(), 0, model.formSize().width(), model.formSize().height());
    EXPECT_TRUE(input.contains(slab.center().toPoint()));
    // The empty corners of the panel let clicks through.
    EXPECT_FALSE(input.contains(QPoint(2, int(model.windowSize().height()) - 2)));
    EXPECT_FALSE(input.contains(QPoint(int(model.windowSize().width()) - 2, 2)));

    // A bubble widens both the input and drawn regions while it lasts. When its 1.0 s lifetime
    // ends, it is taken out of the input region again.
    const QString f0 = QStringLiteral("f0");
    controller->setTimedBubble(f0, Bubble::event(InlineEvent::sent), 1.0);
    const QRectF bubble = model.bubblePlacements().at(f0).frame;
    EXPECT_TRUE(desktop.panel->input.contains(bubble.center().toPoint()));
    EXPECT_TRUE(desktop.panel->drawn.contains(bubble.center().toPoint()));
    time.advanceSeconds(1.0);
    EXPECT_FALSE(desktop.panel->input.contains(bubble.center().toPoint()));

    // The hovered face keeps its hover 30 points beside it, so the panel takes input there.
    const QRectF g = frameOf(gear);
    // 30 points right of the gear is inside its hover margin: outside the input region until the
    // gear is hovered, and inside it after.
    const QPoint beside(int(g.right() + 30), int(g.center().y()));
    EXPECT_FALSE(desktop.panel->input.contains(beside));
    controller->pointerMoved(g.center());
    EXPECT_TRUE(desktop.panel->input.contains(beside));
}

TEST_F(NotchControllerTest, DrawnRegionIsWhatTheStripDrawsOpaque)
{
    startSettled();
    // Bubbles in the first and the second row, so both a plain tail and a stem are drawn.
    controller->setBubble(QStringLiteral("f0"), Bubble::word(QStringLiteral("a long word here")));
    controller->setBubble(QStringLiteral("f1"), Bubble::word(QStringLiteral("another long one")));
    ASSERT_EQ(model.bubblePlacements().size(), 2u);
    ASSERT_NE(model.bubblePlacements().at(QStringLiteral("f0")).row,
        model.bubblePlacements().at(QStringLiteral("f1")).row);

    // The strip is painted into a transparent image, so that each pixel's alpha can be compared
    // with the panel's drawn region.
    QImage drawn(model.windowSize().toSize(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // In its own scope, so the painter finishes before the pixels are read.
        NotchContentView view(model, nullptr);
        QPainter painter(&drawn);
        view.paintContent(painter);
    }
    // Every pixel the strip covers is in the window's shape; every pixel it leaves clear (the
    // ears, the rounded corners, beside the tails) is not. Antialiased edges may go either way.
    const QRegion &region = desktop.panel->drawn;
    // Alpha of 192 or more must lie inside the region, and 64 or less outside it. Values in
    // between are antialiased edges and are skipped. The check stops after ten mismatches to keep
    // the output short.
    int mismatches = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const int alpha = drawn.pixelColor(x, y).alpha();
            if (alpha > 64 && alpha < 192)
                continue;
            if (region.contains(QPoint(x, y)) != (alpha >= 192)) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << x << "," << y << " alpha " << alpha;
                if (++mismatches == 10)
                    return;
            }
        }
    }
}

// Pointer.

TEST_F(NotchControllerTest, BarEnterFiresOncePerEntry)
{
    // The first move enters the bar. Later moves inside it, even onto a face, add no entries.
    // Leaving, reported as nullopt, clears the hover, and the next move counts as a new entry.
    startSettled();
    controller->pointerMoved(QPointF(5, 5));
    controller->pointerMoved(QPointF(50, 5));
    controller->pointerMoved(frameOf(QStringLiteral("f1")).center());
    EXPECT_EQ(barEnters, 1);
    controller->pointerMoved(std::nullopt);
    EXPECT_FALSE(model.hoveredId().has_value());
    controller->pointerMoved(QPointF(5, 5));
    EXPECT_EQ(barEnters, 2);
}

TEST_F(NotchControllerTest, HoverStaysWithinItsMarginsAndThenClears)
{
    startSettled();
    const QRectF g = frameOf(gear);
    controller->pointerMoved(g.center());
    EXPECT_EQ(model.hoveredId(), gear);
    // Before each step the pointer goes back to the gear's centre, so the hover is set again. 6
    // and 30 points to the right keep it, and 45 clears it.
    struct Step {
        double dx;
        bool stays;
    } steps[] = { { 6, true }, { 30, true }, { 45, false } };
    for (const Step &s : steps) {
        controller->pointerMoved(g.center());
        controller->pointerMoved(QPointF(g.right() + s.dx, g.center().y()));
        EXPECT_EQ(model.hoveredId().has_value(), s.stays) << s.dx;
    }
}

TEST_F(NotchControllerTest, HoverFollowsThePointerOutOfTheCutWindowWithinItsMargins)
{
    startSettled();
    const std::size_t idle = time.pendingCount();
    const QString id = QStringLiteral("f1");
    const QRectF face = frameOf(id);
    const QPointF below(face.center().x(), face.bottom() + 11);
    // The window is cut to what it draws: this is off the panel.
    ASSERT_FALSE(desktop.panel->drawn.contains(below.toPoint()));

    // While the panel reports the pointer at 11 points below the face, the controller keeps
    // reading it on a timer. The pending count returning to idle shows that this reading stops.
    controller->pointerMoved(face.center());
    ASSERT_EQ(model.hoveredId(), id);
    // The panel reports the pointer gone while it is 11 points below the face: the hover
    // stays, and the pointer is followed.
    desktop.panel->pointer = below;
    controller->pointerMoved(std::nullopt);
    EXPECT_EQ(model.hoveredId(), id);
    time.advanceSeconds(0.5);
    EXPECT_EQ(model.hoveredId(), id);
    EXPECT_EQ(controller->pointer(), below);
    // Coming back is no new entry.
    controller->pointerMoved(face.center());
    EXPECT_EQ(barEnters, 1);
    EXPECT_EQ(time.pendingCount(), idle);

    // Out again, then past the margin: the hover ends once, and the following stops.
    int hoverChanges = 0;
    QObject::connect(&model, &NotchModel::hoveredIdChanged, [&] { ++hoverChanges; });
    controller->pointerMoved(std::nullopt);
    desktop.panel->pointer = QPointF(face.center().x(), face.bottom() + 13);
    time.advanceSeconds(0.1);
    EXPECT_FALSE(model.hoveredId().has_value());
    EXPECT_FALSE(controller->pointer().has_value());
    EXPECT_EQ(hoverChanges, 1);
    EXPECT_EQ(time.pendingCount(), idle);
    controller->pointerMoved(face.center());
    EXPECT_EQ(barEnters, 2);
}

TEST_F(NotchControllerTest, HoverEndsWhenThePointerLeavesForAnythingButTheMargins)
{
    startSettled();
    const std::size_t idle = time.pendingCount();
    const QRectF face = frameOf(QStringLiteral("f1"));
    // Still over the face (another window covers the panel), out of reach of the desktop, and
    // 13 points below the face.
    const std::optional<QPointF> cases[]
        = { face.center(), std::nullopt, QPointF(face.center().x(), face.bottom() + 13) };
    for (const auto &where : cases) {
        controller->pointerMoved(face.center());
        desktop.panel->pointer = where;
        controller->pointerMoved(std::nullopt);
        EXPECT_FALSE(model.hoveredId().has_value()) << where.value_or(QPointF()).y();
        EXPECT_EQ(time.pendingCount(), idle);
    }
}

TEST_F(NotchControllerTest, NearMissHoversTheFaceWithinThreePoints)
{
    startSettled();
    // Two friends on one side: the inner one has a neighbour further out, with a gap between.
    const auto left = model.leftFriends();
    ASSERT_GE(left.size(), 2u);
    const QRectF inner = frameOf(left[0].id());
    const QRectF outer = frameOf(left[1].id());
    // The face further right is approached from its left edge, through the gap toward its
    // neighbour. 5 points away misses it, and 2 points hovers it.
    const QRectF &rightOne = inner.left() > outer.left() ? inner : outer;
    const QString id = inner.left() > outer.left() ? left[0].id() : left[1].id();
    controller->pointerMoved(QPointF(rightOne.left() - 5, rightOne.center().y()));
    EXPECT_FALSE(model.hoveredId().has_value());
    controller->pointerMoved(QPointF(rightOne.left() - 2, rightOne.center().y()));
    EXPECT_EQ(model.hoveredId(), id);
}

// Presses and clicks.

TEST_F(NotchControllerTest, QuickClickOnAFriendBumpsAndPops)
{
    startSettled();
    const QString f0 = QStringLiteral("f0");
    const QPointF p = frameOf(f0).center();
    // A press on a friend shows full hold progress and a will bubble at once, before any time
    // passes.
    controller->pressBegan(p);
    EXPECT_EQ(model.pressed(), f0);
    EXPECT_EQ(model.holdProgress(), 1);
    EXPECT_EQ(bubbleOf(f0), Bubble::will(InlineEvent::sent));
    time.advanceSeconds(0.3);
    controller->pressEnded(p);
    ASSERT_EQ(bumps.size(), 1u);
    EXPECT_EQ(bumps[0], std::make_pair(f0, false));
    EXPECT_FALSE(model.pressed().has_value());
    EXPECT_EQ(model.holdProgress(), 0);
    // The will bubble stays for the shell to replace with the outcome.
    EXPECT_EQ(bubbleOf(f0), Bubble::will(InlineEvent::sent));
    EXPECT_EQ(model.popped(), f0);
    // The pop lasts 0.12 s from the release.
    time.advanceSeconds(0.12);
    EXPECT_FALSE(model.popped().has_value());
}

TEST_F(NotchControllerTest, WillBubblePredictsFromTheFriendsPresence)
{
    // Focus and call both predict a quiet send, away predicts held, and online predicts a plain
    // send.
    struct Case {
        PresenceState state;
        InlineEvent will;
    } cases[] = { { PresenceState::online, InlineEvent::sent },
        { PresenceState::focus, InlineEvent::sentQuietly },
        { PresenceState::call, InlineEvent::sentQuietly },
        { PresenceState::away, InlineEvent::held } };
    startSettled();
    for (const Case &c : cases) {
        auto list = model.friends();
        list[0].state = c.state;
        controller->setFriends(list);
        controller->pressBegan(frameOf(QStringLiteral("f0")).center());
        EXPECT_EQ(bubbleOf(QStringLiteral("f0")), Bubble::will(c.will)) << int(c.state);
        // Releasing far from every face ends each press without a click, so the next case starts
        // with no press.
        controller->pressEnded(NotchController::farAway);
    }
}

TEST_F(NotchControllerTest, ClickOnAnIncomingBumpIsAReplyAndKeepsItsBubble)
{
    startSettled();
    const Friend f1 = model.friends()[1];
    controller->showIncomingBump(f1, 1);
    const QPointF p = frameOf(f1.id()).center();
    controller->pressBegan(p);
    // Pressing a friend who bumped you keeps their bumpedYou bubble instead of showing a will
    // bubble, and the click is recorded as a reply.
    EXPECT_EQ(bubbleOf(f1.id()), Bubble::event(InlineEvent::bumpedYou));
    controller->pressEnded(p);
    ASSERT_EQ(bumps.size(), 1u);
    EXPECT_EQ(bumps[0], std::make_pair(f1.id(), true));
}

TEST_F(NotchControllerTest, HoldingShowsSoonAndReleasingGivesNoBump)
{
    startSettled();
    const QString f0 = QStringLiteral("f0");
    const QPointF p = frameOf(f0).center();
    controller->pressBegan(p);
    // The "soon" bubble replaces the will bubble at 0.9 s. Releasing after that removes the bubble
    // and gives neither a bump nor a pop.
    time.advanceSeconds(0.89);
    EXPECT_EQ(bubbleOf(f0), Bubble::will(InlineEvent::sent));
    time.advanceSeconds(0.01);
    EXPECT_EQ(bubbleOf(f0), Bubble::soon());
    controller->pressEnded(p);
    EXPECT_TRUE(bumps.empty());
    EXPECT_FALSE(bubbleOf(f0).has_value());
    EXPECT_FALSE(model.popped().has_value());
}

TEST_F(NotchControllerTest, AReleaseAtExactlyTheHoldTimeIsNoClick)
{
    startSettled();
    const QPointF p = frameOf(me).center();
    controller->pressBegan(p);
    // A release at exactly holdSeconds counts as a hold, so no state change is sent.
    time.advanceSeconds(Tokens::Hover::holdSeconds);
    controller->pressEnded(p);
    EXPECT_TRUE(states.empty());
    // Own and tool items get no "soon"; the hint goes at the release.
    EXPECT_FALSE(bubbleOf(me).has_value());
}

TEST_F(NotchControllerTest, DraggingOutBeforeReleasingGivesNoBump)
{
    startSettled();
    const QString f0 = QStringLiteral("f0");
    const QRectF face = frameOf(f0);
    controller->pressBegan(face.center());
    // Dragging moves the pointer but keeps the press. Releasing 40 points below the face is too
    // far away, so there is no bump and the will bubble is removed.
    controller->handleMouseEvent(
        NotchSurface::MouseEvent::leftDragged, QPointF(face.center().x(), face.bottom() + 40));
    EXPECT_EQ(controller->pointer(), QPointF(face.center().x(), face.bottom() + 40));
    EXPECT_EQ(model.pressed(), f0);
    controller->handleMouseEvent(
        NotchSurface::MouseEvent::leftUp, QPointF(face.center().x(), face.bottom() + 40));
    EXPECT_TRUE(bumps.empty());
    EXPECT_FALSE(bubbleOf(f0).has_value());

    // Still within 8 points of the face: a click.
    controller->pressBegan(face.center());
    // 7 points right of the face is within the 8-point release margin, so this counts as a click.
    controller->pressEnded(QPointF(face.right() + 7, face.center().y()));
    EXPECT_EQ(bumps.size(), 1u);
}

TEST_F(NotchControllerTest, PressingABubblePressesItsItem)
{
    startSettled();
    const QString f2 = QStringLiteral("f2");
    controller->setTimedBubble(f2, Bubble::event(InlineEvent::arrived), 2.0);
    const QRectF bubble = model.bubblePlacements().at(f2).frame;
    // The bubble lies outside the face, yet pressing it presses f2 and releasing gives a bump.
    ASSERT_FALSE(frameOf(f2).contains(bubble.center()));
    controller->pressBegan(bubble.center());
    EXPECT_EQ(model.pressed(), f2);
    controller->pressEnded(bubble.center());
    EXPECT_EQ(bumps.size(), 1u);
}

TEST_F(NotchControllerTest, OwnItemClickAsksForFocusOrBackOnline)
{
    startSettled();
    // The own item's hint offers the opposite of the current state: "focus" while online, "go
    // online" while in focus.
    controller->pressBegan(frameOf(me).center());
    EXPECT_EQ(bubbleOf(me), Bubble::word(QStringLiteral("focus")));
    controller->pressEnded(frameOf(me).center());
    controller->setMyState(PresenceState::focus, false);
    controller->pressBegan(frameOf(me).center());
    EXPECT_EQ(bubbleOf(me), Bubble::word(QStringLiteral("go online")));
    controller->pressEnded(frameOf(me).center());
    EXPECT_EQ(states, (std::vector { PresenceState::focus, PresenceState::online }));
    // The hint stays for the shell to replace with the state word.
    EXPECT_EQ(bubbleOf(me), Bubble::word(QStringLiteral("go online")));
}

TEST_F(NotchControllerTest, ToolClicksRemoveTheirHintAndAct)
{
    startSettled();
    // Each tool's hint is removed when the tool is released, and only its own callback runs.
    controller->pressBegan(frameOf(plus).center());
    EXPECT_EQ(bubbleOf(plus), Bubble::word(QStringLiteral("invite someone")));
    controller->pressEnded(frameOf(plus).center());
    EXPECT_EQ(invites, 1);
    EXPECT_FALSE(bubbleOf(plus).has_value());

    controller->pressBegan(frameOf(gear).center());
    EXPECT_EQ(bubbleOf(gear), Bubble::word(QStringLiteral("settings")));
    controller->pressEnded(frameOf(gear).center());
    EXPECT_EQ(settings, 1);
    EXPECT_FALSE(bubbleOf(gear).has_value());
    EXPECT_EQ(invites, 1);
}

TEST_F(NotchControllerTest, PressOnEmptyStripDoesNothing)
{
    startSettled();
    // The bottom-left corner is outside the input region, so the press finds no item and leaves no
    // trace.
    const QPointF empty(2, model.windowSize().height() - 2);
    controller->pressBegan(empty);
    controller->pressEnded(empty);
    EXPECT_FALSE(model.pressed().has_value());
    EXPECT_FALSE(model.popped().has_value());
    EXPECT_TRUE(model.bubbles().empty());
    EXPECT_TRUE(bumps.empty());
}

TEST_F(NotchControllerTest, ANewPressEndsTheOldOneWithoutAClick)
{
    startSettled();
    // The second press clears f0's will bubble and cancels its hold timer. After 1 s only f1 shows
    // "soon".
    controller->pressBegan(frameOf(QStringLiteral("f0")).center());
    controller->pressBegan(frameOf(QStringLiteral("f1")).center());
    EXPECT_EQ(model.pressed(), QStringLiteral("f1"));
    EXPECT_FALSE(bubbleOf(QStringLiteral("f0")).has_value());
    // The old hold timer is gone: no "soon" on f0, one on f1.
    time.advanceSeconds(1);
    EXPECT_FALSE(bubbleOf(QStringLiteral("f0")).has_value());
    EXPECT_EQ(bubbleOf(QStringLiteral("f1")), Bubble::soon());
    EXPECT_TRUE(bumps.empty());
}

TEST_F(NotchControllerTest, MouseEventsFromThePanelReachThePressHandling)
{
    startSettled();
    ASSERT_TRUE(bool(desktop.panel->mouse));
    const QPointF p = frameOf(QStringLiteral("f3")).center();
    // The panel's mouse callback feeds the same press handling that pressBegan and pressEnded use.
    desktop.panel->mouse(NotchSurface::MouseEvent::leftDown, p);
    desktop.panel->mouse(NotchSurface::MouseEvent::leftUp, p);
    ASSERT_EQ(bumps.size(), 1u);
    EXPECT_EQ(bumps[0].first, QStringLiteral("f3"));
    // The model's pointer reports reach the hover handling.
    model.onPointer()(p);
    EXPECT_EQ(model.hoveredId(), QStringLiteral("f3"));
}

TEST_F(NotchControllerTest, DroppedControllerLeavesTheModelsPointerAlone)
{
    startSettled();
    controller.reset();
    // The view may still report the pointer; nothing must reach the gone controller.
    if (model.onPointer())
        model.onPointer()(QPointF(5, 5));
    EXPECT_EQ(barEnters, 0);
}

// Bubbles, words and sounds.

TEST_F(NotchControllerTest, ASecondSentBubbleReplacesTheFirstAndRestartsItsLifetime)
{
    startSettled();
    const Friend f0 = model.friends()[0];
    // A sent bubble lasts 1.0 s. The second one at 0.6 s starts a new lifetime, so the bubble is
    // still there at 1.59 and gone at 1.6.
    controller->showSendOutcome(SendOutcome::sent, f0);
    time.advanceSeconds(0.6);
    controller->showSendOutcome(SendOutcome::sent, f0);
    time.advanceSeconds(0.99);
    EXPECT_EQ(bubbleOf(f0.id()), Bubble::event(InlineEvent::sent));
    time.advanceSeconds(0.01);
    EXPECT_FALSE(bubbleOf(f0.id()).has_value());
}

TEST_F(NotchControllerTest, ACorrectedOutcomeShowsAgainWithItsOwnLifetime)
{
    startSettled();
    const Friend f0 = model.friends()[0];
    controller->showSendOutcome(SendOutcome::sent, f0);
    time.advanceSeconds(2);
    EXPECT_FALSE(bubbleOf(f0.id()).has_value());
    // A held outcome after the sent bubble has expired shows again, with its own 1.4 s lifetime.
    controller->showSendOutcome(SendOutcome::held, f0);
    EXPECT_EQ(bubbleOf(f0.id()), Bubble::event(InlineEvent::held));
    time.advanceSeconds(1.39);
    EXPECT_TRUE(bubbleOf(f0.id()).has_value());
    time.advanceSeconds(0.01);
    EXPECT_FALSE(bubbleOf(f0.id()).has_value());
}

TEST_F(NotchControllerTest, EventBubblesLiveForTheirLifetimes)
{
    startSettled();
    const Friend f = model.friends()[2];
    // Each case is shown on the same friend after the previous bubble has gone, so the friend
    // starts with no bubble.
    struct Case {
        std::function<void()> show;
        Bubble bubble;
        double lifetime;
    } cases[] = {
        { [&] { controller->showSendOutcome(SendOutcome::sentQuietly, f); },
            Bubble::event(InlineEvent::sentQuietly), 1.4 },
        { [&] { controller->showIncomingBump(f, 2); }, Bubble::event(InlineEvent::bumpedYou), 8.0 },
        { [&] { controller->showArrival(f); }, Bubble::event(InlineEvent::arrived), 2.0 },
        { [&] { controller->flashEvent(InlineEvent::joined, f, 3.0); },
            Bubble::event(InlineEvent::joined), 3.0 },
        { [&] { controller->flashEvent(InlineEvent::missed, f, 2.0); },
            Bubble::event(InlineEvent::missed), 2.0 },
    };
    for (const Case &c : cases) {
        c.show();
        EXPECT_EQ(bubbleOf(f.id()), c.bubble);
        time.advanceSeconds(c.lifetime - 0.01);
        EXPECT_EQ(bubbleOf(f.id()), c.bubble) << c.lifetime;
        time.advanceSeconds(0.01);
        EXPECT_FALSE(bubbleOf(f.id()).has_value()) << c.lifetime;
    }
}

TEST_F(NotchControllerTest, IncomingBumpSoundFollowsTierSettingsStateAndMotion)
{
    startSettled();
    const Friend f = model.friends()[0];
    // Tiers are clamped to 1..3: 0 and -3 give bump1, and 5 gives bump3.
    struct Case {
        int tier;
        const char *expected;
    } tiers[] = { { 5, "bump3" }, { 0, "bump1" }, { -3, "bump1" }, { 2, "bump2" }, { 3, "bump3" } };
    for (const Case &c : tiers) {
        desktop.sounds->played.clear();
        controller->showIncomingBump(f, c.tier);
        EXPECT_EQ(desktop.sounds->played, QStringList { QLatin1String(c.expected) }) << c.tier;
    }

    // Clears the bubble first, so each silent case still has to show a fresh bumpedYou bubble even
    // though no sound plays.
    auto silent = [&](const char *why) {
        desktop.sounds->played.clear();
        model.removeBubble(f.id());
        controller->showIncomingBump(f, 1);
        EXPECT_TRUE(desktop.sounds->played.isEmpty()) << why;
        EXPECT_EQ(bubbleOf(f.id()), Bubble::event(InlineEvent::bumpedYou)) << why;
    };
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    silent("sound off");
    // Only a stored Boolean false turns the sound off. The string "no" leaves it on.
    defaults.setValue(QStringLiteral("soundEnabled"), QStringLiteral("no"));
    desktop.sounds->played.clear();
    controller->showIncomingBump(f, 1);
    EXPECT_EQ(desktop.sounds->played.size(), 1) << "a non-Boolean counts as on";
    defaults.remove(QStringLiteral("soundEnabled"));

    // Any own state other than online silences incoming bumps, and going back online before the
    // reduced-motion case brings the sound back.
    for (PresenceState s : { PresenceState::focus, PresenceState::call, PresenceState::away }) {
        controller->setMyState(s, false);
        silent("own state not online");
    }
    controller->setMyState(PresenceState::online, false);
    reduceMotion = true;
    silent("reduced motion");
}

TEST_F(NotchControllerTest, AMissingBumpSoundFallsBackToTheThemeSound)
{
    startSettled();
    // Without the bundled bump2 sound, the theme's message sound plays instead. With no theme
    // sound either, nothing plays and nothing fails.
    desktop.sounds->bundled.erase(QStringLiteral("bump2"));
    controller->showIncomingBump(model.friends()[0], 2);
    EXPECT_EQ(desktop.sounds->played, QStringList { QStringLiteral("system:message-new-instant") });
    desktop.sounds->played.clear();
    desktop.sounds->hasSystemSound = false;
    controller->showIncomingBump(model.friends()[0], 2);
    EXPECT_TRUE(desktop.sounds->played.isEmpty());
}

TEST_F(NotchControllerTest, ArrivalShowsTheFriendOnline)
{
    startSettled();
    auto list = model.friends();
    list[3].state = PresenceState::away;
    list[3].displayName = QStringLiteral("Red Owl");
    controller->setFriends(list);
    // The arrival turns the listed friend online but keeps the listed name. The stale copy's name
    // is ignored.
    Friend stale = list[3];
    stale.displayName = QStringLiteral("Someone Else");
    controller->showArrival(stale);
    EXPECT_EQ(model.friends()[3].state, PresenceState::online);
    EXPECT_EQ(model.friends()[3].displayName, QStringLiteral("Red Owl"));
    EXPECT_EQ(bubbleOf(list[3].id()), Bubble::event(InlineEvent::arrived));
    // Someone not in the list still gets the bubble (drawn once they have a face).
    controller->showArrival(person(QStringLiteral("stranger")));
    EXPECT_EQ(bubbleOf(QStringLiteral("stranger")), Bubble::event(InlineEvent::arrived));
}

TEST_F(NotchControllerTest, StateWordsShowAgainAndKeepTheirFullLifetime)
{
    startSettled();
    // Without the second argument set, the state changes but no word is shown.
    controller->setMyState(PresenceState::online, false);
    EXPECT_FALSE(bubbleOf(me).has_value());
    controller->setMyState(PresenceState::online, true);
    EXPECT_EQ(bubbleOf(me), Bubble::word(QStringLiteral("online")));
    time.advanceSeconds(1.0);
    // A newer "me" bubble cancels the earlier removal and keeps its full 1.3 s.
    controller->setMyState(PresenceState::call, true);
    EXPECT_EQ(model.myState(), PresenceState::call);
    EXPECT_EQ(bubbleOf(me), Bubble::word(QStringLiteral("in a call")));
    time.advanceSeconds(1.29);
    EXPECT_TRUE(bubbleOf(me).has_value());
    time.advanceSeconds(0.01);
    EXPECT_FALSE(bubbleOf(me).has_value());
}

TEST_F(NotchControllerTest, AnUntimedBubbleCancelsAPendingRemoval)
{
    startSettled();
    const Friend f = model.friends()[0];
    controller->showSendOutcome(SendOutcome::sent, f);
    // A bubble with no lifetime cancels the sent bubble's pending removal, so "soon" is still
    // there after 5 s.
    controller->setBubble(f.id(), Bubble::soon());
    time.advanceSeconds(5);
    EXPECT_EQ(bubbleOf(f.id()), Bubble::soon());
}

TEST_F(NotchControllerTest, NothingButTheHeartbeatIsScheduledOnceBubblesAreGone)
{
    startSettled();
    const Friend f = model.friends()[0];
    // A click, an outcome, an incoming bump (8 s) and a state word each schedule removals. After 9
    // s all of them have run and left no timer behind.
    click(f.id());
    controller->showSendOutcome(SendOutcome::sent, f);
    controller->showIncomingBump(model.friends()[1], 1);
    controller->setMyState(PresenceState::focus, true);
    time.advanceSeconds(9);
    EXPECT_TRUE(model.bubbles().empty());
    EXPECT_EQ(time.pendingCount(), 1u);
    // That one is the heartbeat: it comes back every 3 s.
    ASSERT_TRUE(time.nextDelay().has_value());
    // The heartbeat comes at most 3 s ahead. After it fires it schedules itself exactly 3 s on, so
    // one item stays pending.
    EXPECT_LE(*time.nextDelay(), seconds(3.0));
    time.advance(*time.nextDelay());
    EXPECT_EQ(time.pendingCount(), 1u);
    EXPECT_EQ(time.nextDelay(), seconds(3.0));
}

} // namespace
} // namespace zelko
