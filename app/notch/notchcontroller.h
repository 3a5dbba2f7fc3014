#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpUI/bubble.h"
#include "BumpUI/notchmodel.h"
#include "app/notch/desktopevents.h"
#include "app/notch/notchgeometry.h"
#include "app/notch/notchscreens.h"
#include "app/notch/notchsurface.h"
#include "app/notch/soundplayer.h"
#include "platform/clock.h"
#include "platform/userdefaults.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRegion>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelko {

/// The desktop a `NotchController` works on: screen measuring, the panel, the desktop's
/// events and the sound player. `desktopNotch()` (desktopnotch.h) gives the real one.
struct NotchDesktop {
    std::unique_ptr<NotchScreens> screens;
    /// Creates the panel showing `model`'s strip, hidden, at `frame`.
    std::function<std::unique_ptr<NotchSurface>(NotchModel &model, const QRect &frame)> makePanel;
    std::unique_ptr<DesktopEvents> events;
    std::unique_ptr<SoundPlayer> sounds;
};

/// Puts the notch strip on the desktop and drives it: places the panel over the notch and
/// keeps it in front, turns the pointer into hover, presses and clicks, times the bubbles,
/// and plays the bump sounds. Main thread only; every wait goes through the scheduler.
class NotchController : public QObject {
    Q_OBJECT

public:
    /// The far-away point at which a press is ended to cancel it.
    static constexpr QPointF farAway { -1'000'000, -1'000'000 };

    /// Stores the model and the desktop; shows nothing until `start()`.
    NotchController(NotchModel &model, NotchDesktop desktop, Scheduler &scheduler,
        const Clock &clock, UserDefaults &defaults, QObject *parent = nullptr);
    ~NotchController() override;

    NotchModel &model() const { return m_model; }
    /// The panel once started; null before, and when there was no screen at start.
    NotchSurface *panel() const { return m_panel.get(); }
    const std::optional<NotchGeometry> &geometry() const { return m_geometry; }

    /// Told when the pointer enters the panel.
    void setOnBarEnter(std::function<void()> handler) { m_onBarEnter = std::move(handler); }

    // Window.

    /// Measures the main screen, creates and shows the panel, listens to the desktop, starts
    /// the 3-second heartbeat and takes the model's pointer reports. Once. A panel that says
    /// when it may have been hidden is checked then too.
    void start();
    /// Measures the main screen again and re-frames the panel.
    void relayout();
    /// Brings the panel to the front after `delay` seconds, replacing a pending re-front. A
    /// re-front ends any press without a click.
    void scheduleRefront(double delay);

    // Pointer and presses, in panel coordinates.

    /// The pointer moved to `point`, or left the panel (none).
    void pointerMoved(std::optional<QPointF> point);
    /// A left-button event on the panel.
    void handleMouseEvent(NotchSurface::MouseEvent event, QPointF point);
    void pressBegan(QPointF point);
    void pressEnded(QPointF point);
    /// The item hovered at `point`, with the keep-hover and near-miss margins.
    std::optional<QString> hitFace(QPointF point) const;
    /// The item pressed at `point`: a face, else the item of a bubble there.
    std::optional<QString> hitItem(QPointF point) const;
    /// Where a press on `id` may end and still be a click.
    std::vector<QRectF> pressFrames(const QString &id) const;
    std::optional<QPointF> pointer() const { return m_pointer; }
    std::optional<QString> pressId() const { return m_pressId; }

    // Bubbles, state words and sounds.

    /// Shows `bubble` for `id` with no lifetime, cancelling the removal of the previous one.
    void setBubble(const QString &id, const Bubble &bubble);
    /// Shows `bubble` for `id` and removes it `seconds` later unless a newer one replaced it.
    void setTimedBubble(const QString &id, const Bubble &bubble, double seconds);
    /// The outcome of a bump to `person`, shown again (with a fresh lifetime) when corrected.
    void showSendOutcome(SendOutcome outcome, const Friend &person);
    /// A bump from `person`: the bump sound and an 8-second bubble.
    void showIncomingBump(const Friend &person, int tier);
    /// Plays the sound of `tier` (clamped to 1 to 3) when sound is on, the user is online and
    /// the desktop does not ask for reduced motion.
    void playBumpSound(int tier);
    void flashEvent(InlineEvent event, const Friend &person, double seconds);
    /// `person` came back: shown online, with a 2-second bubble.
    void showArrival(const Friend &person);
    /// The user's own state, with its word for 1.3 seconds when `showWord`.
    void setMyState(PresenceState state, bool showWord);
    /// The friend list; the panel is resized and re-centred only when the ids changed.
    void setFriends(std::vector<Friend> friends);

    /// Where the panel takes input: the slab, the faces with their hover margins, the bubbles.
    QRegion inputRegion() const;
    /// Where the strip draws: the slab and the bubbles.
    QRegion drawnRegion() const;

private:
    void installObservers();
    /// The heartbeat's check: a panel not shown on the workspace shown is re-fronted.
    void refrontIfNotShown();
    /// The desktop's report that the panel may have left the screen: re-fronted at once, but
    /// not again within a heartbeat.
    void refrontReportedHidden();
    void refront();
    void placePanel();
    void updateRegions();
    /// The hover of `point`, with the keep-hover and near-miss margins.
    void updateHover(QPointF point);
    /// Whether the pointer, gone from the panel, is still within the margins of the hovered
    /// face; if so, asks again a moment later for as long as it is. `following` when asked
    /// again.
    bool followPointer(bool following);
    void cancelBubbleRemoval(const QString &id);
    void removeBubble(const QString &id);
    bool isFriend(const QString &id) const;

    NotchModel &m_model;
    NotchDesktop m_desktop;
    Scheduler &m_scheduler;
    const Clock &m_clock;
    UserDefaults &m_defaults;

    std::unique_ptr<NotchSurface> m_panel;
    std::optional<NotchGeometry> m_geometry;
    std::map<QString, TimerHandle> m_bubbleTasks;
    std::function<void()> m_onBarEnter;
    std::vector<QMetaObject::Connection> m_observers;
    RepeatingTimer m_heartbeat;
    /// When the panel was last re-fronted because the desktop reported it hidden.
    std::optional<BootTime> m_lastReportedRefront;
    TimerHandle m_refreshTask;
    std::optional<QPointF> m_pointer;
    std::optional<QString> m_pressId;
    BootTime m_pressAt {};
    TimerHandle m_holdTask;
    std::vector<TimerHandle> m_popTasks;
    TimerHandle m_followTask;
    /// What the drawn region was computed from, and the region.
    struct DrawnFrom {
        QSizeF windowSize;
        double formX;
        QSizeF formSize;
        double notchHeight;
        BubblePlacements bubbles;
        friend bool operator==(const DrawnFrom &, const DrawnFrom &) = default;
    };
    std::optional<DrawnFrom> m_drawnFrom;
    QRegion m_drawn;
    /// Where the panel takes the pointer: its input region within what it draws.
    QRegion m_takesPointer;
    bool m_started = false;
};

} // namespace zelko
