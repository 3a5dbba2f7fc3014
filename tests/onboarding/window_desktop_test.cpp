// The onboarding window on a real X server with a real window manager (openbox), driven with
// real input (xdotool) and checked with the X server's own answers (xwininfo, xprop): it opens
// centred, moves when its background is dragged, closes by its cross, by the window manager
// and by Alt+F4, takes typed text, and each step is photographed from the screen.
#include <gtest/gtest.h>

#include "BumpUI/tokens.h"
#include "app/onboarding/onboardingfield.h"
#include "app/onboarding/onboardingview.h"
#include "app/onboarding/onboardingwindow.h"
#include "app/onboarding/onboardingwindowcontroller.h"
#include "app/onboarding/stepscreen.h"
#include "app/onboarding/symbolbutton.h"
#include "onboardingtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <optional>

namespace zelko::test {
namespace {

using Step = OnboardingModel::Step;
constexpr int timeoutMs = 10000;

/// Runs a command to its end while the event loop keeps running (the window must answer the
/// X server meanwhile), and gives its output.
QString run(const QString &program, const QStringList &args, bool mayFail = false)
{
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
        << program.toStdString();
    if (!mayFail) {
        EXPECT_EQ(process.exitCode(), 0)
            << program.toStdString() << " " << process.readAllStandardError().toStdString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

struct XWindow {
    QPoint origin;
    QSize size;
    bool mapped = false;
};

/// What the X server says about the window: its place on the root, size and map state. A
/// window that no longer exists (a closed window's is destroyed) is not mapped.
XWindow xwininfo(WId id, bool mayBeGone = false)
{
    const QString info = run(
        QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(id) }, mayBeGone);
    const auto number = [&](const char *key) {
        const QRegularExpression re(QString::fromLatin1(key) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return { { number("Absolute upper-left X"), number("Absolute upper-left Y") },
        { number("Width"), number("Height") }, info.contains(QStringLiteral("IsViewable")) };
}

QString xprop(WId id, const QString &property)
{
    return run(QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(id), property });
}

/// Counts the presses that reach the window itself (that is, the background).
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

struct DesktopFixture : ModelFixture {
    explicit DesktopFixture(Step step = Step::welcome)
    {
        model->setStep(step);
        controller = std::make_unique<OnboardingWindowController>(std::move(model), time);
        controller->onClose = [this] { ++closed; };
    }
    ~DesktopFixture()
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    OnboardingWindow &window() const { return controller->window(); }
    WId id() const { return window().winId(); }
    OnboardingModel &m() const { return controller->model(); }

    /// Shows the window as the application does and waits until the window manager has it on
    /// screen and active; then lets the focus delay pass.
    void show()
    {
        // The window manager first lets go of the window shown before (after a close it is
        // unmapped or destroyed), so that handing the focus back for it cannot come after the
        // activation below.
        if (shown) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !xwininfo(*shown, true).mapped; }, timeoutMs));
        }
        controller->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), timeoutMs));
        xdotool(
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(id()) });
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), timeoutMs));
        shown = id();
        settle();
    }

    /// Lets fades end and the focus delay pass.
    void settle()
    {
        time.advanceSeconds(0.1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window().view()->isFading(); }, timeoutMs));
    }

    /// Clicks at `at` in window coordinates with the real pointer.
    void clickAt(QPoint at)
    {
        const QPoint global = xwininfo(id()).origin + at;
        xdotool(
            { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1") });
    }

    std::unique_ptr<OnboardingWindowController> controller;
    int closed = 0;
    /// The X window last shown.
    std::optional<WId> shown;
};

TEST(OnboardingDesktop, OpensCentredAsAFixedOrdinaryWindow)
{
    DesktopFixture f;
    f.show();
    const QRect area = f.window().screen()->availableGeometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return xwininfo(f.id()).mapped; }, timeoutMs));
    const XWindow x = xwininfo(f.id());
    EXPECT_EQ(x.size, QSize(420, 560));
    EXPECT_LE(
        (x.origin - (area.topLeft() + QPoint((area.width() - 420) / 2, (area.height() - 560) / 2)))
            .manhattanLength(),
        1)
        << x.origin.x() << "," << x.origin.y();
    // The window manager may not resize it, and it shows in the task bar.
    const QString hints = xprop(f.id(), QStringLiteral("WM_NORMAL_HINTS"));
    EXPECT_TRUE(hints.contains(QStringLiteral("minimum size: 420 by 560"))) << hints.toStdString();
    EXPECT_TRUE(hints.contains(QStringLiteral("maximum size: 420 by 560"))) << hints.toStdString();
    EXPECT_FALSE(
        xprop(f.id(), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("SKIP_TASKBAR")));
    EXPECT_TRUE(xprop(f.id(), QStringLiteral("_NET_WM_WINDOW_TYPE"))
                    .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL")));
}

TEST(OnboardingDesktop, DraggingTheBackgroundMovesTheWindow)
{
    DesktopFixture f;
    f.show();
    PressCounter presses;
    f.window().installEventFilter(&presses);
    const QPoint start = xwininfo(f.id()).origin;
    // The bottom-left corner lies in the margin: background, no control.
    const QPoint grab = start + QPoint(16, 548);
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x()),
        QString::number(grab.y()), QStringLiteral("mousedown"), QStringLiteral("1") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.presses == 1; }, timeoutMs));
    const QPoint by(120, -70);
    for (int step = 1; step <= 4; ++step) {
        const QPoint to = grab + by * step / 4;
        xdotool({ QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()) });
    }
    const bool moved
        = QTest::qWaitFor([&] { return xwininfo(f.id()).origin == start + by; }, timeoutMs);
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    EXPECT_TRUE(moved) << "at " << xwininfo(f.id()).origin.x() << ","
                       << xwininfo(f.id()).origin.y();
    EXPECT_EQ(f.m().step(), Step::welcome) << "the drag pressed no button";
    EXPECT_EQ(f.closed, 0);
}

TEST(OnboardingDesktop, CloseCrossWindowManagerAndAltF4CloseIt)
{
    DesktopFixture f;
    f.show();
    SymbolButton *cross = f.window().closeButton();
    f.clickAt(cross->geometry().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.closed == 1; }, timeoutMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !xwininfo(*f.shown, true).mapped; }, timeoutMs));

    f.show();
    run(QStringLiteral("wmctrl"),
        { QStringLiteral("-i"), QStringLiteral("-c"), QString::number(f.id()) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.closed == 2; }, timeoutMs));

    f.show();
    xdotool(
        { QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.closed == 3; }, timeoutMs));

    // Ordering out is no close.
    f.show();
    f.controller->orderOut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !xwininfo(f.id()).mapped; }, timeoutMs));
    EXPECT_EQ(f.closed, 3);

    // Escape leaves it open.
    f.show();
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    QTest::qWait(0);
    EXPECT_TRUE(xwininfo(f.id()).mapped);
    EXPECT_EQ(f.closed, 3);
}

TEST(OnboardingDesktop, TypedCodeShowsUpperCaseAndEnterGoesOn)
{
    DesktopFixture f(Step::code);
    f.show();
    OnboardingField *field = f.window().view()->stepContent()->field(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, timeoutMs));
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
        QStringLiteral("ab23cd45") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text().size() == 8; }, timeoutMs));
    EXPECT_EQ(field->text(), QStringLiteral("AB23CD45"));
    EXPECT_EQ(f.m().code(), QStringLiteral("AB23CD45"));
    xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.m().step() == Step::username; }, timeoutMs));
    EXPECT_EQ(f.m().code(), QStringLiteral("AB23-CD45"));
}

TEST(OnboardingDesktop, ScreenshotOfEveryStep)
{
    const QString folder = qEnvironmentVariable("ZELKO_ARTIFACTS", QDir::tempPath());
    ASSERT_TRUE(QDir().mkpath(folder));
    DesktopFixture f;
    f.m().setUsername(QStringLiteral("maya"));
    f.show();
    const std::pair<Step, const char *> steps[]
        = { { Step::welcome, "welcome" }, { Step::code, "code" }, { Step::username, "username" },
              { Step::password, "password" }, { Step::email, "email" }, { Step::photo, "photo" },
              { Step::signIn, "signin" }, { Step::gate, "gate" } };
    for (const auto &[step, name] : steps) {
        f.m().setStep(step);
        f.settle();
        QCoreApplication::processEvents();
        const QString path
            = QDir(folder).filePath(QStringLiteral("onboarding-%1.png").arg(QLatin1String(name)));
        QFile::remove(path);
        run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), path });
        const QImage shot(path);
        ASSERT_FALSE(shot.isNull()) << name;
        // The screen shows the step's background inside the window's bottom margin.
        const QPoint inside = xwininfo(f.id()).origin + QPoint(10, 550);
        const QColor expected = step == Step::gate ? QColor(0, 0, 0) : QColor(254, 0, 0);
        EXPECT_EQ(shot.pixelColor(inside), expected) << name;
    }
}

} // namespace
} // namespace zelko::test

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    zelko::Tokens::Motion::setReduceMotionSource([] { return false; });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
