#pragma once

#include "app/notch/notchcontroller.h"

#include <QStringList>

#include <memory>
#include <set>

namespace zelko::test {

/// A screen whose metrics a test sets.
class FakeScreens final : public NotchScreens {
public:
    std::optional<ScreenMetrics> screen;
    std::optional<ScreenMetrics> mainScreen() const override { return screen; }
};

/// A panel that records what the controller does to it.
class FakePanel final : public NotchSurface {
public:
    QRect currentFrame;
    bool visible = false;
    bool onActiveWorkspace = true;
    int orderFronts = 0;
    int orderOuts = 0;
    int refronts = 0;
    int redisplays = 0;
    QRegion input;
    QRegion drawn;
    MouseHandler mouse;
    /// Where the pointer is, in panel coordinates, as the desktop would tell.
    std::optional<QPointF> pointer;

    void setFrame(const QRect &frame) override { currentFrame = frame; }
    QRect frame() const override { return currentFrame; }
    void orderFront() override
    {
        visible = true;
        ++orderFronts;
    }
    void orderOut() override
    {
        visible = false;
        ++orderOuts;
    }
    void refront() override
    {
        visible = true;
        onActiveWorkspace = true;
        ++refronts;
    }
    void redisplay() override { ++redisplays; }
    bool isVisible() const override { return visible; }
    bool isOnActiveWorkspace() const override { return onActiveWorkspace; }
    void setInputRegion(const QRegion &region) override { input = region; }
    void setDrawnRegion(const QRegion &region) override { drawn = region; }
    void setMouseHandler(MouseHandler handler) override { mouse = std::move(handler); }
    std::optional<QPointF> pointerPosition() const override { return pointer; }
    /// What the controller asked to be told when the panel may have been hidden.
    std::function<void()> onMaybeHidden;
    void setOnMaybeHidden(std::function<void()> handler) override
    {
        onMaybeHidden = std::move(handler);
    }
};

/// Records every sound asked for; bundled sounds play only when listed in `bundled`.
class FakeSounds final : public SoundPlayer {
public:
    std::set<QString> bundled { QStringLiteral("bump1"), QStringLiteral("bump2"),
        QStringLiteral("bump3") };
    bool hasSystemSound = true;
    QStringList played;

    bool playBundled(const QString &name) override
    {
        if (!bundled.count(name))
            return false;
        played << name;
        return true;
    }
    bool playSystem(const QString &name) override
    {
        if (!hasSystemSound)
            return false;
        played << QStringLiteral("system:") + name;
        return true;
    }
};

/// A whole fake desktop: build a `NotchDesktop` from it once, then keep using the pointers.
struct FakeDesktop {
    FakeScreens *screens = nullptr;
    DesktopEvents *events = nullptr;
    FakeSounds *sounds = nullptr;
    FakePanel *panel = nullptr;
    int panelsMade = 0;

    NotchDesktop make(std::optional<ScreenMetrics> screen)
    {
        NotchDesktop desktop;
        auto s = std::make_unique<FakeScreens>();
        s->screen = screen;
        screens = s.get();
        desktop.screens = std::move(s);
        auto e = std::make_unique<DesktopEvents>();
        events = e.get();
        desktop.events = std::move(e);
        auto snd = std::make_unique<FakeSounds>();
        sounds = snd.get();
        desktop.sounds = std::move(snd);
        desktop.makePanel = [this](NotchModel &, const QRect &frame) {
            auto p = std::make_unique<FakePanel>();
            p->currentFrame = frame;
            panel = p.get();
            ++panelsMade;
            return p;
        };
        return desktop;
    }
};

/// A plain screen of `width` x `height` with a top bar of `bar` points.
inline ScreenMetrics plainScreen(double width = 1512, double height = 982, double bar = 0)
{
    ScreenMetrics m;
    m.frame = QRectF(0, 0, width, height);
    m.visibleFrame = QRectF(0, bar, width, height - bar);
    return m;
}

} // namespace zelko::test
