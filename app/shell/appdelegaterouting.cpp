// The application delegate's event routing: what the engine, the notch model and the presence
// engine report, turned into notch operations, acknowledgements and analytics events.
#include "app/shell/appdelegate.h"

#include "BumpCore/bumpengine.h"
#include "app/shell/analyticsport.h"
#include "app/shell/logging.h"
#include "app/shell/notchport.h"
#include "app/shell/onboardingport.h"
#include "app/shell/presenceport.h"
#include "app/shell/shellpolicy.h"

#include <QJsonObject>

namespace zelko {

void AppDelegate::wireCallbacks()
{
    // Every handler holds the delegate weakly; the engine and the model live no longer than
    // it does, so in practice only the "notch shown" tests inside the handlers matter.
    const QPointer<AppDelegate> self(this);
    BumpEngine &engine = *m_engine;
    engine.onFriendsChanged = [self](const std::vector<Friend> &friends) {
        if (self)
            self->friendsChanged(friends);
    };
    engine.onMe = [self](const std::optional<MeRecord> &me) {
        if (self)
            self->meChanged(me);
    };
    engine.onIncoming = [self](const Friend &person, int tier) {
        if (self)
            self->incomingBump(person, tier);
    };
    engine.onArrival = [self](const Friend &person) {
        if (self)
            self->friendArrived(person);
    };
    engine.onJoined = [self](const Friend &person) {
        if (self)
            self->flashFriendEvent(person, InlineEvent::joined, ShellPolicy::joinedSeconds);
    };
    engine.onMissed = [self](const Friend &person) {
        if (self)
            self->flashFriendEvent(person, InlineEvent::missed, ShellPolicy::missedSeconds);
    };
    engine.onSendCorrected = [self](const Friend &person, SendOutcome outcome) {
        if (self)
            self->sendCorrected(person, outcome);
    };

    m_model.setOnBump([self](const Friend &person, bool reply) {
        if (self)
            self->bumpFriend(person, reply);
    });
    m_model.setOnSetMyState([self](PresenceState state) {
        if (self)
            self->chooseMyState(state);
    });
    m_model.setOnInvite([self] {
        if (self)
            self->copyInviteLink();
    });
    m_model.setOnSettings([self] {
        if (self)
            self->showSettingsMenu();
    });
    m_model.setOnRemove([self](const Friend &person) {
        if (self)
            self->confirmRemove(person);
    });
}

void AppDelegate::friendsChanged(const std::vector<Friend> &friends)
{
    qCDebug(lcShell) << "friends:" << friends.size();
    if (m_notch)
        m_notch->setFriends(friends);
    // The gate lets the user through as soon as the first friendship exists, whichever side
    // made it.
    if (!friends.empty() && m_onboarding && m_onboarding->isAtGate())
        m_onboarding->done();
}

void AppDelegate::meChanged(const std::optional<MeRecord> &me)
{
    if (!me)
        return;
    m_model.setMyInitial(me->initial());
    m_model.setMyPhotoURL(me->photoURL());
    if (m_env.analytics.analyticsStarted())
        m_env.analytics.identify(
            me->id, QJsonObject { { QStringLiteral("username"), me->username } });
}

void AppDelegate::incomingBump(const Friend &person, int tier)
{
    qCDebug(lcShell).noquote() << "incoming bump from" << person.username << "tier" << tier;
    if (m_notch)
        m_notch->showIncomingBump(person, tier);
    capture(QStringLiteral("bump_received"), QJsonObject { { QStringLiteral("tier"), tier } });
}

void AppDelegate::friendArrived(const Friend &person)
{
    if (m_notch)
        m_notch->showArrival(person);
}

void AppDelegate::flashFriendEvent(const Friend &person, InlineEvent event, double seconds)
{
    if (m_notch)
        m_notch->flashEvent(event, person, seconds);
}

void AppDelegate::sendCorrected(const Friend &person, SendOutcome outcome)
{
    if (m_notch)
        m_notch->showSendOutcome(outcome, person);
}

void AppDelegate::bumpFriend(const Friend &person, bool reply)
{
    if (!m_notch)
        return;
    // Whether the friend has a bump waiting is read as the strip shows them.
    const Friend *shown = m_model.friendWithId(person.id());
    const bool unacked = shown ? shown->hasUnackedBump : person.hasUnackedBump;

    const SendOutcome outcome = m_engine->bump(person);
    qCDebug(lcShell).noquote() << "bump to" << person.username << caseName(outcome) << "reply"
                               << reply;
    m_notch->showSendOutcome(outcome, person);
    if (reply || unacked)
        m_engine->ack(person.id());
    capture(QStringLiteral("bump_sent"),
        QJsonObject {
            { QStringLiteral("outcome"), caseName(outcome) }, { QStringLiteral("reply"), reply } });
}

void AppDelegate::chooseMyState(PresenceState state)
{
    if (!m_notch || !m_presence)
        return;
    m_presence->setManualFocus(state == PresenceState::focus);
    m_presence->evaluate();
    qCDebug(lcShell).noquote() << "chose" << rawValue(state) << "resolved"
                               << rawValue(m_presence->state());
    // The resolved state can differ from the one asked for: a call or away wins over focus.
    m_notch->setMyState(m_presence->state(), true);
}

void AppDelegate::presenceChanged(PresenceState state)
{
    qCDebug(lcShell).noquote() << "presence" << rawValue(state);
    // A change the machine detected shows no word; the strip's views animate the change.
    if (m_notch && state != m_model.myState())
        m_model.setMyState(state);
    capture(QStringLiteral("presence_state_changed"),
        QJsonObject { { QStringLiteral("state"), rawValue(state) } });
}

} // namespace zelko
