/*
 * Holds the notch strip's state behind change signals and works out its layout on demand. Value
 * setters go through assign, which compares the old and new values with same and signals only when
 * they differ. Closure setters and in-place edits always signal. The geometry getters keep no
 * cache: each one passes the current friends, notch size and window width to StripLayout or the
 * bubble functions.
 */
#include "BumpUI/notchmodel.h"

#include "BumpCore/text.h"
#include "BumpUI/tokens.h"

#include <algorithm>

namespace zelko {

namespace {
// Strings count as the same when text::canonicallyEqual says so, so a value that differs only in
// ways that comparison ignores raises no signal.
bool same(const QString &a, const QString &b)
{
    return text::canonicallyEqual(a, b);
}
// Two empty optionals are the same and one empty with one set differ; when both are set, the
// string comparison above decides.
bool same(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
// Every other type uses plain ==, including std::optional<QUrl>, the doubles and the enum. The
// non-template overloads above win for exact QString and std::optional<QString> arguments.
template<typename T>
bool same(const T &a, const T &b)
{
    return a == b;
}

/// Stores `value` and signals only when it differs from what was there.
template<typename T>
bool assign(T &slot, T value)
{
    // The new value is stored even when it counts as the same, so the slot always holds the latest
    // value passed in; only the signal is skipped.
    if (same(slot, value)) {
        slot = std::move(value);
        return false;
    }
    slot = std::move(value);
    return true;
}
} // namespace

NotchModel::NotchModel(std::vector<Friend> friends, QObject *parent)
    : QObject(parent), m_friends(std::move(friends))
{
}

void NotchModel::setFriends(std::vector<Friend> friends)
{
    if (assign(m_friends, std::move(friends)))
        Q_EMIT friendsChanged();
}

void NotchModel::editFriends(const std::function<void(std::vector<Friend> &)> &edit)
{
    edit(m_friends);
    Q_EMIT friendsChanged();
}

void NotchModel::setMyState(PresenceState state)
{
    if (assign(m_myState, state))
        Q_EMIT myStateChanged();
}

void NotchModel::setBubbles(Bubbles bubbles)
{
    if (assign(m_bubbles, std::move(bubbles)))
        Q_EMIT bubblesChanged();
}

void NotchModel::setBubble(const QString &id, Bubble bubble)
{
    m_bubbles.insert_or_assign(id, std::move(bubble));
    Q_EMIT bubblesChanged();
}

void NotchModel::removeBubble(const QString &id)
{
    m_bubbles.erase(id);
    Q_EMIT bubblesChanged();
}

void NotchModel::editBubbles(const std::function<void(Bubbles &)> &edit)
{
    edit(m_bubbles);
    Q_EMIT bubblesChanged();
}

void NotchModel::setHoveredId(std::optional<QString> id)
{
    if (assign(m_hoveredId, std::move(id)))
        Q_EMIT hoveredIdChanged();
}

void NotchModel::setPressed(std::optional<QString> id)
{
    if (assign(m_pressed, std::move(id)))
        Q_EMIT pressedChanged();
}

void NotchModel::setHoldProgress(double progress)
{
    if (assign(m_holdProgress, progress))
        Q_EMIT holdProgressChanged();
}

void NotchModel::setPopped(std::optional<QString> id)
{
    if (assign(m_popped, std::move(id)))
        Q_EMIT poppedChanged();
}

void NotchModel::setNotchWidth(double width)
{
    if (assign(m_notchWidth, width))
        Q_EMIT notchWidthChanged();
}

void NotchModel::setNotchHeight(double height)
{
    if (assign(m_notchHeight, height))
        Q_EMIT notchHeightChanged();
}

void NotchModel::setWindowSize(QSizeF size)
{
    // Exact comparison: QSizeF's own == is fuzzy, and a size that moved by a hair is a change.
    if (size.width() == m_windowSize.width() && size.height() == m_windowSize.height()) {
        m_windowSize = size;
        return;
    }
    m_windowSize = size;
    Q_EMIT windowSizeChanged();
}

// A std::function cannot be compared, so each closure setter stores its handler and signals
// without any check.
void NotchModel::setOnBump(BumpHandler handler)
{
    m_onBump = std::move(handler);
    Q_EMIT onBumpChanged();
}

void NotchModel::setOnSetMyState(StateHandler handler)
{
    m_onSetMyState = std::move(handler);
    Q_EMIT onSetMyStateChanged();
}

void NotchModel::setOnInvite(Action handler)
{
    m_onInvite = std::move(handler);
    Q_EMIT onInviteChanged();
}

void NotchModel::setOnSettings(Action handler)
{
    m_onSettings = std::move(handler);
    Q_EMIT onSettingsChanged();
}

void NotchModel::setOnRemove(FriendHandler handler)
{
    m_onRemove = std::move(handler);
    Q_EMIT onRemoveChanged();
}

void NotchModel::setOnPointer(PointerHandler handler)
{
    m_onPointer = std::move(handler);
    Q_EMIT onPointerChanged();
}

void NotchModel::setMyInitial(QString initial)
{
    if (assign(m_myInitial, std::move(initial)))
        Q_EMIT myInitialChanged();
}

void NotchModel::setMyPhotoURL(std::optional<QUrl> url)
{
    if (assign(m_myPhotoURL, std::move(url)))
        Q_EMIT myPhotoURLChanged();
}

std::vector<Friend> NotchModel::leftFriends() const
{
    return StripLayout::splitFriends(m_friends).left;
}

std::vector<Friend> NotchModel::rightFriends() const
{
    return StripLayout::splitFriends(m_friends).right;
}

// The side widths depend only on the friend count. With 7 friends, leftCount gives 5 and
// rightCount gives 2.
double NotchModel::leftSide() const
{
    return StripLayout::leftSide(StripLayout::leftCount(int(m_friends.size())));
}

double NotchModel::rightSide() const
{
    return StripLayout::rightSide(StripLayout::rightCount(int(m_friends.size())));
}

QSizeF NotchModel::formSize() const
{
    return {leftSide() + m_notchWidth + rightSide(), m_notchHeight};
}

// The notch's own left edge is at (windowWidth - notchWidth) / 2, and the slab starts leftSide
// further left. With an 800-wide window and the default notch of 185, that edge is at 307.5.
double NotchModel::formX() const
{
    return (m_windowSize.width() - m_notchWidth) / 2 - leftSide();
}

QSizeF NotchModel::neededWindowSize() const
{
    // 140 points each side of the slab for bubbles that stick out, and the bubble rows below.
    return {formSize().width() + 280, m_notchHeight + Tokens::Bubble::layerHeight};
}

// This uses the stored window width. Before setWindowSize it is 0, so for the default notch the
// left edge is at -92.5 and the frames sit around x = 0.
ItemFrames NotchModel::faceFrames() const
{
    return StripLayout::computeFaceFrames(m_friends, m_notchWidth, m_notchHeight,
                                          m_windowSize.width());
}

std::vector<StripLayout::PlacedItem> NotchModel::placedItems() const
{
    return StripLayout::placeItems(m_friends, m_notchWidth, m_notchHeight, m_windowSize.width());
}

BubblePlacements NotchModel::bubblePlacements() const
{
    return placeBubbles(m_bubbles, m_friends, faceFrames(), m_notchHeight, m_windowSize.width());
}

// An id with a bubble but no friend, such as one of the fixed item ids, passes a null friend
// pointer along.
std::optional<BubbleParts> NotchModel::bubbleParts(const QString &id) const
{
    const auto bubble = m_bubbles.find(id);
    if (bubble == m_bubbles.end())
        return std::nullopt;
    return makeBubbleParts(bubble->second, friendWithId(id));
}

// A linear search that returns the first match. The pointer points into the friend list, so it is
// usable only until that list is replaced or edited.
const Friend *NotchModel::friendWithId(const QString &id) const
{
    const auto match = std::find_if(m_friends.begin(), m_friends.end(),
                                    [&](const Friend &f) { return f.id() == id; });
    return match == m_friends.end() ? nullptr : &*match;
}

} // namespace zelko
