#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpUI/bubble.h"

#include <functional>
#include <vector>

namespace zelko {

/// What the application delegate asks of the notch window while it is shown: the notch
/// controller's operations that the shell calls. Releasing the port removes the strip.
class NotchPort {
public:
    virtual ~NotchPort() = default;

    /// Measures the screen and puts the panel over the notch. Called once.
    virtual void start() = 0;
    /// Told when the pointer enters the panel.
    virtual void setOnBarEnter(std::function<void()> handler) = 0;
    virtual void setFriends(std::vector<Friend> friends) = 0;
    virtual void showSendOutcome(SendOutcome outcome, const Friend &person) = 0;
    virtual void showIncomingBump(const Friend &person, int tier) = 0;
    virtual void flashEvent(InlineEvent event, const Friend &person, double seconds) = 0;
    virtual void showArrival(const Friend &person) = 0;
    virtual void setMyState(PresenceState state, bool showWord) = 0;
    /// Shows `bubble` for item `id` and removes it `seconds` later unless a newer one replaced it.
    virtual void setTimedBubble(const QString &id, const Bubble &bubble, double seconds) = 0;
};

} // namespace zelko
