/*
 * Exercises NotchContentView end to end through a real NotchModel. Tests fill the model with
 * fixture friends, size the window to what the model needs, paint into an offscreen image and read
 * pixels back in points. Time moves only through the stepped animation driver, so each animation
 * is sampled at an exact millisecond, and finishAnimations jumps past every transition.
 * Interaction comes from synthetic Qt events sent to the view, and results are checked through the
 * model's callbacks, the open menu, tooltips and the counts of running animations and repaints.
 */
#include "BumpUI/itemviews.h"
#include "BumpUI/notchcontentview.h"
#include "BumpUI/photocache.h"
#include "tests/support/virtualtime.h"
#include "tests/ui/uitestsupport.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QHelpEvent>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QToolTip>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

namespace zelko {
namespace {

using test::animationDriver;
using test::makeFriend;
using test::pixelAt;

struct ViewTest : ::testing::Test {
    // Declared first, so it is built before the view and destroyed after it; every test runs with
    // reduced motion off unless it overrides that locally.
    test::ReducedMotion motion{false};
    NotchModel model;
    std::unique_ptr<NotchContentView> view;

    // The friends are set first so that neededWindowSize is asked once the list is in place; the
    // view is then built without a photo cache and sized to the model's window.
    void build(std::vector<Friend> list)
    {
        model.setFriends(std::move(list));
        model.setWindowSize(model.neededWindowSize());
        view = std::make_unique<NotchContentView>(model, nullptr);
        view->resize(model.windowSize().toSize());
    }
    // Ratio 2 gives two device rows per point, so half-point reads such as y = 0.5 land on their
    // own row.
    QImage render(double dpr = 2)
    {
        QImage image = test::blankImage(model.windowSize().toSize(), dpr);
        QPainter painter(&image);
        view->paintContent(painter);
        return image;
    }
    QRectF frame(const QString &id) const { return model.faceFrames().at(id); }
    // Jumps two seconds, longer than any transition these tests wait on.
    void finishAnimations() { animationDriver().advanceBy(2000); }
};

// Light and mostly opaque: this tells the white arc and stem strokes apart from the black slab and
// from transparency.
bool bright(const QColor &c)
{
    return c.alpha() > 100 && c.lightness() > 90;
}

TEST_F(ViewTest, SlabIsBlackInsideTheShapeAndClearOutside)
{
    build(test::friends(7));
    const QImage image = render();
    // formX and formSize give the slab's horizontal extent in window points.
    const double left = model.formX(), right = left + model.formSize().width();
    const double centre = model.windowSize().width() / 2;
    EXPECT_EQ(pixelAt(image, centre, 16), QColor(Qt::black));          // the notch gap
    EXPECT_EQ(pixelAt(image, left + 10, 16), QColor(Qt::black));       // beside the outer item
    EXPECT_EQ(pixelAt(image, left + 6, 0.5), QColor(Qt::black));       // the ear widens the top
    EXPECT_EQ(pixelAt(image, right - 6, 0.5), QColor(Qt::black));
    EXPECT_EQ(pixelAt(image, left + 2, 20).alpha(), 0);                // under the left ear
    EXPECT_EQ(pixelAt(image, right - 2, 20).alpha(), 0);               // under the right ear
    EXPECT_EQ(pixelAt(image, left - 2, 2).alpha(), 0);                 // beside the slab
    EXPECT_EQ(pixelAt(image, centre, 40).alpha(), 0);                  // below it
    EXPECT_EQ(pixelAt(image, left + 9, 31.8).alpha(), 0);              // the rounded corner
}

TEST_F(ViewTest, NoFriendsLeavesOnlyEarAndMarginLeftOfTheNotch)
{
    build({});
    const QImage image = render();
    // notchLeft centres a 185-point span in the window; with no friends the form starts 14 points
    // before it.
    const double notchLeft = (model.windowSize().width() - 185) / 2;
    EXPECT_EQ(model.formX(), notchLeft - 14);
    // The body starts past the ear; above, the ear reaches out to the slab's end.
    EXPECT_EQ(pixelAt(image, notchLeft - 5, 16), QColor(Qt::black));
    EXPECT_EQ(pixelAt(image, notchLeft - 7, 16).alpha(), 0);
    // Near the top edge the ear reaches past the body: black 8.5 points left of the notch, clear
    // at 15, just beyond the form's start at 14.
    EXPECT_EQ(pixelAt(image, notchLeft - 8.5, 0.5), QColor(Qt::black));
    EXPECT_EQ(pixelAt(image, notchLeft - 15, 0.5).alpha(), 0);
}

TEST_F(ViewTest, UnackedDotHidesWhileTheFriendShowsABubble)
{
    build({makeFriend(QStringLiteral("fox"), QStringLiteral("Blue Fox"), PresenceState::online, true)});
    const QRectF f = frame(QStringLiteral("fox"));
    // The unacked dot is sampled 3 points right of and 22 points below the item's top-left, before
    // and after the bubble.
    const QPointF dot = f.topLeft() + QPointF(3, 1 + 21);
    EXPECT_TRUE(test::near(pixelAt(render(), dot.x(), dot.y()), Qt::white));
    model.setBubble(QStringLiteral("fox"), Bubble::event(InlineEvent::bumpedYou));
    // Checked without advancing time: the dot disappears as soon as the bubble is set.
    EXPECT_FALSE(test::near(pixelAt(render(), dot.x(), dot.y()), Qt::white));
    model.removeBubble(QStringLiteral("fox"));
    finishAnimations();
    EXPECT_TRUE(test::near(pixelAt(render(), dot.x(), dot.y()), Qt::white));
}

TEST_F(ViewTest, OnlyThePressedItemShowsTheArc)
{
    build(test::friends(5));
    // Only the gear is pressed; the other ids checked below must show no arc even though a hold is
    // running.
    model.setPressed(QStringLiteral("gear"));
    model.setHoldProgress(1);
    // Half the hold time: the arc has filled the right half, from the top clockwise.
    animationDriver().advanceBy(450);
    // The arc follows the item's radius of 15 scaled by the press scale; ±r on the centre's
    // horizontal are its rightmost and leftmost points.
    const double r = 15 * Tokens::Hover::pressScale;
    auto arcPixel = [&](const QString &id, double dx) {
        const QPointF c = frame(id).center();
        return pixelAt(render(4), c.x() + dx, c.y());
    };
    // Sweeping clockwise from the top, the 3 o'clock point is reached at a quarter of the sweep
    // and the 9 o'clock point at three quarters, so at half time only the right side is lit.
    EXPECT_TRUE(bright(arcPixel(QStringLiteral("gear"), r)));
    EXPECT_FALSE(bright(arcPixel(QStringLiteral("gear"), -r)));
    // The second 450 ms completes the hold, and the left side fills.
    animationDriver().advanceBy(450);
    EXPECT_TRUE(bright(arcPixel(QStringLiteral("gear"), -r)));
    for (const QString &id : {QStringLiteral("f0"), QStringLiteral("f4"), QStringLiteral("me"), QStringLiteral("plus")}) {
        // Unpressed items are sampled at the unscaled radius of 15.
        EXPECT_FALSE(bright(arcPixel(id, -15))) << id.toStdString();
        EXPECT_FALSE(bright(arcPixel(id, 15))) << id.toStdString();
    }
    // Releasing removes the arc at once.
    model.setHoldProgress(0);
    EXPECT_FALSE(bright(arcPixel(QStringLiteral("gear"), -r)));
}

TEST_F(ViewTest, LowerRowBubblesHangFromAStem)
{
    build(test::friends(4));
    for (int i = 0; i < 4; ++i)
        model.setBubble(QStringLiteral("f%1").arg(i), Bubble::word(QStringLiteral("a rather long bubble text")));
    const BubblePlacements placements = model.bubblePlacements();
    const BubblePlacement &third = placements.at(QStringLiteral("f2"));
    // With four long bubbles, the third friend's bubble lands on row 3, the row that gets a stem.
    ASSERT_EQ(third.row, 3);
    finishAnimations();
    const QImage image = render();
    // The stem of row 3 is 53 high and reaches up to 4 points below the notch.
    EXPECT_EQ(BubbleView::stemHeight(3), 53);
    EXPECT_EQ(BubbleView::stemHeight(1), 0);
    // Capsule top minus 54 gives 36, four points below the slab's 32-point bottom edge.
    EXPECT_EQ(third.frame.top() - 54, 32 + 4);
    const QColor stem = pixelAt(image, third.tailX, 32 + 4.5);
    EXPECT_TRUE(bright(stem));
    // The stem carries the stem colour's 0.55 alpha, with some room for antialiasing.
    EXPECT_NEAR(stem.alpha(), 0.55 * 255, 12);
    // Half a point above the stem's top there is nothing light.
    EXPECT_FALSE(bright(pixelAt(image, third.tailX, 32 + 3)));
    // Row 1 has no stem.
    const BubblePlacement &first = placements.at(QStringLiteral("f0"));
    ASSERT_EQ(first.row, 1);
    // Six points above a row-1 bubble, where a stem would hang, nothing light is drawn.
    EXPECT_FALSE(bright(pixelAt(image, first.tailX, first.frame.top() - 6)));
}

TEST_F(ViewTest, BubbleViewStemAndTail)
{
    QImage image = test::blankImage({120, 120}, 2);
    QPainter painter(&image);
    const QRectF capsule(20, 80, 80, 22);
    // The second and third values choose row 3 and the horizontal offset that the test adds to the
    // capsule's centre below.
    const BubbleView bubble{{std::nullopt, QStringLiteral("hi"), false}, 3, 25};
    bubble.paintBody(painter, capsule);
    painter.end();
    const double x = capsule.center().x() + 25;
    // The alpha is exactly 0.55 at the stem's upper end and zero a point further up, which fixes
    // the stem's length.
    EXPECT_EQ(pixelAt(image, x, capsule.top() - 53.5).alpha(), qRound(0.55 * 255));
    EXPECT_EQ(pixelAt(image, x, capsule.top() - 54.5).alpha(), 0);
    // The tail's tip stands out above the capsule, straight under the item.
    EXPECT_TRUE(test::near(pixelAt(image, x, capsule.top() - 3), Qt::white));
}

TEST_F(ViewTest, PointerIsReportedInPanelCoordinatesAndLeavingOnce)
{
    build(test::friends(3));
    std::vector<std::optional<QPointF>> reports;
    // Every report is recorded, so a duplicate would show up as an extra entry.
    model.setOnPointer([&](std::optional<QPointF> p) { reports.push_back(p); });
    auto move = [&](QPointF p) {
        QMouseEvent event(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    move({400, 16});
    move({30, 100}); // transparent, beside the slab: still inside the panel
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    // A second Leave must not add a second end report.
    QApplication::sendEvent(view.get(), &leave);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], QPointF(400, 16));
    EXPECT_EQ(reports[1], QPointF(30, 100));
    EXPECT_EQ(reports[2], std::nullopt);
    // While a button holds the pointer, moving out of the panel also ends it once.
    move({400, 16});
    // -5 is already outside the panel and ends the pointer once; -9 adds nothing, which leaves
    // five reports.
    move({-5, 16});
    move({-9, 16});
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[4], std::nullopt);
}

TEST_F(ViewTest, ContextMenus)
{
    // makeFriend uses the id as the username, so the menu for "fox" reads "@fox".
    build({makeFriend(QStringLiteral("u1"), QStringLiteral("Blue Fox")), makeFriend(QStringLiteral("fox"), QStringLiteral("Fox"))});
    std::vector<QString> removed;
    int invites = 0, settings = 0;
    model.setOnRemove([&](const Friend &f) { removed.push_back(f.id()); });
    model.setOnInvite([&] { ++invites; });
    model.setOnSettings([&] { ++settings; });
    auto openAt = [&](const QString &id) -> QMenu * {
        const QPoint p = frame(id).center().toPoint();
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, view->mapToGlobal(p));
        QApplication::sendEvent(view.get(), &event);
        // The menu is read back from the view after the event; a null pointer means none opened.
        return view->openMenu();
    };
    QMenu *menu = openAt(QStringLiteral("fox"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("remove @fox\u2026"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(removed, std::vector<QString>{QStringLiteral("fox")});
    // Removing must not fire the invite or settings callbacks.
    EXPECT_EQ(invites + settings, 0);
    menu->close();

    menu = openAt(QStringLiteral("me"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("invite someone\u2026"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("settings\u2026"));
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(invites, 1);
    EXPECT_EQ(settings, 1);
    menu->close();
    // Flushes the events left by the closed menus before the next openings.
    QApplication::processEvents();

    // The plus and gear tools open no menu at all.
    EXPECT_FALSE(openAt(QStringLiteral("plus")));
    EXPECT_FALSE(openAt(QStringLiteral("gear")));
    // A missing closure is skipped.
    model.setOnRemove({});
    menu = openAt(QStringLiteral("u1"));
    ASSERT_TRUE(menu);
    menu->actions()[0]->trigger();
    // With the closure cleared, triggering remove leaves the single earlier entry.
    EXPECT_EQ(removed.size(), 1u);
    menu->close();
}

TEST_F(ViewTest, BubblesAreDrawnInIdOrderAndLeaveByFading)
{
    build(test::friends(3));
    // The bubbles are set in reverse id order, yet they are drawn f0 first.
    model.setBubble(QStringLiteral("f2"), Bubble::word(QStringLiteral("b")));
    model.setBubble(QStringLiteral("f0"), Bubble::word(QStringLiteral("a")));
    EXPECT_EQ(view->drawnBubbleIds(), (QStringList{QStringLiteral("f0"), QStringLiteral("f2")}));
    finishAnimations();
    model.removeBubble(QStringLiteral("f0"));
    // 100 ms into its removal, f0 is still drawn while it fades; by 200 ms it is gone.
    animationDriver().advanceBy(100);
    EXPECT_EQ(view->drawnBubbleIds(), (QStringList{QStringLiteral("f0"), QStringLiteral("f2")}));
    animationDriver().advanceBy(100);
    EXPECT_EQ(view->drawnBubbleIds(), (QStringList{QStringLiteral("f2")}));
}

TEST_F(ViewTest, NewBubbleGrowsFromItsTopUnlessMotionIsReduced)
{
    build(test::friends(1));
    const QString id = QStringLiteral("f0");
    auto leftEdgeAlpha = [&] {
        model.setBubble(id, Bubble::word(QStringLiteral("hello there")));
        animationDriver().advanceBy(20);
        const BubblePlacement p = model.bubblePlacements().at(id);
        // Reads one point inside the left edge of the bubble's final frame, 20 ms after the bubble
        // appears.
        const int alpha = pixelAt(render(4), p.frame.left() + 1, p.frame.center().y()).alpha();
        // Removing and settling lets each call start with no bubble.
        model.removeBubble(id);
        finishAnimations();
        return alpha;
    };
    // Growing from 0.9 of its width, the capsule's edge is still inside its final frame.
    const int growing = leftEdgeAlpha();
    test::ReducedMotion reduced(true);
    // With reduced motion the bubble does not grow, so the same point is already partly covered as
    // it fades in.
    const int fading = leftEdgeAlpha();
    EXPECT_LT(growing, 40);
    EXPECT_GT(fading, 40);
}

TEST_F(ViewTest, StateChangesAnimateWithTheStandardDurations)
{
    build({makeFriend(QStringLiteral("fox"), QStringLiteral("Fox"))});
    model.setHoveredId(QStringLiteral("fox"));
    // Hover takes 0.16 s: still running at 150 ms and done at 161.
    animationDriver().advanceBy(150);
    EXPECT_EQ(view->runningAnimationCount(), 1);
    animationDriver().advanceBy(11);
    EXPECT_EQ(view->runningAnimationCount(), 0);

    // Away: ring and dimming over 0.2 s; 0.08 s linear with reduced motion.
    model.editFriends([](std::vector<Friend> &list) { list[0].state = PresenceState::away; });
    animationDriver().advanceBy(60);
    // Still hovered: the ring is scaled up with the item.
    const QPointF ringTop = frame(QStringLiteral("fox")).center() - QPointF(0, 11.25 * 1.08);
    const QColor ring = pixelAt(render(4), ringTop.x(), ringTop.y());
    // 60 ms into 200, the ring's green lies well between the online green and the away colour.
    EXPECT_LT(ring.green(), Tokens::Color::green().green() - 20);
    EXPECT_GT(ring.green(), Tokens::Color::away().green() + 20);
    animationDriver().advanceBy(130);
    // Ring and dimming are both still running at 190 ms and both stop by 201.
    EXPECT_EQ(view->runningAnimationCount(), 2);
    animationDriver().advanceBy(11);
    EXPECT_EQ(view->runningAnimationCount(), 0);
    test::ReducedMotion reduced(true);
    model.editFriends([](std::vector<Friend> &list) { list[0].state = PresenceState::online; });
    model.setHoveredId(std::nullopt);
    // Under reduced motion, the ring, dimming and unhover changes each last 80 ms: all three run
    // at 79 ms and are done by 81.
    animationDriver().advanceBy(79);
    EXPECT_EQ(view->runningAnimationCount(), 3);
    animationDriver().advanceBy(2);
    EXPECT_EQ(view->runningAnimationCount(), 0);
}

TEST_F(ViewTest, ToolTipsOfTheOwnItemAndTheTools)
{
    build(test::friends(1));
    auto tipAt = [&](const QString &id) {
        const QPoint p = frame(id).center().toPoint();
        QHelpEvent event(QEvent::ToolTip, p, view->mapToGlobal(p));
        QApplication::sendEvent(view.get(), &event);
        // A face has no tooltip: the event is left to others.
        return event.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(QStringLiteral("me")), QStringLiteral("online \u00B7 click to focus"));
    model.setMyState(PresenceState::focus);
    EXPECT_EQ(tipAt(QStringLiteral("me")), QStringLiteral("focus \u00B7 click to go online"));
    EXPECT_EQ(tipAt(QStringLiteral("plus")), QStringLiteral("invite someone"));
    EXPECT_EQ(tipAt(QStringLiteral("gear")), QStringLiteral("settings"));
    // A friend's face gives the empty string.
    EXPECT_EQ(tipAt(QStringLiteral("f0")), QString());
}

TEST_F(ViewTest, PhotosLoadOnceAndFadeIntoTheDisc)
{
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // A red PNG sent as a data URL, so the request completes locally without any server.
    const QUrl url(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));

    // Counts requests, which shows that two friends sharing one URL cause a single fetch.
    struct Network : QNetworkAccessManager {
        int requests = 0;
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &r, QIODevice *d) override
        {
            ++requests;
            return QNetworkAccessManager::createRequest(op, r, d);
        }
    } network;
    test::VirtualTime time;
    PhotoCache photos(network, time, time);
    std::vector<Friend> list{makeFriend(QStringLiteral("a")), makeFriend(QStringLiteral("b")),
                             makeFriend(QStringLiteral("c"))};
    list[0].photoURL = url;
    list[1].photoURL = url;
    model.setFriends(list);
    model.setWindowSize(model.neededWindowSize());
    view = std::make_unique<NotchContentView>(model, &photos);
    auto discCentre = [&](const QString &id) {
        const QPointF c = frame(id).center();
        return pixelAt(render(), c.x(), c.y() + 6);
    };
    // Before the load the disc shows its gradient; that first paint has already started the one
    // request.
    EXPECT_FALSE(test::near(discCentre(QStringLiteral("a")), Qt::red));
    EXPECT_EQ(network.requests, 1);
    QSignalSpy loaded(&photos, &PhotoCache::changed);
    // Waits up to about five seconds of real time, since the reply arrives through the event loop
    // and not through the stepped driver.
    for (int i = 0; i < 50 && !photos.loadedImage(url); ++i)
        loaded.wait(100);
    ASSERT_TRUE(photos.loadedImage(url));
    // 100 ms into the fade the disc is reddish but not yet fully red.
    animationDriver().advanceBy(100);
    const QColor halfway = discCentre(QStringLiteral("a"));
    EXPECT_GT(halfway.red(), 100);
    EXPECT_FALSE(test::near(halfway, Qt::red));
    finishAnimations();
    EXPECT_TRUE(test::near(discCentre(QStringLiteral("a")), Qt::red));
    EXPECT_TRUE(test::near(discCentre(QStringLiteral("b")), Qt::red));
    // A friend without an address keeps the gradient and starts nothing.
    EXPECT_FALSE(test::near(discCentre(QStringLiteral("c")), Qt::red));
    // Painting all three still leaves a single request.
    EXPECT_EQ(network.requests, 1);
}

TEST_F(ViewTest, NothingRunsOrRepaintsOnceAnimationsEnd)
{
    build(test::friends(6));
    // Shown so that updates produce real paint events the filter can count.
    view->show();
    QApplication::processEvents();
    model.setHoveredId(QStringLiteral("f1"));
    model.setPressed(QStringLiteral("f2"));
    model.setHoldProgress(1);
    model.setPopped(QStringLiteral("plus"));
    model.setBubble(QStringLiteral("f3"), Bubble::soon());
    model.editFriends([](std::vector<Friend> &list) { list[0].state = PresenceState::away; });
    // Hover, hold, pop, bubble and presence animations all start together.
    animationDriver().advanceBy(50);
    EXPECT_GT(view->runningAnimationCount(), 0);
    EXPECT_TRUE(animationDriver().isRunning());
    finishAnimations();
    // Qt stops its shared animation timer two event loop turns after the last animation.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();

    EXPECT_EQ(view->runningAnimationCount(), 0);
    EXPECT_FALSE(animationDriver().isRunning());
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
                ++paints;
            return false;
        }
    } counter;
    // Installed only after everything has settled, so any paint it counts comes from work left
    // running.
    view->installEventFilter(&counter);
    QApplication::processEvents();
    // With nothing running, advancing time must cause no repaint.
    animationDriver().advanceBy(100);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    // The counter does see a repaint when there is one.
    view->update();
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
}

} // namespace
} // namespace zelko
