/*
 * Checks how the client's records decode from JSON. Each record type has a static fromJson that
 * throws DecodingError, and the tests read that error's kind and path. decodeJson applies the same
 * decoding to lists and optionals. A valid friend object from friendJson is changed one field at a
 * time to show which changes fail and with which kind. Other tests cover values the records
 * derive: the Friend built by asFriend, MeRecord's initial and photo address, and the text
 * RedeemResult gives for a failed redeem.
 */
#include "BumpCore/records.h"

#include <gtest/gtest.h>

using namespace zelko;

namespace {

// Builds a valid friend object that every test copies and then alters. The "extra" key shows that
// unknown keys are ignored, because the first test decodes this object without an error.
Json friendJson()
{
    return Json::parse(R"({"id":"u1","username":"fox","displayName":"Blue Fox",
                           "photoUrl":"https://x.test/p.jpg","state":"online","hasUnackedBump":false,
                           "extra":{"ignored":true}})");
}

} // namespace

TEST(Records, FriendRecordDecodesAndBuildsFriend)
{
    // The expected record lists its fields in order: id, username, displayName, photoUrl as text,
    // state as a PresenceState value, then hasUnackedBump.
    const auto record = FriendRecord::fromJson(friendJson());
    EXPECT_EQ(record, (FriendRecord{QStringLiteral("u1"), QStringLiteral("fox"), QStringLiteral("Blue Fox"),
                                    QStringLiteral("https://x.test/p.jpg"), PresenceState::online, false}));
    // asFriend turns the photo text into a QUrl, and the id is read through an accessor rather
    // than a field.
    const auto f = record.asFriend();
    EXPECT_EQ(f.id(), u"u1");
    EXPECT_EQ(f.photoURL, QUrl(QStringLiteral("https://x.test/p.jpg")));
}

TEST(Records, PhotoUrlThatDoesNotParseGivesNoPhoto)
{
    // Each of these strings decodes fine as text, so only asFriend rejects them. It gives no photo
    // instead of throwing, whether the text is empty, has a space in it, has a leading space or is
    // a relative path.
    for (const char *bad : {"", "not a url", " https://x.test/p.jpg", "relative/path.jpg"}) {
        auto json = friendJson();
        json["photoUrl"] = bad;
        // Streaming bad names the failing input in the test output.
        EXPECT_EQ(FriendRecord::fromJson(json).asFriend().photoURL, std::nullopt) << bad;
    }
}

TEST(Records, StrictDecodingFailures)
{
    struct Row {
        const char *what;
        std::function<void(Json &)> change;
        DecodingError::Kind kind;
    };
    // Each row changes one field and names the DecodingError kind expected. An absent key gives
    // keyNotFound and null in a required field gives valueNotFound. A wrong JSON type gives
    // typeMismatch, even in an optional field. A state that matches no PresenceState name exactly,
    // case included, gives dataCorrupted.
    const std::vector<Row> rows = {
        {"missing required", [](Json &j) { j.erase("username"); }, DecodingError::Kind::keyNotFound},
        {"null required", [](Json &j) { j["displayName"] = nullptr; }, DecodingError::Kind::valueNotFound},
        {"text for Boolean", [](Json &j) { j["hasUnackedBump"] = "false"; }, DecodingError::Kind::typeMismatch},
        {"number for text", [](Json &j) { j["id"] = 7; }, DecodingError::Kind::typeMismatch},
        {"optional of wrong type", [](Json &j) { j["photoUrl"] = 5; }, DecodingError::Kind::typeMismatch},
        {"unknown state", [](Json &j) { j["state"] = "busy"; }, DecodingError::Kind::dataCorrupted},
        {"state in other case", [](Json &j) { j["state"] = "Online"; }, DecodingError::Kind::dataCorrupted},
    };
    for (const auto &row : rows) {
        auto json = friendJson();
        row.change(json);
        try {
            FriendRecord::fromJson(json);
            // ADD_FAILURE is used instead of FAIL so that the remaining rows still run after one
            // row decodes when it should not.
            ADD_FAILURE() << row.what << ": decoded";
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.kind(), row.kind) << row.what;
        }
    }
    // Optional photo absent or null: fine.
    auto json = friendJson();
    // An optional field accepts both null and an absent key, and both give nullopt.
    json["photoUrl"] = nullptr;
    EXPECT_EQ(FriendRecord::fromJson(json).photoUrl, std::nullopt);
    json.erase("photoUrl");
    EXPECT_EQ(FriendRecord::fromJson(json).photoUrl, std::nullopt);
    // A top-level array where an object is expected also throws.
    EXPECT_THROW(FriendRecord::fromJson(Json::array()), DecodingError);
}

TEST(Records, ListFailsAsAWholeAndNamesTheElement)
{
    Json list = Json::array({friendJson(), friendJson()});
    EXPECT_EQ(decodeJson<std::vector<FriendRecord>>(list).size(), 2u);
    // Breaking only the second element fails the whole list. The error path joins the index and
    // the key, which gives "[1].state".
    list[1]["state"] = "busy";
    try {
        decodeJson<std::vector<FriendRecord>>(list);
        FAIL() << "decoded";
    } catch (const DecodingError &e) {
        EXPECT_EQ(e.path(), u"[1].state");
    }
    // A list is required: neither null nor an object is accepted in its place.
    EXPECT_THROW(decodeJson<std::vector<FriendRecord>>(Json(nullptr)), DecodingError);
    EXPECT_THROW(decodeJson<std::vector<FriendRecord>>(Json::object()), DecodingError);
}

TEST(Records, MeRecordReadsUnderscoreIdAndNullIsNone)
{
    // MeRecord reads its id from "_id". The last check in this test shows that a plain "id" key
    // fails to decode.
    const auto me = decodeJson<std::optional<MeRecord>>(
        Json::parse(R"({"_id":"me1","username":"river7","displayName":"blue fox"})"));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->id, u"me1");
    EXPECT_EQ(me->initial(), u"B");
    // Inside an optional, JSON null becomes nullopt instead of throwing.
    EXPECT_EQ(decodeJson<std::optional<MeRecord>>(Json(nullptr)), std::nullopt);
    EXPECT_THROW(MeRecord::fromJson(Json::parse(R"({"id":"me1","username":"a","displayName":"b"})")),
                 DecodingError);
}

TEST(Records, MeRecordInitialAndPhoto)
{
    const auto me = [](const char16_t *display, const char16_t *user) {
        return MeRecord{QStringLiteral("id"), QString::fromUtf16(user), QString::fromUtf16(display), {}};
    };
    // initial() upper-cases the first usable character of displayName, so "blue fox" gives "B". An
    // empty displayName falls back to username, and when both are empty the result is "?".
    EXPECT_EQ(me(u"blue fox", u"x").initial(), u"B");
    EXPECT_EQ(me(u"", u"river7").initial(), u"R");
    EXPECT_EQ(me(u"", u"").initial(), u"?");
    // Upper-casing can lengthen text: ß has the two-letter upper form SS, so an initial is not
    // always one character.
    EXPECT_EQ(me(u"\u00DFtar", u"x").initial(), u"SS");
    // A leading space is kept as the initial. It is not skipped like the invisible characters
    // below.
    EXPECT_EQ(me(u" lead", u"x").initial(), u" ");
    // Invisible characters and a mark with no letter to sit on are passed over; a display name
    // with nothing else falls back like an empty one.
    EXPECT_EQ(me(u"\u202Eblue", u"x").initial(), u"B");
    // The two combining accents have nothing to sit on, so they are skipped and the e supplies the
    // initial.
    EXPECT_EQ(me(u"\u0301\u0301e", u"x").initial(), u"E");
    EXPECT_EQ(me(u"\u202E\u200B", u"river7").initial(), u"R");
    EXPECT_EQ(me(u"\u2066\u2069", u"\u200D").initial(), u"?");
    auto withPhoto = me(u"a", u"b");
    withPhoto.photoUrl = QStringLiteral("https://x.test/me.png");
    // photoURL() parses the stored photoUrl text, and an empty string gives nullopt.
    EXPECT_EQ(withPhoto.photoURL(), QUrl(QStringLiteral("https://x.test/me.png")));
    withPhoto.photoUrl = QString();
    EXPECT_EQ(withPhoto.photoURL(), std::nullopt);
}

TEST(Records, BumpsAndResults)
{
    // Whole numbers written as 2.0 and 1.0 decode to the same tier and time as 2 and 1, so the two
    // bumps compare equal. A quoted "2" is refused.
    const auto a = InboxBump::fromJson(Json::parse(R"({"id":"b","from":"u","tier":2,"silent":false,"deliveredAt":1})"));
    const auto b = InboxBump::fromJson(Json::parse(R"({"id":"b","from":"u","tier":2.0,"silent":false,"deliveredAt":1.0})"));
    EXPECT_EQ(a, b);
    EXPECT_THROW(InboxBump::fromJson(Json::parse(R"({"id":"b","from":"u","tier":"2","silent":false,"deliveredAt":1})")),
                 DecodingError);

    // status must name a BumpStatus value: "held" decodes and "pending" is refused.
    EXPECT_EQ(SentBump::fromJson(Json::parse(R"({"id":"s","to":"u","status":"held","tier":1,"createdAt":5})")).status,
              BumpStatus::held);
    EXPECT_THROW(SentBump::fromJson(Json::parse(R"({"id":"s","to":"u","status":"pending","tier":1,"createdAt":5})")),
                 DecodingError);

    // silent decodes to nullopt whether it is absent or null, and to true when given.
    EXPECT_EQ(SendResult::fromJson(Json::parse(R"({"status":"delivered","id":"x"})")).silent, std::nullopt);
    EXPECT_EQ(SendResult::fromJson(Json::parse(R"({"status":"delivered","id":"x","silent":null})")).silent, std::nullopt);
    EXPECT_EQ(SendResult::fromJson(Json::parse(R"({"status":"delivered","id":"x","silent":true})")).silent, true);

    EXPECT_EQ(HeartbeatResult::fromJson(Json::parse(R"({"effective":"call"})")).effective, PresenceState::call);
    EXPECT_EQ(InviteCreated::fromJson(Json::parse(R"({"token":"ABCD-EFGH","expiresAt":1.5e12})")).token, u"ABCD-EFGH");
    EXPECT_EQ(UsernameAvailability::fromJson(Json::parse(R"({"available":false,"reason":"taken"})")).reason,
              QStringLiteral("taken"));

    const auto onlyOk = RedeemResult::fromJson(Json::parse(R"({"ok":true})"));
    // When only ok is given, the three other fields are nullopt.
    EXPECT_EQ(onlyOk, (RedeemResult{true, std::nullopt, std::nullopt, std::nullopt}));
    const auto withFriend = RedeemResult::fromJson(
        Json::parse(R"({"ok":true,"alreadyFriends":false,"friend":{"id":"u2","username":"ana","displayName":"Ana"}})"));
    ASSERT_TRUE(withFriend.friendUser);
    EXPECT_EQ(withFriend.friendUser->username, u"ana");
    // A nested friend is decoded strictly too, so a friend object with only an id fails the whole
    // result.
    EXPECT_THROW(RedeemResult::fromJson(Json::parse(R"({"ok":true,"friend":{"id":"u2"}})")), DecodingError);
}

TEST(Records, RedeemFailureCopy)
{
    const auto copy = [](std::optional<const char *> reason, std::optional<const char *> inviter) {
        return RedeemResult::failureCopy(reason ? std::optional(QString::fromUtf8(*reason)) : std::nullopt,
                                         inviter ? std::optional(QString::fromUtf8(*inviter)) : std::nullopt);
    };
    // failureCopy picks a message from the reason, matched with case. No reason, or one it does
    // not know such as "Used" or "gone", gives the generic message. "used" names the inviter after
    // @ when one is given, even an empty one, and otherwise says "them". "expired" and "revoked"
    // share one message.
    EXPECT_EQ(copy(std::nullopt, std::nullopt), u"that code doesn't look right");
    EXPECT_EQ(copy("used", std::nullopt), u"this invite was already used. ask them for a new one");
    EXPECT_EQ(copy("used", "river7"), u"this invite was already used. ask @river7 for a new one");
    EXPECT_EQ(copy("used", ""), u"this invite was already used. ask @ for a new one");
    EXPECT_EQ(copy("expired", std::nullopt), u"this invite expired. ask them for a new one");
    EXPECT_EQ(copy("revoked", std::nullopt), u"this invite expired. ask them for a new one");
    EXPECT_EQ(copy("self", std::nullopt), QString::fromUtf16(u"that's your own invite \U0001F605"));
    EXPECT_EQ(copy("Used", std::nullopt), u"that code doesn't look right");
    EXPECT_EQ(copy("gone", std::nullopt), u"that code doesn't look right");
}
