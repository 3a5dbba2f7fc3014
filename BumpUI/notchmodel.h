#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpUI/bubble.h"
#include "BumpUI/striplayout.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace zelko {

/// Everything the strip around the notch shows, the closures through which it reports the
/// user's intents, and the strip's whole geometry.
///
/// Every stored property has a change signal. Assigning a value equal to the current one
/// stores it without a signal; assigning a different one signals. Assigning a closure always
/// signals, and so does every in-place change (`setBubble`, `editFriends`, ...), whether or
/// not it changed anything. Derived values are computed afresh at every read, so the views,
/// the bubbles and hit-testing always agree. Main thread only.
class NotchModel : public QObject {
    Q_OBJECT

public:
    using BumpHandler = std::function<void(const Friend &, bool answersBump)>;
    using StateHandler = std::function<void(PresenceState)>;
    using Action = std::function<void()>;
    using FriendHandler = std::function<void(const Friend &)>;
    using PointerHandler = std::function<void(std::optional<QPointF>)>;

    explicit NotchModel(std::vector<Friend> friends = {}, QObject *parent = nullptr);

    // Stored properties.
    const std::vector<Friend> &friends() const { return m_friends; }
    void setFriends(std::vector<Friend> friends);
    /// Changes the list in place; always signals.
    void editFriends(const std::function<void(std::vector<Friend> &)> &edit);

    PresenceState myState() const { return m_myState; }
    void setMyState(PresenceState state);

    const Bubbles &bubbles() const { return m_bubbles; }
    void setBubbles(Bubbles bubbles);
    /// Sets the bubble of one item in place; always signals.
    void setBubble(const QString &id, Bubble bubble);
    /// Removes the bubble of one item in place; always signals.
    void removeBubble(const QString &id);
    /// Changes the bubbles in place; always signals.
    void editBubbles(const std::function<void(Bubbles &)> &edit);

    const std::optional<QString> &hoveredId() const { return m_hoveredId; }
    void setHoveredId(std::optional<QString> id);
    const std::optional<QString> &pressed() const { return m_pressed; }
    void setPressed(std::optional<QString> id);
    /// The fill the press-and-hold arc moves to, 0 to 1.
    double holdProgress() const { return m_holdProgress; }
    void setHoldProgress(double progress);
    const std::optional<QString> &popped() const { return m_popped; }
    void setPopped(std::optional<QString> id);

    double notchWidth() const { return m_notchWidth; }
    void setNotchWidth(double width);
    double notchHeight() const { return m_notchHeight; }
    void setNotchHeight(double height);
    /// The size of the panel's content.
    QSizeF windowSize() const { return m_windowSize; }
    void setWindowSize(QSizeF size);

    const BumpHandler &onBump() const { return m_onBump; }
    void setOnBump(BumpHandler handler);
    const StateHandler &onSetMyState() const { return m_onSetMyState; }
    void setOnSetMyState(StateHandler handler);
    const Action &onInvite() const { return m_onInvite; }
    void setOnInvite(Action handler);
    const Action &onSettings() const { return m_onSettings; }
    void setOnSettings(Action handler);
    const FriendHandler &onRemove() const { return m_onRemove; }
    void setOnRemove(FriendHandler handler);
    /// Called with the pointer's point in panel coordinates, or none when it left the panel.
    const PointerHandler &onPointer() const { return m_onPointer; }
    void setOnPointer(PointerHandler handler);

    const QString &myInitial() const { return m_myInitial; }
    void setMyInitial(QString initial);
    const std::optional<QUrl> &myPhotoURL() const { return m_myPhotoURL; }
    void setMyPhotoURL(std::optional<QUrl> url);

    // Derived, recomputed at every read.
    std::vector<Friend> leftFriends() const;
    std::vector<Friend> rightFriends() const;
    double leftSide() const;
    double rightSide() const;
    /// The size of the black slab.
    QSizeF formSize() const;
    /// The x of the slab's left edge in the panel; the notch gap is centred in the panel.
    double formX() const;
    /// The panel size the strip needs: room for bubbles beside and below the slab.
    QSizeF neededWindowSize() const;
    /// The frame of every item id in panel coordinates.
    ItemFrames faceFrames() const;
    /// Every item with its frame, in the order the frames are entered.
    std::vector<StripLayout::PlacedItem> placedItems() const;
    BubblePlacements bubblePlacements() const;
    /// What the bubble of item `id` shows; none when it has no bubble.
    std::optional<BubbleParts> bubbleParts(const QString &id) const;
    /// The first friend with `id`, if any.
    const Friend *friendWithId(const QString &id) const;

Q_SIGNALS:
    void friendsChanged();
    void myStateChanged();
    void bubblesChanged();
    void hoveredIdChanged();
    void pressedChanged();
    void holdProgressChanged();
    void poppedChanged();
    void notchWidthChanged();
    void notchHeightChanged();
    void windowSizeChanged();
    void onBumpChanged();
    void onSetMyStateChanged();
    void onInviteChanged();
    void onSettingsChanged();
    void onRemoveChanged();
    void onPointerChanged();
    void myInitialChanged();
    void myPhotoURLChanged();

private:
    std::vector<Friend> m_friends;
    PresenceState m_myState = PresenceState::online;
    Bubbles m_bubbles;
    std::optional<QString> m_hoveredId;
    std::optional<QString> m_pressed;
    double m_holdProgress = 0;
    std::optional<QString> m_popped;
    double m_notchWidth = 185;
    double m_notchHeight = 32;
    QSizeF m_windowSize{0, 0};
    BumpHandler m_onBump;
    StateHandler m_onSetMyState;
    Action m_onInvite;
    Action m_onSettings;
    FriendHandler m_onRemove;
    PointerHandler m_onPointer;
    QString m_myInitial = QStringLiteral("?");
    std::optional<QUrl> m_myPhotoURL;
};

} // namespace zelko
