// The backend functions as plain code over the store, in virtual time.
#include "tests/devserver/fixture.h"

#include "BumpCore/invitecode.h"
#include "BumpCore/records.h"
#include "devserver/secrets.h"
#include "tests/devserver/testimages.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace zelko;
using namespace zelko::test;

namespace {

using Part = devserver::Footprint::Part;

// Builds a footprint naming one part for one user, so meets can tell whether a step or call
// touched exactly that.
devserver::Footprint part(Part p, const QString &user)
{
    devserver::Footprint footprint;
    footprint.add(p, user);
    return footprint;
}

/// The body an answer sends: its bytes, or those of the file it is sent from.
QByteArray sentBody(const devserver::HttpAnswer &answer)
{
    // An answer carries either inline bytes or a file path. For a file, the size the answer
    // announced must match the file on disk.
    if (answer.file.isEmpty())
        return answer.body;
    QFile file(QFile::decodeName(answer.file));
    // EXPECT is used instead of ASSERT because ASSERT cannot be used in a function that returns a
    // value. A failed open then yields empty bytes, which fails the caller's comparison.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), answer.fileSize);
    return file.readAll();
}

// The two users are added as the members initialise, so every test starts with alice and bob,
// whose ids are a and b, and with no friendship between them.
class BackendFunctionsTest : public DevServerState {
protected:
    QString a = addUser(QStringLiteral("alice"), QStringLiteral("Alice A"));
    QString b = addUser(QStringLiteral("bob"), QStringLiteral("Bob B"));

    std::vector<FriendRecord> friendsOf(const QString &user)
    {
        // These helpers decode each backend answer through the client's own records, so an answer
        // the client could not decode fails the test.
        return decodeJson<std::vector<FriendRecord>>(call("friends:list", Json::object(), user));
    }
    std::vector<InboxBump> inboxOf(const QString &user)
    {
        return decodeJson<std::vector<InboxBump>>(call("bumps:inbox", Json::object(), user));
    }
    std::vector<SentBump> sentBy(const QString &user)
    {
        return decodeJson<std::vector<SentBump>>(call("bumps:sent", Json::object(), user));
    }
    SendResult bump(const QString &from, const QString &to, double tier = 1)
    {
        // localHour is fixed at 9 for every bump sent through this helper.
        return decodeJson<SendResult>(call("bumps:send",
            { { "to", toJsonString(to) }, { "tier", tier }, { "localHour", 9.0 } }, from));
    }
    /// The token of a new upload address of `user`.
    QString uploadToken(const QString &user)
    {
        // The function answers with an upload address. The token is the text after the last slash,
        // so ".../upload/T" gives "T".
        return toQString(call("users:photoUploadUrl", Json::object(), user).get<std::string>())
            .section(QLatin1Char('/'), -1);
    }
    int storedFiles() const
    {
        // Counts only plain files in the storage folder, so a folder left there does not count.
        return int(QDir(dir.filePath(QStringLiteral("storage"))).entryList(QDir::Files).size());
    }
};

TEST_F(BackendFunctionsTest, FunctionsThatNeedAUserFailWithoutOne)
{
    // std::nullopt stands for no signed-in user. Every function in this list must refuse with the
    // same message.
    for (const char *name :
        { "friends:list", "bumps:inbox", "bumps:sent", "invites:create", "users:photoUploadUrl" })
        EXPECT_EQ(failure(name, Json::object(), std::nullopt), QStringLiteral("not signed in"))
            << name;
    EXPECT_EQ(
        failure("bumps:send", { { "to", toJsonString(b) }, { "tier", 1.0 }, { "localHour", 1.0 } },
            std::nullopt),
        QStringLiteral("not signed in"));
    // auth:me with no user answers null instead of failing.
    EXPECT_TRUE(call("auth:me").is_null());
    // Onboarding checks names before anyone has signed in.
    EXPECT_EQ(call("users:isUsernameAvailable", { { "username", "newbie" } })["available"], true);
}

TEST_F(BackendFunctionsTest, MeIsTheRecordOfTheSignedInUser)
{
    const auto me = decodeJson<std::optional<MeRecord>>(call("auth:me", Json::object(), a));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->id, a);
    EXPECT_EQ(me->username, QStringLiteral("alice"));
    EXPECT_EQ(me->displayName, QStringLiteral("Alice A"));
    EXPECT_FALSE(me->photoUrl);
}

TEST_F(BackendFunctionsTest, BadArgumentsAreRefusedAndChangeNothing)
{
    befriend(a, b);
    // Bumps and devices are counted around the refused calls to show that none of them wrote a
    // row.
    const int before = rows("bumps");
    const Json to = toJsonString(b);
    struct Case {
        const char *name;
        Json args;
        const char *fragment;
    } cases[] = {
        { "nope:nothing", Json::object(), "Could not find public function" },
        { "bumps:send", { { "to", to }, { "tier", 1.0 } },
            "missing required argument `localHour`" },
        { "bumps:send", { { "to", to }, { "tier", "2" }, { "localHour", 1.0 } },
            "`tier` must be a number" },
        { "bumps:send", { { "to", 5.0 }, { "tier", 2.0 }, { "localHour", 1.0 } },
            "`to` must be a string" },
        { "bumps:send", { { "to", to }, { "tier", 4.0 }, { "localHour", 1.0 } },
            "`tier` must be a whole number from 1 to 3" },
        { "bumps:send", { { "to", to }, { "tier", 1.5 }, { "localHour", 1.0 } },
            "`tier` must be a whole number" },
        { "bumps:send", { { "to", to }, { "tier", 1.0 }, { "localHour", 24.0 } },
            "`localHour` must be a whole number" },
        { "bumps:send", { { "to", to }, { "tier", 1.0 }, { "localHour", 1.0 }, { "extra", true } },
            "unexpected argument `extra`" },
        { "bumps:send", Json::array(), "the arguments must be an object" },
        { "presence:heartbeat", { { "device", "d" }, { "state", "busy" }, { "lastInputAt", 0.0 } },
            "`state` must be" },
        { "presence:heartbeat", { { "device", "" }, { "state", "online" }, { "lastInputAt", 0.0 } },
            "`device` must be" },
        { "users:updateProfile", Json::object(), "exactly one of" },
        { "users:updateProfile", { { "displayName", "x" }, { "photoStorageId", "y" } },
            "exactly one of" },
        { "users:updateProfile", { { "photoStorageId", "0123456789abcdef0123456789abcdef" } },
            "no such uploaded photo" },
    };
    // The second failure call sits in the streamed message, which gtest evaluates only when the
    // check fails. It runs only to print what the call actually said.
    for (const Case &c : cases)
        EXPECT_TRUE(failure(c.name, c.args, a).contains(QLatin1String(c.fragment)))
            << c.name << " " << c.args.dump() << " gave "
            << failure(c.name, c.args, a).toStdString();
    EXPECT_EQ(rows("bumps"), before);
    // The refused heartbeats recorded no device, so the devices table is still empty.
    EXPECT_EQ(rows("devices"), 0);
}

TEST_F(BackendFunctionsTest, InvitationCodesAreWrittenCodesValidSevenDaysAndSingleUse)
{
    const QString c = addUser(QStringLiteral("carol"));
    const Json invite = call("invites:create", Json::object(), a);
    const QString code = toQString(invite["token"].get<std::string>());
    // A created token is already in normal form, so normalize returns it unchanged.
    EXPECT_EQ(InviteCode::normalize(code), code);
    // The virtual clock does not move between creating and checking, so expiry is exactly 7 × 24 ×
    // 3600 × 1000 = 604,800,000 milliseconds after now.
    EXPECT_DOUBLE_EQ(invite["expiresAt"].get<double>(),
        millisecondsSince1970(time.now()) + 7 * 24 * 3600 * 1000.0);

    // Redeeming one's own code gives "self". The code stays unused, because bob redeems it next.
    EXPECT_EQ(call("invites:redeem", { { "token", toJsonString(code) } }, a)["reason"], "self");
    // Typed loosely: lower case, no hyphen.
    const auto redeemed = decodeJson<RedeemResult>(call("invites:redeem",
        { { "token", toJsonString(code.toLower().remove(QLatin1Char('-'))) } }, b));
    EXPECT_TRUE(redeemed.ok);
    ASSERT_TRUE(redeemed.friendUser);
    EXPECT_EQ(redeemed.friendUser->id, a);
    EXPECT_EQ(redeemed.friendUser->username, QStringLiteral("alice"));
    // After one use the code gives "used" to anyone else. A well-formed unknown code and arbitrary
    // text both give "not_found" rather than an error.
    EXPECT_EQ(call("invites:redeem", { { "token", toJsonString(code) } }, c)["reason"], "used");
    EXPECT_EQ(call("invites:redeem", { { "token", "ABCD-EFGH" } }, c)["reason"], "not_found");
    EXPECT_EQ(
        call("invites:redeem", { { "token", "no code at all'; --" } }, c)["reason"], "not_found");

    const Json later = call("invites:create", Json::object(), a);
    // Moving one second past seven days makes the second code "expired". Carol redeemed nothing
    // successfully, so she has no friends.
    time.advanceSeconds(7 * 24 * 3600 + 1);
    EXPECT_EQ(call("invites:redeem", { { "token", later["token"] } }, c)["reason"], "expired");
    EXPECT_EQ(friendsOf(c).size(), 0u);
}

TEST_F(BackendFunctionsTest, RedeemingBetweenFriendsLeavesTheCodeUnused)
{
    befriend(a, b);
    const Json invite = call("invites:create", Json::object(), a);
    // Redeeming between people who are already friends reports ok and alreadyFriends but does not
    // use up the code, so carol can still redeem it.
    const Json again = call("invites:redeem", { { "token", invite["token"] } }, b);
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["alreadyFriends"], true);
    const QString c = addUser(QStringLiteral("carol"));
    EXPECT_EQ(call("invites:redeem", { { "token", invite["token"] } }, c)["ok"], true);
}

TEST_F(BackendFunctionsTest, FriendshipsAreSymmetricAndRemovalEndsBothSides)
{
    befriend(a, b);
    ASSERT_EQ(friendsOf(a).size(), 1u);
    ASSERT_EQ(friendsOf(b).size(), 1u);
    EXPECT_EQ(friendsOf(a)[0].id, b);
    EXPECT_EQ(friendsOf(a)[0].displayName, QStringLiteral("Bob B"));
    EXPECT_EQ(friendsOf(b)[0].id, a);
    // Bob sees alice as away because alice has sent no heartbeat.
    EXPECT_EQ(friendsOf(b)[0].state, PresenceState::away);

    // The removal is called by bob with alice's id, yet it clears both lists.
    call("friends:remove", { { "userId", toJsonString(a) } }, b);
    EXPECT_TRUE(friendsOf(a).empty());
    EXPECT_TRUE(friendsOf(b).empty());
    EXPECT_EQ(failure("bumps:send",
                  { { "to", toJsonString(b) }, { "tier", 1.0 }, { "localHour", 1.0 } }, a),
        QStringLiteral("you can only bump a friend"));
}

TEST_F(BackendFunctionsTest, FriendRequestsBecomeFriendshipsWhenMutual)
{
    EXPECT_EQ(call("friends:request", { { "username", "nobody" } }, a)["reason"], "not_found");
    // Requesting oneself gives "self" and an unknown name gives "not_found". Neither is an error.
    EXPECT_EQ(call("friends:request", { { "username", "alice" } }, a)["reason"], "self");
    EXPECT_EQ(call("friends:request", { { "username", "bob" } }, a), (Json { { "ok", true } }));
    EXPECT_TRUE(friendsOf(a).empty());
    // Bob's request names "Alice" in another case and still finds her. Because her request to him
    // is pending, this makes a friendship at once.
    EXPECT_EQ(call("friends:request", { { "username", "Alice" } }, b), (Json { { "ok", true } }));
    EXPECT_EQ(friendsOf(a).size(), 1u);
    EXPECT_EQ(friendsOf(b).size(), 1u);
    EXPECT_EQ(call("friends:request", { { "username", "bob" } }, a)["reason"], "already_friends");
    // Once they are friends, no pending request row is left.
    EXPECT_EQ(rows("friend_requests"), 0);
}

TEST_F(BackendFunctionsTest, PresenceComesFromRecentDevicesLatestInputWinning)
{
    befriend(a, b);
    // heartbeat answers with the state that results across all of the user's devices.
    EXPECT_EQ(beat(b, "focus", "desk")["effective"], "focus");
    time.advanceSeconds(10);
    // A later input on another device decides.
    EXPECT_EQ(beat(b, "online", "laptop")["effective"], "online");
    EXPECT_EQ(friendsOf(a)[0].state, PresenceState::online);

    // The laptop goes quiet; the desk, heard from later, still counts.
    time.advanceSeconds(30);
    // A heartbeat at t=40 with lastInputAt 0 still keeps the desk heard from. At t=56 the laptop's
    // last beat is 46 seconds old, past the 45-second window, while the desk's is 16 seconds old,
    // so the state is call.
    call("presence:heartbeat",
        { { "device", "desk" }, { "state", "call" }, { "lastInputAt", 0.0 } }, b);
    time.advanceSeconds(16);
    EXPECT_EQ(friendsOf(a)[0].state, PresenceState::call);
    time.advanceSeconds(30);
    // At t=86 the desk's beat is 46 seconds old too, and with no device left in the window the
    // state is away.
    EXPECT_EQ(friendsOf(a)[0].state, PresenceState::away);

    beat(b, "online", "laptop");
    // leave drops the laptop at once, so the state goes back to away without waiting for the
    // window.
    call("presence:leave", { { "device", "laptop" } }, b);
    EXPECT_EQ(friendsOf(a)[0].state, PresenceState::away);
}

TEST_F(BackendFunctionsTest, BumpsFollowTheRecipientsPresence)
{
    befriend(a, b);
    beat(b, "online");
    // Bob is online, so the bump is delivered with silent false. While bob is in focus, the next
    // bump is delivered silently.
    const SendResult delivered = bump(a, b, 2);
    EXPECT_EQ(delivered.status, BumpStatus::delivered);
    EXPECT_EQ(delivered.silent, false);

    beat(b, "focus");
    const SendResult quiet = bump(a, b);
    EXPECT_EQ(quiet.status, BumpStatus::delivered);
    EXPECT_EQ(quiet.silent, true);

    const auto inbox = inboxOf(b);
    // The inbox lists the bumps in the order they were sent: the tier-2 bump first, then the
    // silent one.
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].from, a);
    EXPECT_EQ(inbox[0].tier, 2);
    EXPECT_FALSE(inbox[0].silent);
    EXPECT_TRUE(inbox[1].silent);
    // The unacknowledged mark sits on the sender as seen by the recipient: bob's entry for alice
    // carries it, and alice's entry for bob does not.
    EXPECT_TRUE(friendsOf(b)[0].hasUnackedBump);
    EXPECT_FALSE(friendsOf(a)[0].hasUnackedBump);

    // Only the recipient acknowledges.
    EXPECT_EQ(failure("bumps:ack", { { "id", toJsonString(inbox[0].id) } }, a),
        QStringLiteral("only the recipient can acknowledge a bump"));
    EXPECT_EQ(failure("bumps:ack", { { "id", "nope" } }, b), QStringLiteral("no such bump"));
    for (const InboxBump &bumpItem : inbox)
        call("bumps:ack", { { "id", toJsonString(bumpItem.id) } }, b);
    // Once both bumps are acknowledged, the inbox is empty and the mark is cleared.
    EXPECT_TRUE(inboxOf(b).empty());
    EXPECT_FALSE(friendsOf(b)[0].hasUnackedBump);
}

TEST_F(BackendFunctionsTest, HeldBumpsArriveWhenTheRecipientReturnsWithinTheHold)
{
    befriend(a, b);
    // Bob has no device, so the bump is held rather than delivered.
    EXPECT_EQ(bump(a, b).status, BumpStatus::held);
    EXPECT_TRUE(inboxOf(b).empty());
    // At 599 seconds, one short of the 600-second hold, a focus heartbeat does not release the
    // bump. Only an online heartbeat delivers it, not silently, and marks it delivered for the
    // sender.
    time.advanceSeconds(599);
    beat(b, "focus"); // not back online yet
    EXPECT_TRUE(inboxOf(b).empty());
    beat(b, "online");
    ASSERT_EQ(inboxOf(b).size(), 1u);
    EXPECT_FALSE(inboxOf(b)[0].silent);
    EXPECT_EQ(sentBy(a)[0].status, BumpStatus::delivered);
}

TEST_F(BackendFunctionsTest, HeldBumpsExpireAfterTheHold)
{
    befriend(a, b);
    bump(a, b, 3);
    // At exactly 600 seconds the sent list reads the bump as expired, while its stored row still
    // says held.
    time.advanceSeconds(600);
    // Expired the moment the hold ends, before the periodic step has written it down.
    ASSERT_EQ(sentBy(a).size(), 1u);
    EXPECT_EQ(sentBy(a)[0].status, BumpStatus::expired);
    EXPECT_EQ(sentBy(a)[0].tier, 3);
    beat(b, "online");
    EXPECT_TRUE(inboxOf(b).empty());
    EXPECT_EQ(store.scalar(QStringLiteral("SELECT status FROM bumps")).toString(),
        QStringLiteral("held"));

    // The step writes it and names both sides, once.
    EXPECT_TRUE(functions.step().meets(part(Part::bumpsOut, a)));
    EXPECT_EQ(store.scalar(QStringLiteral("SELECT status FROM bumps")).toString(),
        QStringLiteral("expired"));
    EXPECT_FALSE(functions.step().meets(part(Part::bumpsOut, a)));
    EXPECT_EQ(sentBy(a)[0].status, BumpStatus::expired);

    // The sent list covers the last day only; the step names the bump as it leaves it.
    time.advanceSeconds(24 * 3600 - 600);
    EXPECT_TRUE(functions.step().meets(part(Part::bumpsOut, a)));
    EXPECT_TRUE(sentBy(a).empty());
}

TEST_F(BackendFunctionsTest, QueriesNeverWriteEvenWithTimeDrivenChangesPending)
{
    befriend(a, b);
    beat(a, "online");
    bump(b, a); // delivered
    bump(a, b); // held: b has no device
    // 700 seconds is past both the 600-second hold and the 45-second presence window.
    time.advanceSeconds(700); // the hold ended and a's device went quiet, nothing written yet

    // total_changes counts the rows changed on the store's connection. If it stays the same across
    // every query, none of them wrote, even though the final checks show that the queries report
    // the derived away and expired states.
    const auto changes = [this] { return store.scalar(QStringLiteral("SELECT total_changes()")); };
    const QVariant before = changes();
    for (const QString &user : { a, b }) {
        for (const char *query : { "friends:list", "auth:me", "bumps:inbox", "bumps:sent" })
            call(query, Json::object(), user);
        call("users:isUsernameAvailable", { { "username", "carol" } }, user);
    }
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(friendsOf(b)[0].state, PresenceState::away);
    EXPECT_EQ(sentBy(a)[0].status, BumpStatus::expired);
}

TEST_F(BackendFunctionsTest, TheStepNamesDevicesThatWentQuietOnce)
{
    beat(a, "online");
    time.advanceSeconds(30);
    beat(b, "online");
    // Alice's beat is 46 seconds old and bob's is 16, so only alice is named.
    time.advanceSeconds(16); // a's device is past the 45-second window, b's is not
    const devserver::Footprint changed = functions.step();
    EXPECT_TRUE(changed.meets(part(Part::presence, a)));
    EXPECT_FALSE(changed.meets(part(Part::presence, b)));
    EXPECT_FALSE(functions.step().meets(part(Part::presence, a)));
    time.advanceSeconds(30);
    // At this point bob's beat is 46 seconds old as well, so the step names bob's presence once.
    EXPECT_TRUE(functions.step().meets(part(Part::presence, b)));
}

TEST_F(BackendFunctionsTest, ReadsAndWritesMeetOnlyWhereAWriteCanChangeAResult)
{
    const QString c = addUser(QStringLiteral("carol"));
    befriend(a, b);
    // run fills the footprint it is given: with what a query read, or with what a mutation wrote.
    // meets is true when two footprints share a part.
    const auto readsOf = [this](const char *query, const QString &user) {
        devserver::Footprint reads;
        functions.run(QString::fromLatin1(query), Json::object(), user, &reads);
        return reads;
    };
    const auto writesOf = [this](const char *name, const Json &args, const QString &user) {
        devserver::Footprint writes;
        functions.run(QString::fromLatin1(name), args, user, &writes);
        return writes;
    };
    const Json beatArgs = { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } };
    const devserver::Footprint aBeats = writesOf("presence:heartbeat", beatArgs, a);
    const devserver::Footprint aBumpsB = writesOf(
        "bumps:send", { { "to", toJsonString(b) }, { "tier", 1.0 }, { "localHour", 9.0 } }, a);
    const devserver::Footprint cRenames
        = writesOf("users:updateProfile", { { "displayName", "Carol C" } }, c);

    EXPECT_TRUE(readsOf("friends:list", b).meets(aBeats)) << "b sees a's presence";
    EXPECT_FALSE(readsOf("friends:list", a).meets(aBeats)) << "a's list shows b, not a";
    EXPECT_FALSE(readsOf("friends:list", c).meets(aBeats)) << "c is no friend of a";
    EXPECT_TRUE(readsOf("bumps:inbox", b).meets(aBumpsB));
    EXPECT_TRUE(readsOf("friends:list", b).meets(aBumpsB)) << "the unacknowledged mark";
    EXPECT_TRUE(readsOf("bumps:sent", a).meets(aBumpsB));
    EXPECT_FALSE(readsOf("bumps:inbox", a).meets(aBumpsB));
    EXPECT_FALSE(readsOf("bumps:sent", c).meets(aBumpsB));
    EXPECT_TRUE(readsOf("auth:me", c).meets(cRenames));
    EXPECT_FALSE(readsOf("friends:list", a).meets(cRenames));
    // Creating an invite changes nothing that any query reads.
    EXPECT_TRUE(writesOf("invites:create", Json::object(), a).empty());

    // A failed mutation wrote nothing.
    devserver::Footprint failed;
    // Carol is not alice's friend, so the bump throws FunctionError and its footprint stays empty.
    EXPECT_THROW(
        functions.run(QStringLiteral("bumps:send"),
            { { "to", toJsonString(c) }, { "tier", 1.0 }, { "localHour", 9.0 } }, a, &failed),
        devserver::FunctionError);
    EXPECT_TRUE(failed.empty());
}

TEST_F(BackendFunctionsTest, UsernamesWithSqlMetacharactersAreJustUnknownNames)
{
    const int users = rows("users");
    // Each of these names is refused as "invalid" for availability, and a friend request with it
    // simply finds no user.
    for (const char *name : { "bob'; DROP TABLE users; --", "\" OR 1=1 --", "%", "bob\n" }) {
        EXPECT_EQ(
            call("users:isUsernameAvailable", { { "username", name } }, a)["reason"], "invalid")
            << name;
        EXPECT_EQ(call("friends:request", { { "username", name } }, a)["reason"], "not_found")
            << name;
    }
    // A pattern character is a plain character: "_ob" is not "bob".
    EXPECT_EQ(call("users:isUsernameAvailable", { { "username", "_ob" } }, a)["available"], true);
    EXPECT_EQ(call("friends:request", { { "username", "_ob" } }, a)["reason"], "not_found");
    // None of these calls added or removed a user.
    EXPECT_EQ(rows("users"), users);
    // "BOB" is reported as taken by bob, so availability ignores case.
    EXPECT_EQ(call("users:isUsernameAvailable", { { "username", "BOB" } }, a),
        (Json { { "available", false }, { "reason", "taken" } }));
    EXPECT_EQ(call("users:isUsernameAvailable", { { "username", "ab" } }, a)["reason"], "invalid");
}

TEST_F(BackendFunctionsTest, PhotosAreUploadedOnceAndRecordedOnlyByTheirOwner)
{
    befriend(a, b);
    const QString url
        = toQString(call("users:photoUploadUrl", Json::object(), a).get<std::string>());
    ASSERT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.1:9/api/storage/upload/")));
    const QString token = url.section(QLatin1Char('/'), -1);

    const QByteArray jpeg = encodedImage("jpeg");
    // One byte over maxPhotoBytes is refused with 413, and the token still works for the upload
    // that follows.
    EXPECT_EQ(
        photos.upload(token, QByteArray(devserver::Limits::maxPhotoBytes + 1, 'x')).status, 413);
    const devserver::HttpAnswer stored = photos.upload(token, jpeg);
    ASSERT_EQ(stored.status, 200);
    // A token is used up by one successful upload, so reusing it gives 404.
    EXPECT_EQ(photos.upload(token, jpeg).status, 404);
    const std::string storageId = Json::parse(stored.body.toStdString())["storageId"];

    // Only the uploader can record the photo, so bob's attempt finds no such photo.
    EXPECT_EQ(failure("users:updateProfile", { { "photoStorageId", storageId } }, b),
        QStringLiteral("no such uploaded photo"));
    call("users:updateProfile", { { "photoStorageId", storageId } }, a);
    const auto me = decodeJson<std::optional<MeRecord>>(call("auth:me", Json::object(), a));
    ASSERT_TRUE(me && me->photoUrl);
    // The recorded photo address is the base "/api/storage/" followed by the storage id, and a
    // friend sees the same address.
    EXPECT_EQ(
        *me->photoUrl, QStringLiteral("http://127.0.0.1:9/api/storage/") + toQString(storageId));
    EXPECT_EQ(friendsOf(b)[0].photoUrl, me->photoUrl);

    const devserver::HttpAnswer download = photos.download(toQString(storageId));
    EXPECT_EQ(sentBody(download), jpeg);
    EXPECT_EQ(download.contentType, QByteArrayLiteral("image/jpeg"));
    // An id that points outside storage is not found.
    EXPECT_EQ(photos.download(QStringLiteral("../zelko.sqlite")).status, 404);

    call("users:updateProfile", { { "displayName", "Alice Again" } }, a);
    EXPECT_EQ(friendsOf(b)[0].displayName, QStringLiteral("Alice Again"));
}

TEST_F(BackendFunctionsTest, OnlyWholeJpegAndPngImagesAreStoredAndServedAsWhatTheyAre)
{
    const QByteArray jpeg = encodedImage("jpeg");
    const QByteArray png = encodedImage("png");
    QByteArray brokenChecksum = png;
    // Flipping one bit in the middle of the PNG breaks it, as this case's label says.
    brokenChecksum[png.size() / 2] = char(brokenChecksum[png.size() / 2] ^ 1);
    const QByteArray script = "<script>alert(document.cookie)</script>";
    struct Case {
        const char *label;
        QByteArray bytes;
        const char *type; // none: refused
    } cases[] = {
        { "the application's JPEG", encodedImage("jpeg", 256), "image/jpeg" },
        { "a progressive JPEG", encodedImage("jpeg", 64, true), "image/jpeg" },
        { "a PNG", png, "image/png" },
        { "SVG with a script", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + script + "</svg>",
            nullptr },
        { "a page", "<!DOCTYPE html>" + script, nullptr },
        { "a JPEG's first bytes, then a page", "\xff\xd8\xff\xe0" + script, nullptr },
        { "a JPEG cut short", jpeg.chopped(10), nullptr },
        { "a JPEG with a page after its end", jpeg + script, nullptr },
        { "a PNG with a broken checksum", brokenChecksum, nullptr },
        { "a PNG without its end chunk", png.chopped(12), nullptr },
        { "a GIF", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13), nullptr },
    };
    for (const Case &c : cases) {
        // Each case gets its own upload address, so one refused case cannot affect the next.
        const QString token = uploadToken(a);
        const devserver::HttpAnswer stored = photos.upload(token, c.bytes);
        if (!c.type) {
            EXPECT_EQ(stored.status, 415) << c.label;
            EXPECT_EQ(Json::parse(stored.body.toStdString())["code"], "UNSUPPORTED_MEDIA_TYPE")
                << c.label;
            // The address stays open for another try.
            EXPECT_EQ(photos.upload(token, jpeg).status, 200) << c.label;
            continue;
        }
        ASSERT_EQ(stored.status, 200) << c.label;
        const devserver::HttpAnswer served = photos.download(
            toQString(Json::parse(stored.body.toStdString())["storageId"].get<std::string>()));
        EXPECT_EQ(served.contentType, QByteArray(c.type)) << c.label;
        EXPECT_EQ(sentBody(served), c.bytes) << c.label;
        // Every image served carries nosniff, so the browser takes the stated content type as it
        // is.
        EXPECT_TRUE(served.headers.contains(
            qMakePair(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"))))
            << c.label;
    }
}

TEST_F(BackendFunctionsTest, FilesStoredUnderAnotherTypeAreServedAsWhatTheirBytesAre)
{
    // As files were stored before uploads were checked: under the type they were posted with.
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>";
    const QByteArray jpeg = encodedImage("jpeg");
    QDir().mkpath(dir.filePath(QStringLiteral("storage")));
    for (const auto &[bytes, served] :
        { std::pair { svg, "application/octet-stream" }, std::pair { jpeg, "image/jpeg" } }) {
        const QString id = devserver::Secrets::randomId();
        // The row is written directly to the store, and the file is written by hand under storage
        // with the id as its name.
        store.run(QStringLiteral("INSERT INTO storage (id, owner_id, content_type, size, "
                                 "created_at) VALUES (?, ?, 'image/svg+xml', ?, 0)"),
            { id, a, bytes.size() });
        QFile file(dir.filePath(QStringLiteral("storage/") + id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        const devserver::HttpAnswer answer = photos.download(id);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, QByteArray(served));
        EXPECT_EQ(sentBody(answer), bytes);
        EXPECT_TRUE(answer.headers.contains(
            qMakePair(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"))));
        // What the bytes are was found out once and is kept with the file.
        QSqlQuery row = store.run(
            QStringLiteral("SELECT content_type, type_checked FROM storage WHERE id = ?"), { id });
        ASSERT_TRUE(row.next());
        EXPECT_EQ(row.value(0).toString(), QLatin1String(served));
        EXPECT_TRUE(row.value(1).toBool());
        EXPECT_EQ(photos.download(id).contentType, QByteArray(served));
    }
}

TEST_F(BackendFunctionsTest, AnUploadThatCannotBeRecordedLeavesNoFileAndItsAddressOpen)
{
    const QString token = uploadToken(a);
    const QByteArray jpeg = encodedImage("jpeg");
    {
        // Another process holds the database while the upload comes in.
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(dir.filePath(QStringLiteral("zelko.sqlite")));
        ASSERT_TRUE(other.open());
        // An exclusive transaction on a second connection keeps the upload from recording its row.
        // The upload then throws StoreError and leaves no file behind.
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_THROW(photos.upload(token, jpeg), devserver::StoreError);
        EXPECT_EQ(storedFiles(), 0);
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    // The block closes and destroys the connection first, because QSqlDatabase warns when a
    // connection is removed while still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));

    // The file cannot be written (a file sits where the folder goes): nothing is recorded.
    QFile blocker(dir.filePath(QStringLiteral("storage")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(photos.upload(token, jpeg).status, 500);
    EXPECT_EQ(rows("storage"), 0);
    ASSERT_TRUE(blocker.remove());

    // The same token still works once the blocker is gone, leaving exactly one file and one row.
    ASSERT_EQ(photos.upload(token, jpeg).status, 200);
    EXPECT_EQ(storedFiles(), 1);
    EXPECT_EQ(rows("storage"), 1);
}

} // namespace
