/*
 * Drives the notch panel: measures the main screen, creates the panel, keeps it placed and in
 * front after desktop events, and turns pointer moves and presses on faces and bubbles into hover,
 * bubbles and the model's handlers. Nothing happens until start, which runs once; it connects the
 * model's change signals to region updates, desktop events to delayed re-fronts, and a heartbeat
 * that re-fronts a panel no longer shown. A press runs from pressBegan to pressEnded through
 * m_pressId; a short press inside the item's margins pops it and calls the model's handler for
 * that item. Timed bubbles keep one removal timer per id, cancelled whenever a bubble for that id
 * is set or removed.
 */
#include "app/notch/notchcontroller.h"

#include "BumpUI/notchcontentview.h"
#include "BumpUI/tokens.h"
#include "app/notch/logging.h"

#include <QBitmap>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelko {

namespace {

/// The controller's own waits and margins, in seconds and points.
struct Policy {
    // Seconds between checks that the panel is still shown, and the least gap between re-fronts
    // caused by the panel's own hidden reports.
    double heartbeat;
    // Seconds after start before the first re-front, which runs whatever events arrive.
    double firstRefront;
    // Seconds a pressed item stays popped.
    double pop;
    // Margins around the hovered face within which its hover stays after the pointer leaves the
    // face.
    double keepHoverX, keepHoverY;
    // Margins within which a miss still hits the face whose centre is horizontally nearest.
    double nearMissX, nearMissY;
    /// How often the pointer is asked where it is while it strays outside the panel within a
    /// hovered face's margins.
    double followPointer;
};
constexpr Policy policy {
    .heartbeat = 3.0,
    .firstRefront = 1.0,
    .pop = 0.12,
    .keepHoverX = 40,
    .keepHoverY = 12,
    .nearMissX = 3,
    .nearMissY = 6,
    .followPointer = 0.05,
};

/// How long a re-front waits after each desktop event.
struct Refront {
    // In seconds; the active-window delay is zero but still runs on a later turn of the event
    // loop.
    double screens, workspace, activeWindow, fullScreen, resumed, session, unlocked;
};
constexpr Refront refrontDelay {
    .screens = 0.2,
    .workspace = 0.05,
    .activeWindow = 0,
    .fullScreen = 0.2,
    .resumed = 0.5,
    .session = 0.3,
    .unlocked = 0.3,
};

// Read on each bump sound; a missing value counts as sound on.
const QString soundEnabledKey = QStringLiteral("soundEnabled");
/// The desktop's sound theme has no "Pop"; a new instant message is the nearest in kind.
const QString fallbackSound = QStringLiteral("message-new-instant");

// Grows r by dx on the left and right and dy on the top and bottom, e.g. a 10 by 10 rect with dx 3
// and dy 6 becomes 16 by 22.
QRectF enlarged(const QRectF &r, double dx, double dy)
{
    return r.adjusted(-dx, -dy, dx, dy);
}

// The smallest integer rect covering r; QRect's right and bottom are inclusive, hence the minus
// one. E.g. left 1.2 and right 4.5 give x from 1 to 4, width 4.
QRect outward(const QRectF &r)
{
    const int left = int(std::floor(r.left()));
    const int top = int(std::floor(r.top()));
    const int right = int(std::ceil(r.right()));
    const int bottom = int(std::ceil(r.bottom()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The bubble shown while a friend is held predicts what a bump would do in their current state.
InlineEvent predictedOutcome(PresenceState state)
{
    switch (state) {
    case PresenceState::online:
        return InlineEvent::sent;
    case PresenceState::focus:
    case PresenceState::call:
        return InlineEvent::sentQuietly;
    case PresenceState::away:
        return InlineEvent::held;
    }
    // Reached only for a value outside the listed states, which is then treated as online.
    return InlineEvent::sent;
}

// True when the friend's bubble is the incoming-bump event, so that a press on them replies
// instead of showing a prediction.
bool isIncomingBump(const NotchModel &model, const QString &id)
{
    const auto it = model.bubbles().find(id);
    return it != model.bubbles().end() && it->second == Bubble::event(InlineEvent::bumpedYou);
}

} // namespace

// Only stores its parts; nothing is measured or shown until start.
NotchController::NotchController(NotchModel &model, NotchDesktop desktop, Scheduler &scheduler,
    const Clock &clock, UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_desktop(std::move(desktop))
    , m_scheduler(scheduler)
    , m_clock(clock)
    , m_defaults(defaults)
    , m_heartbeat(scheduler, clock)
{
}

// Every connection this controller made is dropped explicitly.
NotchController::~NotchController()
{
    for (const auto &c : m_observers)
        disconnect(c);
    // The model outlives the controller; its pointer reports must not reach a dead object.
    if (m_started)
        m_model.setOnPointer({});
}

// Window.

void NotchController::start()
{
    // A second call does nothing, even when the first found no screen.
    if (m_started)
        return;
    m_started = true;
    // Without a screens source the measurement gets no metrics and the notch stays hidden.
    m_geometry = NotchGeometry::measure(
        m_desktop.screens ? m_desktop.screens->mainScreen() : std::nullopt);
    // m_started is already true, so a later start cannot retry, and relayout needs a panel.
    if (!m_geometry) {
        qCInfo(lcNotch) << "no screen: the notch is not shown";
        return;
    }
    // The notch size goes into the model first so that neededWindowSize can take it into account.
    m_model.setNotchWidth(m_geometry->notchRect.width());
    m_model.setNotchHeight(m_geometry->notchRect.height());
    m_model.setWindowSize(m_model.neededWindowSize());

    // The panel is created once; later layout changes only move and resize it through setFrame.
    m_panel = m_desktop.makePanel(m_model, panelFrame(*m_geometry, m_model.windowSize()));
    // The callbacks hold a QPointer, so a panel or model that outlives the controller never calls
    // into it after destruction.
    QPointer<NotchController> self(this);
    m_panel->setMouseHandler([self](NotchSurface::MouseEvent event, QPointF p) {
        if (self)
            self->handleMouseEvent(event, p);
    });
    // Where the desktop says when the panel left the screen, it comes back at once; the
    // heartbeat then has nothing to ask the desktop. At most once a heartbeat, though: a window
    // manager that hides the panel again as soon as it shows would otherwise keep both busy.
    m_panel->setOnMaybeHidden([self] {
        if (self)
            self->refrontReportedHidden();
    });
    m_panel->orderFront();
    m_panel->redisplay();
    // The input region follows what the strip shows, so clicks beside it reach the windows
    // beneath.
    for (auto changed : { &NotchModel::friendsChanged, &NotchModel::bubblesChanged,
             &NotchModel::hoveredIdChanged, &NotchModel::windowSizeChanged,
             &NotchModel::notchWidthChanged, &NotchModel::notchHeightChanged })
        m_observers.push_back(connect(&m_model, changed, this, [this] { updateRegions(); }));
    // Run once now, since no model signal has fired yet.
    updateRegions();
    // One re-front is scheduled a second after start regardless of any event.
    scheduleRefront(policy.firstRefront);

    installObservers();
    // The pointer hook goes in last, after the panel, regions and observers exist.
    m_model.setOnPointer([self](std::optional<QPointF> p) {
        if (self)
            self->pointerMoved(p);
    });
}

// Re-measures after a screen change; when no screen can be measured, the old geometry and
// placement stay.
void NotchController::relayout()
{
    if (!m_panel || !m_desktop.screens)
        return;
    const auto geometry = NotchGeometry::measure(m_desktop.screens->mainScreen());
    if (!geometry)
        return;
    m_geometry = geometry;
    m_model.setNotchWidth(geometry->notchRect.width());
    m_model.setNotchHeight(geometry->notchRect.height());
    m_model.setWindowSize(m_model.neededWindowSize());
    placePanel();
}

void NotchController::placePanel()
{
    if (!m_panel || !m_geometry)
        return;
    // Without a panel or a geometry there is nothing to place.
    m_panel->setFrame(panelFrame(*m_geometry, m_model.windowSize()));
    m_panel->redisplay();
    updateRegions();
}

void NotchController::scheduleRefront(double delay)
{
    // Only one re-front is pending at a time: each request restarts the wait, e.g. a workspace
    // switch right after a screen change gives a single re-front 0.05 seconds after the switch.
    m_refreshTask.cancel();
    // Even a zero delay runs on a later turn of the event loop, as a dispatched task would.
    m_refreshTask = m_scheduler.after(seconds(std::max(0.0, delay)), [this] { refront(); });
}

void NotchController::refront()
{
    if (!m_panel)
        return;
    // A press in progress ends as if released far away, so it neither pops nor calls a handler.
    pressEnded(farAway);
    m_panel->refront();
    m_panel->redisplay();
    // A re-mapped window gets its input shape anew.
    updateRegions();
}

void NotchController::installObservers()
{
    DesktopEvents *events = m_desktop.events.get();
    if (!events)
        return;
    // Builds a slot that schedules a re-front with a fixed delay.
    auto refrontAfter = [this](double delay) { return [this, delay] { scheduleRefront(delay); }; };
    // A screen change relayouts at once and re-fronts after its delay.
    m_observers.push_back(connect(events, &DesktopEvents::screensChanged, this, [this] {
        relayout();
        scheduleRefront(refrontDelay.screens);
    }));
    m_observers.push_back(connect(
        events, &DesktopEvents::workspaceChanged, this, refrontAfter(refrontDelay.workspace)));
    m_observers.push_back(connect(events, &DesktopEvents::activeWindowChanged, this,
        refrontAfter(refrontDelay.activeWindow)));
    m_observers.push_back(connect(
        events, &DesktopEvents::enteredFullScreen, this, refrontAfter(refrontDelay.fullScreen)));
    m_observers.push_back(connect(
        events, &DesktopEvents::exitedFullScreen, this, refrontAfter(refrontDelay.fullScreen)));
    m_observers.push_back(
        connect(events, &DesktopEvents::resumed, this, refrontAfter(refrontDelay.resumed)));
    m_observers.push_back(connect(
        events, &DesktopEvents::sessionBecameActive, this, refrontAfter(refrontDelay.session)));
    m_observers.push_back(
        connect(events, &DesktopEvents::screenUnlocked, this, refrontAfter(refrontDelay.unlocked)));

    // On every heartbeat a panel that is not shown is re-fronted at once.
    m_heartbeat.start(seconds(policy.heartbeat), [this] { refrontIfNotShown(); });
}

void NotchController::refrontIfNotShown()
{
    // Even a zero delay cancels any longer pending re-front and replaces it with one on the next
    // turn.
    if (m_panel && !m_panel->isShownHere())
        scheduleRefront(0);
}

void NotchController::refrontReportedHidden()
{
    // Reports within one heartbeat of the last acted-on report are dropped, e.g. reports at 0, 1
    // and 3.5 seconds re-front at 0 and 3.5 only.
    const BootTime now = m_clock.sinceBoot();
    if (m_lastReportedRefront && now - *m_lastReportedRefront < seconds(policy.heartbeat))
        return; // the heartbeat will see to it
    // The time is recorded only when a re-front is scheduled, so a report while the panel is still
    // shown starts no gap.
    if (m_panel && !m_panel->isShownHere()) {
        m_lastReportedRefront = now;
        scheduleRefront(0);
    }
}

// Pointer and presses.

std::optional<QString> NotchController::hitFace(QPointF p) const
{
    // Three passes in order: an exact hit on any face; the hovered face within its drag margin;
    // otherwise the face within the near-miss margins whose centre is horizontally nearest.
    const ItemFrames frames = m_model.faceFrames();
    for (const auto &[id, frame] : frames) {
        if (frame.contains(p))
            return id;
    }
    if (const auto &hovered = m_model.hoveredId()) {
        const auto it = frames.find(*hovered);
        if (it != frames.end()
            && enlarged(it->second, Tokens::Hover::dragMargin, Tokens::Hover::dragMargin)
                   .contains(p))
            return hovered;
    }
    // On equal distances the first face in the frames' order stays, since only a strictly smaller
    // distance replaces the best.
    std::optional<QString> best;
    double bestDistance = 0;
    for (const auto &[id, frame] : frames) {
        if (!enlarged(frame, policy.nearMissX, policy.nearMissY).contains(p))
            continue;
        const double distance = std::abs(frame.center().x() - p.x());
        if (!best || distance < bestDistance) {
            best = id;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<QString> NotchController::hitItem(QPointF p) const
{
    // Faces take precedence, so a bubble that overlaps a face's margins never wins there.
    if (auto face = hitFace(p))
        return face;
    for (const auto &[id, placement] : m_model.bubblePlacements()) {
        if (placement.frame.contains(p))
            return id;
    }
    return std::nullopt;
}

std::vector<QRectF> NotchController::pressFrames(const QString &id) const
{
    // A release counts as inside when it falls within the drag margin of the item's face or
    // bubble; an id with neither gives no frames, and so is always outside.
    std::vector<QRectF> frames;
    const double m = Tokens::Hover::dragMargin;
    const ItemFrames faces = m_model.faceFrames();
    if (const auto it = faces.find(id); it != faces.end())
        frames.push_back(enlarged(it->second, m, m));
    const BubblePlacements bubbles = m_model.bubblePlacements();
    if (const auto it = bubbles.find(id); it != bubbles.end())
        frames.push_back(enlarged(it->second.frame, m, m));
    return frames;
}

// Called through the model's pointer hook with a point over the panel, or with nothing once the
// pointer has left it.
void NotchController::pointerMoved(std::optional<QPointF> point)
{
    // The panel reports the pointer again: over it, or gone from it.
    m_followTask.cancel();
    if (!point) {
        // On leaving, a hovered face can keep its hover while the pointer is followed within its
        // margins; pointer and hover are cleared only when following does not begin.
        if (followPointer(false))
            return;
        m_pointer = std::nullopt;
        m_model.setHoveredId(std::nullopt);
        return;
    }
    const bool wasOutside = !m_pointer.has_value();
    m_pointer = point;
    // The bar-enter callback fires only on the change from no known pointer to a point.
    if (wasOutside && m_onBarEnter)
        m_onBarEnter();
    updateHover(*point);
}

bool NotchController::followPointer(bool following)
{
    // Where the window is cut to what it draws, the pointer leaves it just below the slab, well
    // inside the margins in which a face's hover stays. Follow it there, and only there.
    if (!m_panel || !m_model.hoveredId())
        return false;
    // Outside the panel the position is polled from the panel itself.
    const std::optional<QPointF> p = m_panel->pointerPosition();
    if (!p)
        return false;
    // m_takesPointer is the part of the input region that is also drawn; the point is tested on
    // whole pixels by flooring.
    if (m_takesPointer.contains(QPoint(int(std::floor(p->x())), int(std::floor(p->y()))))) {
        // Over the panel: on the way back in, whose report is on its way; or, when the panel
        // has just reported it gone, under some other window that covers the panel.
        if (!following)
            return false;
    } else {
        // Outside the panel the hover follows the polled point; once it drops, following stops.
        updateHover(*p);
        if (!m_model.hoveredId())
            return false;
    }
    // Each poll schedules the next one followPointer seconds later; when a poll stops following,
    // pointer and hover are cleared as on a plain leave.
    m_pointer = p;
    m_followTask = m_scheduler.after(seconds(policy.followPointer), [this] {
        if (followPointer(true))
            return;
        m_pointer = std::nullopt;
        m_model.setHoveredId(std::nullopt);
    });
    return true;
}

void NotchController::updateHover(QPointF point)
{
    const auto hit = hitFace(point);
    const auto current = m_model.hoveredId();
    // With no face hit, the current hover survives while the point stays within its face grown by
    // 40 points sideways and 12 up and down.
    if (!hit) {
        if (!current)
            return;
        const ItemFrames frames = m_model.faceFrames();
        const auto it = frames.find(*current);
        if (it != frames.end()
            && enlarged(it->second, policy.keepHoverX, policy.keepHoverY).contains(point))
            return;
        m_model.setHoveredId(std::nullopt);
        return;
    }
    if (hit == current)
        return;
    m_model.setHoveredId(hit);
}

void NotchController::handleMouseEvent(NotchSurface::MouseEvent event, QPointF point)
{
    // Mouse events once the panel is gone are ignored.
    if (!m_panel)
        return;
    switch (event) {
    case NotchSurface::MouseEvent::leftDown:
        pressBegan(point);
        break;
    case NotchSurface::MouseEvent::leftUp:
        pressEnded(point);
        break;
    case NotchSurface::MouseEvent::leftDragged:
        // A drag only records the pointer; hover and press are untouched.
        m_pointer = point;
        break;
    }
}

void NotchController::pressBegan(QPointF p)
{
    // A new press while one is tracked first ends the old one far away, so the old one neither
    // pops nor calls a handler.
    if (m_pressId)
        pressEnded(farAway);
    const auto hit = hitItem(p);
    // A press that misses every item is ignored.
    if (!hit)
        return;
    const QString &id = *hit;
    m_pressId = id;
    m_pressAt = m_clock.sinceBoot();
    m_model.setPressed(id);
    m_model.setHoldProgress(1);

    // The bubble during the press previews the action: a friend's predicted outcome, unless their
    // incoming-bump bubble is showing, which stays; the state a press on me would switch to; or a
    // label for plus and gear.
    if (const Friend *person = m_model.friendWithId(id)) {
        if (!isIncomingBump(m_model, id))
            setBubble(id, Bubble::will(predictedOutcome(person->state)));
    } else if (id == QLatin1String("me")) {
        setBubble(id,
            Bubble::word(m_model.myState() == PresenceState::focus ? QStringLiteral("go online")
                                                                   : QStringLiteral("focus")));
    } else if (id == QLatin1String("plus")) {
        setBubble(id, Bubble::word(QStringLiteral("invite someone")));
    } else if (id == QLatin1String("gear")) {
        setBubble(id, Bubble::word(QStringLiteral("settings")));
    }

    // After the hold time a friend still held shows the soon bubble; the id check skips a press
    // that has ended or been replaced.
    m_holdTask = m_scheduler.after(Tokens::Hover::hold, [this, id] {
        if (m_pressId != id)
            return;
        if (isFriend(id))
            setBubble(id, Bubble::soon());
    });
}

void NotchController::pressEnded(QPointF p)
{
    // With no tracked press a release does nothing.
    if (!m_pressId)
        return;
    const QString id = *m_pressId;
    // The press is cleared before any handler runs, so a handler that starts a new press is not
    // undone here.
    m_pressId.reset();
    m_holdTask.cancel();
    const double elapsed = toSeconds(m_clock.sinceBoot() - m_pressAt);
    const auto frames = pressFrames(id);
    const bool inside
        = std::any_of(frames.begin(), frames.end(), [&](const QRectF &r) { return r.contains(p); });
    m_model.setPressed(std::nullopt);
    m_model.setHoldProgress(0);

    // A release outside the item's margins, or after holding at least the hold time, cancels: the
    // preview bubble goes, but an event bubble such as an incoming bump stays.
    if (!inside || elapsed >= Tokens::Hover::holdSeconds) {
        const auto it = m_model.bubbles().find(id);
        if (it != m_model.bubbles().end() && it->second.kind() != Bubble::Kind::event)
            removeBubble(id);
        return;
    }

    // A short press inside pops the item for policy.pop seconds; the timer clears it only if no
    // other item popped since.
    m_model.setPopped(id);
    // Finished pop timers are pruned, so the list keeps only pending ones.
    std::erase_if(m_popTasks, [](const TimerHandle &h) { return !h.isActive(); });
    m_popTasks.push_back(m_scheduler.after(seconds(policy.pop), [this, id] {
        if (m_model.popped() == id)
            m_model.setPopped(std::nullopt);
    }));

    if (const Friend *found = m_model.friendWithId(id)) {
        // The friend is copied, so the handler gets a value not tied to the model's storage.
        const Friend person = *found;
        const bool reply = isIncomingBump(m_model, id);
        if (const auto &onBump = m_model.onBump())
            onBump(person, reply);
        return;
    }
    if (id == QLatin1String("me")) {
        // From any state but focus the press asks for focus; from focus it asks for online.
        const PresenceState wanted = m_model.myState() != PresenceState::focus
            ? PresenceState::focus
            : PresenceState::online;
        if (const auto &handler = m_model.onSetMyState())
            handler(wanted);
    } else if (id == QLatin1String("plus")) {
        // The label bubble goes before the handler runs; a press on me keeps its preview bubble.
        removeBubble(id);
        if (const auto &handler = m_model.onInvite())
            handler();
    } else if (id == QLatin1String("gear")) {
        removeBubble(id);
        if (const auto &handler = m_model.onSettings())
            handler();
    }
}

bool NotchController::isFriend(const QString &id) const
{
    return m_model.friendWithId(id) != nullptr;
}

// Bubbles, state words and sounds.

void NotchController::cancelBubbleRemoval(const QString &id)
{
    // Cancels a pending timed removal; the handle stays in the map until the next timed bubble
    // replaces it.
    if (const auto it = m_bubbleTasks.find(id); it != m_bubbleTasks.end())
        it->second.cancel();
}

void NotchController::removeBubble(const QString &id)
{
    // Cancelling first keeps an older timer from removing a bubble set later for the same id.
    cancelBubbleRemoval(id);
    if (m_model.bubbles().count(id))
        m_model.removeBubble(id);
}

void NotchController::setBubble(const QString &id, const Bubble &bubble)
{
    cancelBubbleRemoval(id);
    m_model.setBubble(id, bubble);
}

void NotchController::setTimedBubble(const QString &id, const Bubble &bubble, double lifetime)
{
    setBubble(id, bubble);
    // Assigning replaces any earlier handle for the id; the timer checks that the bubble still
    // exists before removing it.
    m_bubbleTasks[id] = m_scheduler.after(seconds(lifetime), [this, id] {
        if (m_model.bubbles().count(id))
            m_model.removeBubble(id);
    });
}

void NotchController::showSendOutcome(SendOutcome outcome, const Friend &person)
{
    // Each outcome shows its event bubble for its own lifetime.
    switch (outcome) {
    case SendOutcome::sent:
        setTimedBubble(person.id(), Bubble::event(InlineEvent::sent), Tokens::Bubble::sent);
        break;
    case SendOutcome::sentQuietly:
        setTimedBubble(person.id(), Bubble::event(InlineEvent::sentQuietly), Tokens::Bubble::quiet);
        break;
    case SendOutcome::held:
        setTimedBubble(person.id(), Bubble::event(InlineEvent::held), Tokens::Bubble::held);
        break;
    }
}

void NotchController::showIncomingBump(const Friend &person, int tier)
{
    // The sound is attempted first; playBumpSound may play nothing.
    playBumpSound(tier);
    setTimedBubble(person.id(), Bubble::event(InlineEvent::bumpedYou), Tokens::Bubble::incoming);
}

void NotchController::playBumpSound(int tier)
{
    // Read afresh each time: the settings menu flips the switch while the notch runs.
    const bool soundOn = m_defaults.boolValue(soundEnabledKey).value_or(true);
    // No sound when switched off, when my state is anything but online, or under reduced motion.
    if (!soundOn || m_model.myState() != PresenceState::online || Tokens::Motion::reduceMotion())
        return;
    SoundPlayer *sounds = m_desktop.sounds.get();
    if (!sounds)
        return;
    // The tier is clamped to a preloaded sound, e.g. tier 5 plays bump3 and tier 0 plays bump1.
    const int n = std::clamp(tier, 1, 3);
    // When the bundled sound cannot play, the theme's fallback is tried; when neither plays, only
    // a debug line is logged.
    if (sounds->playBundled(QStringLiteral("bump%1").arg(n)))
        return;
    if (!sounds->playSystem(fallbackSound))
        qCDebug(lcNotch) << "no bump sound could be played";
}

void NotchController::flashEvent(InlineEvent event, const Friend &person, double lifetime)
{
    setTimedBubble(person.id(), Bubble::event(event), lifetime);
}

void NotchController::showArrival(const Friend &person)
{
    // The arriving friend, if in the model's list, is marked online there; the arrival bubble
    // shows either way.
    const auto &friends = m_model.friends();
    const auto it = std::find_if(
        friends.begin(), friends.end(), [&](const Friend &f) { return f.id() == person.id(); });
    if (it != friends.end()) {
        const auto index = size_t(it - friends.begin());
        m_model.editFriends(
            [index](std::vector<Friend> &list) { list[index].state = PresenceState::online; });
    }
    setTimedBubble(person.id(), Bubble::event(InlineEvent::arrived), Tokens::Bubble::arrived);
}

void NotchController::setMyState(PresenceState state, bool showWord)
{
    // An unchanged state without a word does nothing; with showWord the word shows even when the
    // state is the same.
    if (state == m_model.myState() && !showWord)
        return;
    m_model.setMyState(state);
    if (showWord)
        setTimedBubble(QStringLiteral("me"), Bubble::word(word(state)), Tokens::Bubble::me);
}

void NotchController::setFriends(std::vector<Friend> friends)
{
    const auto &current = m_model.friends();
    // An identical list does nothing.
    if (friends == current)
        return;
    // The window is resized and moved only when the ids or their order change, e.g. a friend's
    // state change keeps the size while an added friend grows it; comparing both ranges makes
    // differing lengths count as changed.
    const bool idsChanged = !std::equal(friends.begin(), friends.end(), current.begin(),
        current.end(), [](const Friend &a, const Friend &b) { return a.id() == b.id(); });
    m_model.setFriends(std::move(friends));
    if (idsChanged && m_panel) {
        m_model.setWindowSize(m_model.neededWindowSize());
        placePanel();
    }
}

// Regions.

QRegion NotchController::drawnRegion() const
{
    // The pixels whose centres lie inside the outline: those the drawing covers at least half.
    // The bubbles' soft shadows are not part of it: without a compositor they would show as
    // black frames.
    const QSize size = m_model.windowSize().toSize();
    // An empty window has no drawn region.
    if (size.isEmpty())
        return {};
    QImage pixels(size, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        QPainter painter(&pixels);
        painter.fillPath(stripOutline(m_model), Qt::black);
    }
    // The alpha mask becomes a one-bit bitmap, and that bitmap the region.
    return QRegion(QBitmap::fromImage(pixels.createAlphaMask()));
}

QRegion NotchController::inputRegion() const
{
    QRegion region;
    const QSizeF form = m_model.formSize();
    // The slab's rect at formX along the top edge, grown outward to whole pixels.
    region += outward(QRectF(m_model.formX(), 0, form.width(), form.height()));
    const ItemFrames faces = m_model.faceFrames();
    const double m = Tokens::Hover::dragMargin;
    // Every face with the widest margin a press or a near miss uses, and the hovered face
    // with the margin in which its hover stays.
    for (const auto &[id, frame] : faces)
        region += outward(enlarged(frame, m, m));
    if (const auto &hovered = m_model.hoveredId()) {
        if (const auto it = faces.find(*hovered); it != faces.end())
            region += outward(enlarged(it->second, policy.keepHoverX, policy.keepHoverY));
    }
    for (const auto &[id, placement] : m_model.bubblePlacements())
        region += outward(enlarged(placement.frame, m, m));
    // The margins may reach past the window, so the region is clipped to it.
    return region.intersected(QRect(QPoint(0, 0), m_model.windowSize().toSize()));
}

void NotchController::updateRegions()
{
    // Without a panel there is nothing to shape.
    if (!m_panel)
        return;
    // The outline changes with the slab and the bubbles, not with the hover.
    DrawnFrom from { m_model.windowSize(), m_model.formX(), m_model.formSize(),
        m_model.notchHeight(), m_model.bubblePlacements() };
    // The drawn region is rasterised again only when an input to it differs from last time; hover
    // changes alone reuse it.
    if (!m_drawnFrom || !(*m_drawnFrom == from)) {
        m_drawn = drawnRegion();
        m_drawnFrom = std::move(from);
    }
    const QRegion input = inputRegion();
    // Where the pointer counts as over the panel: inside the input region and drawn as well;
    // followPointer tests against it.
    m_takesPointer = input.intersected(m_drawn);
    m_panel->setInputRegion(input);
    m_panel->setDrawnRegion(m_drawn);
}

} // namespace zelko
