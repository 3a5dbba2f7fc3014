/*
 * Forwards each NotchPort call unchanged to a NotchController that the adapter owns, so the
 * application delegate depends only on the port while the concrete controller stays reachable
 * through controller() for wiring that needs more than the port offers.
 */
#pragma once

#include "app/notch/notchcontroller.h"
#include "app/shell/notchport.h"

#include <memory>

namespace zelko {

/// The application delegate's view of the notch controller. Releasing it releases the
/// controller, and the strip goes away with its panel.
class NotchAdapter final : public NotchPort {
public:
    // Takes sole ownership; every forwarding method dereferences the pointer without a check, so a
    // null controller must never be passed in.
    explicit NotchAdapter(std::unique_ptr<NotchController> controller)
        : m_controller(std::move(controller))
    {
    }

    void start() override { m_controller->start(); }
    void setOnBarEnter(std::function<void()> handler) override
    {
        m_controller->setOnBarEnter(std::move(handler));
    }
    void setFriends(std::vector<Friend> friends) override
    {
        m_controller->setFriends(std::move(friends));
    }
    void showSendOutcome(SendOutcome outcome, const Friend &person) override
    {
        m_controller->showSendOutcome(outcome, person);
    }
    void showIncomingBump(const Friend &person, int tier) override
    {
        m_controller->showIncomingBump(person, tier);
    }
    void flashEvent(InlineEvent event, const Friend &person, double seconds) override
    {
        m_controller->flashEvent(event, person, seconds);
    }
    void showArrival(const Friend &person) override { m_controller->showArrival(person); }
    void setMyState(PresenceState state, bool showWord) override
    {
        m_controller->setMyState(state, showWord);
    }
    void setTimedBubble(const QString &id, const Bubble &bubble, double seconds) override
    {
        m_controller->setTimedBubble(id, bubble, seconds);
    }

    // A reference into the owned controller, valid only while this adapter lives, since destroying
    // the adapter destroys the controller.
    NotchController &controller() const { return *m_controller; }

private:
    std::unique_ptr<NotchController> m_controller;
};

} // namespace zelko
