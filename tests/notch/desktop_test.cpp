// The notch panel as a person sees it, on a real X server with a real window manager
// (scripts/with-desktop: Xvfb and openbox with two workspaces). Pointer input comes from
// xdotool; every check asks the X server (xprop, xwininfo, the root's stacking list), not the
// widgets. Time inside the controller is virtual: only the X events are waited for, each with
// a time limit.
#include "BumpUI/notchcontentview.h"
#include "app/notch/desktopnotch.h"
#include "app/notch/notchpanel.h"
#include "tests/support/virtualtime.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/shape.h>

#include <cmath>

namespace zelko {
namespace {

using test::VirtualTime;

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString hexId(quint64 window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

QString xprop(quint64 window, const char *property)
{
    return run(
        QStringLiteral("xprop"), { QStringLiteral("-id"), hexId(window), QLatin1String(property) });
}

QString rootProperty(const char *property)
{
    return run(QStringLiteral("xprop"), { QStringLiteral("-root"), QLatin1String(property) });
}

/// The windows the window manager manages, bottom to top.
QList<quint64> stacking()
{
    QList<quint64> ids;
    const QString line = rootProperty("_NET_CLIENT_LIST_STACKING");
    const auto parts = line.mid(line.indexOf(QLatin1Char('#')) + 1).split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const quint64 id = part.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids << id;
    }
    return ids;
}

quint64 activeWindow()
{
    const QString line = rootProperty("_NET_ACTIVE_WINDOW");
    return line.mid(line.indexOf(QLatin1Char('#')) + 1).trimmed().toULongLong(nullptr, 16);
}

/// The window's absolute frame and map state as the server reports them.
struct WindowInfo {
    QRect frame;
    bool viewable = false;
};

WindowInfo windowInfo(quint64 window)
{
    const QString out = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), hexId(window) });
    auto field = [&](const char *name) {
        const qsizetype at = out.indexOf(QLatin1String(name));
        if (at < 0)
            return -1;
        const qsizetype colon = out.indexOf(QLatin1Char(':'), at);
        return out.mid(colon + 1, out.indexOf(QLatin1Char('\n'), colon) - colon - 1)
            .trimmed()
            .toInt();
    };
    return { QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height")),
        out.contains(QLatin1String("IsViewable")) };
}

void xdotool(const QStringList &args)
{
    run(QStringLiteral("xdotool"), args);
}

void moveTo(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) });
}

/// The window's bounding shape as the X server has it, in window coordinates.
QRegion boundingShape(quint64 window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    xcb_shape_get_rectangles_reply_t *reply = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, xcb_window_t(window), XCB_SHAPE_SK_BOUNDING), nullptr);
    QRegion region;
    if (!reply)
        return region;
    const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    free(reply);
    return region;
}

QPoint pixel(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

/// An ordinary application window that counts the presses it receives.
class Beneath : public QWidget {
public:
    int presses = 0;
    QPoint lastPress;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        lastPress = event->globalPosition().toPoint();
    }
};

Friend person(const QString &id, const QString &name, PresenceState state)
{
    return Friend(id, id, name, state, false, std::nullopt);
}

class NotchDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tokens::Motion::setReduceMotionSource([] { return false; });
        xdotool({ QStringLiteral("set_desktop"), QStringLiteral("0") });
        // An ordinary window over the top of the screen, active, under the notch.
        beneath = std::make_unique<Beneath>();
        beneath->setWindowTitle(QStringLiteral("beneath"));
        beneath->setGeometry(0, 0, 1512, 500);
        beneath->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(beneath.get()));
        beneathId = beneath->winId();

        model.setFriends(
            { person(QStringLiteral("ana"), QStringLiteral("Ana Lima"), PresenceState::online),
                person(QStringLiteral("bo"), QStringLiteral("Bo Chen"), PresenceState::focus),
                person(QStringLiteral("cy"), QStringLiteral("Cy Moss"), PresenceState::away) });
        model.setOnBump([this](const Friend &f, bool) { bumps << f.id(); });
        controller = makeDesktopNotchController(model, defaults, time, time);
        controller->start();
        panel = dynamic_cast<NotchPanel *>(controller->panel());
        ASSERT_NE(panel, nullptr);
        panelId = panel->winId();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowInfo(panelId).viewable; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // The first re-front, a second after start.
        time.advanceSeconds(1.0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowInfo(panelId).viewable; }, 5000));
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        controller.reset();
        beneath.reset();
        Tokens::Motion::setReduceMotionSource({});
    }

    QPoint onScreen(QPointF panelPoint) const
    {
        return windowInfo(panelId).frame.topLeft() + panelPoint.toPoint();
    }
    QPoint faceOnScreen(const QString &id) const
    {
        return onScreen(model.faceFrames().at(id).center());
    }
    void click(QPoint p)
    {
        moveTo(p);
        xdotool({ QStringLiteral("click"), QStringLiteral("1") });
    }
    /// A picture of the whole screen, kept among the test's artefacts when it has a place for
    /// them.
    QImage screenshot(const QString &name)
    {
        QTemporaryDir temporary;
        QString dir = qEnvironmentVariable("ZELKO_ARTIFACTS");
        if (dir.isEmpty())
            dir = temporary.path();
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        const QString file = QDir(dir).filePath(name);
        run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), file });
        return QImage(file);
    }

    VirtualTime time;
    MemoryDefaults defaults;
    NotchModel model;
    std::unique_ptr<Beneath> beneath;
    quint64 beneathId = 0;
    std::unique_ptr<NotchController> controller;
    NotchPanel *panel = nullptr;
    quint64 panelId = 0;
    QStringList bumps;
};

TEST_F(NotchDesktopTest, PanelIsCentredAtTheTopOnEveryWorkspaceAndOutOfTheTaskBar)
{
    const WindowInfo info = windowInfo(panelId);
    EXPECT_EQ(info.frame.top(), 0);
    EXPECT_NEAR(info.frame.center().x(), 1512 / 2.0, 1);
    EXPECT_EQ(info.frame.size(), model.windowSize().toSize());

    EXPECT_TRUE(xprop(panelId, "_NET_WM_DESKTOP").contains(QLatin1String("4294967295")))
        << qPrintable(xprop(panelId, "_NET_WM_DESKTOP"));
    const QString state = xprop(panelId, "_NET_WM_STATE");
    for (const char *s :
        { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" })
        EXPECT_TRUE(state.contains(QLatin1String(s))) << s << ": " << qPrintable(state);
    // It asks never to be given the keyboard.
    EXPECT_TRUE(xprop(panelId, "WM_HINTS").contains(QLatin1String("False")))
        << qPrintable(xprop(panelId, "WM_HINTS"));
}

TEST_F(NotchDesktopTest, WithoutACompositorNothingBlackShowsWhereThePanelIsTransparent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("screen.png"));
    run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), file });
    const QImage screen(file);
    ASSERT_FALSE(screen.isNull());
    const QRect frame = windowInfo(panelId).frame;
    const QColor under = screen.pixelColor(frame.bottomLeft() + QPoint(0, 20));
    for (const QPoint corner : { frame.bottomLeft() + QPoint(5, -5),
             frame.bottomRight() + QPoint(-5, -5), frame.topLeft() + QPoint(5, 5) })
        EXPECT_EQ(screen.pixelColor(corner), under) << corner.x() << "," << corner.y();
    // The slab itself is drawn.
    const QPointF slab(model.formX() + model.formSize().width() / 2, model.notchHeight() / 2);
    EXPECT_LT(screen.pixelColor(onScreen(slab)).lightness(), 40);
}

TEST_F(NotchDesktopTest, WithoutACompositorTheWindowIsCutToTheSlabAndTheBubblesAsDrawn)
{
    ASSERT_TRUE(panel->isCutToDrawing());
    const QString ana = QStringLiteral("ana");
    controller->setBubble(ana, Bubble::word(QStringLiteral("over here")));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return panel->contentView()->runningAnimationCount() == 0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return boundingShape(panelId).contains(
                pixel(model.bubblePlacements().at(ana).frame.center()));
        },
        5000));
    const QImage screen = screenshot(QStringLiteral("notch-no-compositor.png"));
    ASSERT_FALSE(screen.isNull());
    const QRegion shape = boundingShape(panelId);
    const QColor beneathColour = screen.pixelColor(5, 400);

    const double left = model.formX(), right = left + model.formSize().width();
    const double height = model.formSize().height();
    const double ear = Tokens::Shape::ear;
    const BubblePlacement bubble = model.bubblePlacements().at(ana);
    const double top = bubble.frame.top(), tail = bubble.tailX;
    struct Spot {
        const char *what;
        QPointF at;
        bool drawn;
    };
    const Spot spots[] = {
        { "slab", { (left + right) / 2, height / 2 }, true },
        { "left ear", { left + 1.5, ear - 2.5 }, false },
        { "right ear", { right - 1.5, ear - 2.5 }, false },
        { "bottom left corner", { left + ear + 1.5, height - 1.5 }, false },
        { "bottom right corner", { right - ear - 1.5, height - 1.5 }, false },
        { "capsule", bubble.frame.center(), true },
        { "capsule's corner", bubble.frame.topLeft() + QPointF(1.5, 1.5), false },
        { "tail's tip", { tail, top - 2.5 }, true },
        { "beside the tail, left", { tail - 4.5, top - 3.5 }, false },
        { "beside the tail, right", { tail + 4.5, top - 3.5 }, false },
    };
    for (const Spot &spot : spots) {
        EXPECT_EQ(shape.contains(pixel(spot.at)), spot.drawn) << spot.what;
        const QColor seen = screen.pixelColor(onScreen(spot.at));
        if (spot.drawn)
            EXPECT_NE(seen, beneathColour) << spot.what;
        else
            EXPECT_EQ(seen, beneathColour) << spot.what;
    }

    // The shape follows the bubbles: when one goes, so does its part of the window.
    controller->setTimedBubble(ana, Bubble::word(QStringLiteral("bye")), 0.1);
    time.advanceSeconds(0.1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !boundingShape(panelId).contains(pixel(bubble.frame.center())); }, 5000));
}

TEST_F(NotchDesktopTest, ACompositorStartingOrStoppingUncutsOrCutsTheWindow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    const QRect whole(QPoint(0, 0), model.windowSize().toSize());
    const QRegion cut = boundingShape(panelId);
    ASSERT_NE(cut, QRegion(whole));
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isCutToDrawing(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return boundingShape(panelId) == QRegion(whole); }, 5000));
    compositor.terminate();
    compositor.waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isCutToDrawing(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return boundingShape(panelId) == cut; }, 5000));
}

TEST_F(NotchDesktopTest, AFacesHoverKeepsItsMarginsBelowTheCutWindow)
{
    int enters = 0;
    controller->setOnBarEnter([&] { ++enters; });
    const QString bo = QStringLiteral("bo");
    const QRectF face = model.faceFrames().at(bo);
    const QPointF centre = face.center();
    const QPointF below11(centre.x(), face.bottom() + 11);
    const QPointF below13(centre.x(), face.bottom() + 13);
    ASSERT_FALSE(boundingShape(panelId).contains(pixel(below11)));
    // Whether the controller has taken the pointer's last move, on the face or below it.
    const auto onFace = [&] {
        return QTest::qWaitFor(
            [&] { return controller->pointer() && face.contains(*controller->pointer()); }, 5000);
    };
    const auto offFace = [&] {
        return QTest::qWaitFor(
            [&] { return !controller->pointer() || controller->pointer()->y() > face.bottom(); },
            5000);
    };

    moveTo(onScreen(centre));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.hoveredId() == bo; }, 5000));
    EXPECT_EQ(enters, 1);

    // Off the window, 11 points below the face: the hover stays.
    moveTo(onScreen(below11));
    ASSERT_TRUE(offFace());
    time.advanceSeconds(0.2);
    EXPECT_EQ(model.hoveredId(), bo);
    // Back on the face: not a new entry.
    moveTo(onScreen(centre));
    ASSERT_TRUE(onFace());
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(model.hoveredId(), bo);

    // Down to 11 points below, then on past the margin of 12: the hover ends.
    moveTo(onScreen(below11));
    ASSERT_TRUE(offFace());
    moveTo(onScreen(below13));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            time.advanceSeconds(0.05);
            return !model.hoveredId();
        },
        5000));
    EXPECT_FALSE(controller->pointer().has_value());
    moveTo(onScreen(centre));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.hoveredId() == bo; }, 5000));
    EXPECT_EQ(enters, 2);
}

TEST_F(NotchDesktopTest, StaysAboveAWindowActivatedAfterIt)
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), hexId(beneathId) });
    xdotool({ QStringLiteral("windowraise"), hexId(beneathId) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == beneathId; }, 5000));
    QTest::qWait(0);
    const auto order = stacking();
    ASSERT_TRUE(order.contains(panelId));
    ASSERT_TRUE(order.contains(beneathId));
    EXPECT_GT(order.indexOf(panelId), order.indexOf(beneathId));
}

TEST_F(NotchDesktopTest, HoverAndClickOnAFaceBumpWithoutTakingFocus)
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), hexId(beneathId) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == beneathId; }, 5000));

    moveTo(faceOnScreen(QStringLiteral("bo")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.hoveredId() == QStringLiteral("bo"); }, 5000));

    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.pressed() == QStringLiteral("bo"); }, 5000));
    EXPECT_EQ(model.bubbles().at(QStringLiteral("bo")), Bubble::will(InlineEvent::sentQuietly));
    screenshot(QStringLiteral("notch-desktop-press.png"));
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bumps.isEmpty(); }, 5000));
    EXPECT_EQ(bumps, QStringList { QStringLiteral("bo") });
    EXPECT_EQ(beneath->presses, 0);
    EXPECT_EQ(activeWindow(), beneathId);
}

TEST_F(NotchDesktopTest, ClicksBesideTheStripReachTheWindowBeneath)
{
    const WindowInfo info = windowInfo(panelId);
    // Inside the panel's frame but where the strip draws nothing: its lower left corner.
    const QPoint corner = info.frame.bottomLeft() + QPoint(10, -10);
    click(corner);
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneath->presses == 1; }, 5000));
    EXPECT_EQ(beneath->lastPress, corner);

    // A bubble takes input where it is shown, and gives it back when it goes.
    const QString ana = QStringLiteral("ana");
    controller->setTimedBubble(ana, Bubble::event(InlineEvent::arrived), 2.0);
    const QPoint bubble = onScreen(model.bubblePlacements().at(ana).frame.center());
    QTest::qWait(0);
    click(bubble);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bumps.size() == 1; }, 5000));
    EXPECT_EQ(beneath->presses, 1);
    // The shell shows the outcome in place of the press hint; it goes after its lifetime.
    controller->showSendOutcome(SendOutcome::sent, model.friends()[0]);
    time.advanceSeconds(1.0);
    ASSERT_TRUE(model.bubbles().empty());
    QCoreApplication::processEvents();
    click(bubble);
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneath->presses == 2; }, 5000));
    EXPECT_EQ(bumps.size(), 1);
}

TEST_F(NotchDesktopTest, AWorkspaceSwitchBringsThePanelToTheFront)
{
    const std::size_t idle = time.pendingCount(); // the heartbeat
    xdotool({ QStringLiteral("set_desktop"), QStringLiteral("1") });
    // The switch reaches the controller as a re-front 0.05 s away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.pendingCount() > idle; }, 5000));
    EXPECT_EQ(time.nextDelay(), seconds(0.05));
    time.advanceSeconds(0.05);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowInfo(panelId).viewable; }, 5000));
    EXPECT_TRUE(rootProperty("_NET_CURRENT_DESKTOP").contains(QLatin1String("= 1")));
    // The ordinary window stayed on the first workspace; the panel is here too.
    EXPECT_FALSE(windowInfo(beneathId).viewable);
    EXPECT_TRUE(panel->isOnActiveWorkspace());
    xdotool({ QStringLiteral("set_desktop"), QStringLiteral("0") });
}

TEST_F(NotchDesktopTest, TheActiveWindowGoingFullScreenAndBackReFrontsThePanel)
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), hexId(beneathId) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == beneathId; }, 5000));
    // Let the activation's own re-front go by.
    (void)QTest::qWaitFor([&] { return time.pendingCount() > 1; }, 1000);
    time.runDue();
    ASSERT_EQ(time.pendingCount(), 1u);

    const auto fullScreen = [&](const char *action) {
        run(QStringLiteral("wmctrl"),
            { QStringLiteral("-i"), QStringLiteral("-r"), hexId(beneathId), QStringLiteral("-b"),
                QLatin1String(action) + QStringLiteral(",fullscreen") });
        EXPECT_TRUE(QTest::qWaitFor([&] { return time.pendingCount() > 1; }, 5000)) << action;
        EXPECT_EQ(time.nextDelay(), seconds(0.2)) << action;
        time.advanceSeconds(0.2);
        EXPECT_EQ(time.pendingCount(), 1u) << action;
    };
    fullScreen("add");
    fullScreen("remove");
}

TEST_F(NotchDesktopTest, APanelSomeoneHidOrMovedToAnotherWorkspaceComesBackWithoutTheHeartbeat)
{
    const std::size_t idle = time.pendingCount(); // the heartbeat
    const auto comesBack = [&](const char *what) {
        // The server's events reach the controller as a re-front due now; virtual time stands
        // still, so the heartbeat never runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return time.pendingCount() > idle; }, 5000)) << what;
        EXPECT_EQ(time.nextDelay(), Duration::zero()) << what;
        time.runDue();
        // Back, and the panel knows it: nothing more to do.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return windowInfo(panelId).viewable && panel->isShownHere()
                    && time.pendingCount() == idle;
            },
            5000))
            << what;
    };
    xdotool({ QStringLiteral("windowunmap"), hexId(panelId) });
    comesBack("unmapped");
    time.advanceSeconds(3); // a report within a heartbeat of the last is left to the heartbeat
    // Sent to the other workspace, where the window manager hides it from this one.
    run(QStringLiteral("wmctrl"),
        { QStringLiteral("-i"), QStringLiteral("-r"), hexId(panelId), QStringLiteral("-t"),
            QStringLiteral("1") });
    comesBack("moved to workspace 1");
    EXPECT_TRUE(xprop(panelId, "_NET_WM_DESKTOP").contains(QLatin1String("4294967295")))
        << qPrintable(xprop(panelId, "_NET_WM_DESKTOP"));
}

TEST_F(NotchDesktopTest, TheHeartbeatAsksTheServerNothingWhileItsEventsSayAllIsWell)
{
    // Whatever the start's events left to read is read now.
    ASSERT_TRUE(panel->isShownHere());
    xcb_connection_t *c = X11Connection::fromApplication().connection();
    // Every request gets the next sequence number: one apart means nothing was asked between.
    const unsigned before = xcb_no_operation(c).sequence;
    time.advanceSeconds(30); // ten heartbeats
    const unsigned after = xcb_no_operation(c).sequence;
    EXPECT_EQ(after - before, 1u);
    EXPECT_TRUE(panel->isShownHere());
}

TEST_F(NotchDesktopTest, ScreenshotOfTheStripWithBubbles)
{
    const auto friends = model.friends();
    controller->showIncomingBump(friends[0], 2);
    controller->showSendOutcome(SendOutcome::held, friends[2]);
    controller->setMyState(PresenceState::focus, true);
    // The bubbles' entry animations finish before the picture.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return panel->contentView()->runningAnimationCount() == 0; }, 5000));
    screenshot(QStringLiteral("notch-desktop.png"));
    const QString dir = qEnvironmentVariable("ZELKO_ARTIFACTS");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QStringLiteral("notch-desktop.png"))));
    }
}

} // namespace
} // namespace zelko

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
