// The gate: copying invitation links and adding a friend by username.
#include "onboardingtestsupport.h"

#include "BumpCore/autherror.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace zelko::test {
namespace {

using Step = OnboardingModel::Step;

// Short helper that turns UTF-8 test strings into QString.
QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// A model already on the gate step, with no starting code.
struct GateFixture : ModelFixture {
    GateFixture() { model->setStep(Step::gate); }
};

TEST(OnboardingGate, FriendHandle)
{
    // friendHandle trims spaces and '@' from both ends and lower-cases the rest, non-ASCII letters
    // included. '@@' and spaces alone give an empty handle.
    const std::vector<std::pair<const char *, const char *>> cases = {
        { "@Bob", "bob" },
        { "@ bob @", "bob" },
        { "@@", "" },
        { "  @@ ", "" },
        { "BOB", "bob" },
        { "b@b", "b@b" }, // only the ends are trimmed
        { "\tbob", "\tbob" }, // other white space stays
        { "bob\n", "bob\n" },
        { "@ Ärger", "ärger" },
    };
    for (const auto &[typed, handle] : cases) {
        EXPECT_EQ(OnboardingModel::friendHandle(u(typed)), u(handle)) << typed;
    }
}

TEST(OnboardingGate, AddFriendSendsTheHandleAndWaits)
{
    GateFixture f;
    auto &m = *f.model;
    m.setAddByUsername(true);
    // The surrounding spaces, the '@' signs and the capital letter show that the handle is cleaned
    // before it is sent.
    m.setRequestTo(u("@ Bob @"));
    m.addFriend();
    EXPECT_TRUE(m.busy());
    ASSERT_EQ(f.fake.requestFriend.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.requestFriend.calls[0]), u("bob"));
    m.addFriend();
    EXPECT_EQ(f.fake.requestFriend.calls.size(), 1u) << "refused while busy";

    // A resolution with no reason means the request went through, so the cleaned handle becomes
    // the one being waited for.
    f.fake.requestFriend.resolve(std::nullopt);
    EXPECT_EQ(m.waitingFor(), u("bob"));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.requestTo(), u("@ Bob @")) << "the field is never cleared";
    EXPECT_EQ(m.step(), Step::gate);
}

TEST(OnboardingGate, AddFriendWithNothingToSendDoesNothing)
{
    // Each of these cleans down to an empty handle.
    for (const char *typed : { "", "@@", " @ " }) {
        GateFixture f;
        auto &m = *f.model;
        m.setRequestTo(u(typed));
        m.setError(u("earlier"));
        m.addFriend();
        EXPECT_TRUE(f.fake.requestFriend.calls.empty());
        EXPECT_EQ(m.error(), u("earlier")) << "nothing is shown, nothing cleared";
    }
}

TEST(OnboardingGate, RefusalsAndFailures)
{
    struct Case {
        std::function<void(FakeServices &)> answer;
        QString error;
    };
    // Each reason string maps to its own text, and the not_found text includes the typed handle
    // lower-cased. failed and already_friends share one text. Thrown errors map as in the other
    // operations.
    const std::vector<Case> cases = {
        { [](FakeServices &s) { s.requestFriend.resolve(u("not_found")); },
            u("no one called @zed yet") },
        { [](FakeServices &s) { s.requestFriend.resolve(u("self")); },
            u("that's you \xf0\x9f\x98\x85") },
        { [](FakeServices &s) { s.requestFriend.resolve(u("failed")); }, u("already friends") },
        { [](FakeServices &s) { s.requestFriend.resolve(u("already_friends")); },
            u("already friends") },
        { [](FakeServices &s) { s.requestFriend.fail(AuthError::network()); },
            AuthError::network().userCopy() },
        { [](FakeServices &s) { s.requestFriend.fail(std::runtime_error("decode")); },
            u("something went wrong. try again?") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        GateFixture f;
        auto &m = *f.model;
        m.setRequestTo(u("@Zed"));
        m.addFriend();
        c.answer(f.fake);
        EXPECT_EQ(m.error(), c.error);
        EXPECT_EQ(m.waitingFor(), std::nullopt) << "the row stays for a correction";
        EXPECT_FALSE(m.busy());
    }
}

TEST(OnboardingGate, EachCopyPutsANewLinkOnTheClipboard)
{
    GateFixture f;
    auto &m = *f.model;
    QSignalSpy copied(&m, &OnboardingModel::inviteCopiedChanged);
    m.copyInviteLink();
    m.copyInviteLink();
    // The second copy comes while the first link is still being made.
    EXPECT_EQ(f.fake.createInviteLink.calls.size(), 1u) << "refused while busy";
    EXPECT_TRUE(f.desktop.clipboard.empty()) << "nothing on the clipboard before the link exists";
    f.fake.createInviteLink.resolve(QUrl(u("https://zelko.example/i/TOKEN1")));
    EXPECT_TRUE(m.inviteCopied());

    m.copyInviteLink();
    // The link goes to the clipboard in its encoded form, with %20 kept.
    f.fake.createInviteLink.resolve(QUrl(u("https://zelko.example/i/TOKEN%202")));
    EXPECT_EQ(f.desktop.clipboard,
        (std::vector<QString> {
            u("https://zelko.example/i/TOKEN1"), u("https://zelko.example/i/TOKEN%202") }));
    // inviteCopied turns on once and stays on, so the second copy emits no change.
    EXPECT_EQ(copied.count(), 1);
    EXPECT_FALSE(m.busy());
}

TEST(OnboardingGate, AFailedLinkLeavesTheClipboardAlone)
{
    GateFixture f;
    auto &m = *f.model;
    m.copyInviteLink();
    // A failed link shows the error's userCopy and leaves inviteCopied off.
    f.fake.createInviteLink.fail(AuthError::network());
    EXPECT_TRUE(f.desktop.clipboard.empty());
    EXPECT_FALSE(m.inviteCopied());
    EXPECT_EQ(m.error(), AuthError::network().userCopy());
    EXPECT_FALSE(m.busy());

    // Trying again works and clears the text.
    m.copyInviteLink();
    EXPECT_EQ(m.error(), std::nullopt);
    f.fake.createInviteLink.resolve(QUrl(u("https://zelko.example/i/T")));
    EXPECT_EQ(f.desktop.clipboard.size(), 1u);
}

TEST(OnboardingGate, SystemClipboardHoldsOnlyTheLinkAsText)
{
    // The real clipboard of the desktop implementation: plain text only, earlier formats gone.
    auto *clipboard = QGuiApplication::clipboard();
    // setMimeData hands this object to the clipboard, which owns it from then on.
    auto *earlier = new QMimeData;
    earlier->setHtml(u("<b>old</b>"));
    earlier->setText(u("old"));
    clipboard->setMimeData(earlier);
    // putOnClipboard has to replace the whole clipboard content, so the earlier HTML must be gone
    // afterwards.
    OnboardingDesktop::system().putOnClipboard(u("https://zelko.example/i/T"));
    const QMimeData *now = clipboard->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), u("https://zelko.example/i/T"));
    EXPECT_FALSE(now->hasHtml());
}

} // namespace
} // namespace zelko::test
