/*
 * Tests ProfileService with a ScriptedBackend for backend calls, a real QNetworkAccessManager
 * talking to the loopback HttpTestServer for photo uploads, and VirtualTime for the upload
 * deadline. An upload asks the backend for an address, POSTs the bytes there, decodes a storageId
 * from the answer and records it with the update mutation. The tests make each step fail in turn
 * and check that no update follows. Uploads are started with start and driven by finish, which
 * spins the event loop. Backend-only calls complete synchronously, so those tests read out->done
 * right away.
 */
#include "BumpCore/profileservice.h"
#include "BumpCore/urlerror.h"
#include "httptestserver.h"
#include "outcome.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace zelko;
using namespace zelko::test;

namespace {

// Backend function names that the scripted backend matches calls against.
const QString kUploadURL = QStringLiteral("users:photoUploadUrl");
const QString kUpdate = QStringLiteral("users:updateProfile");
constexpr char kJpegBytes[] = "\xff\xd8\xff\xe0 jpeg bytes \x00\x01";
// sizeof also counts the literal's terminating null, so subtracting one drops only that
// terminator; the body check then shows binary bytes go through intact.
const QByteArray kJpeg(kJpegBytes, sizeof kJpegBytes - 1); // the zero byte included

class ProfileServiceTest : public ::testing::Test {
protected:
    // Each test starts with the upload address pointing at /upload/abc on the server and an update
    // mutation that succeeds with null; calling it again resets both.
    void SetUp() override
    {
        uploadAddress(toJsonString(server.url(QStringLiteral("/upload/abc")).toString()));
        backend.respond(kUpdate, [](const BackendArgs &) { return Json(nullptr); });
    }

    // Takes Json rather than a string so tests can also supply a non-text address.
    void uploadAddress(Json address)
    {
        backend.respond(kUploadURL, [address](const BackendArgs &) { return address; });
    }

    std::shared_ptr<Outcome<void>> upload()
    {
        return start(profile.uploadPhoto(kJpeg, QStringLiteral("image/jpeg")));
    }

    // Empty both when the task succeeded and when it failed with something other than a URLError.
    std::optional<URLError::Code> urlErrorCode(const Outcome<void> &out)
    {
        const auto e = out.errorAs<URLError>();
        return e ? std::optional(e->code()) : std::nullopt;
    }

    HttpTestServer server;
    VirtualTime time;
    ScriptedBackend backend;
    QNetworkAccessManager session;
    // Declared last, so it is constructed after, and destroyed before, the backend, session and
    // clock it is given.
    ProfileService profile { backend, session, time };
};

} // namespace

TEST_F(ProfileServiceTest, UploadPostsTheBytesThenRecordsTheStorageId)
{
    server.setReply(jsonReply(201, R"({"storageId":"kg2abc","size":20})"));
    const auto out = upload();
    ASSERT_TRUE(finish(out));
    ASSERT_FALSE(out->error);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto &request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/upload/abc");
    // Header lookups ignore letter case, so these hold whatever case the network stack writes.
    EXPECT_EQ(request.header("content-type"), QByteArray("image/jpeg"));
    // The upload request carries neither an authorization header nor a cookie.
    EXPECT_FALSE(request.header("authorization"));
    EXPECT_FALSE(request.header("cookie"));
    EXPECT_EQ(request.body, kJpeg);

    // The address query takes no arguments; the update then carries the storageId decoded from the
    // 201 body, and the extra size field has no effect on it.
    EXPECT_EQ(backend.callNames(), (QStringList { kUploadURL, kUpdate }));
    EXPECT_TRUE(backend.calls()[0].args.empty());
    EXPECT_EQ(backend.calls()[1].args,
        (BackendArgs {
            { QStringLiteral("photoStorageId"), BackendArg::string(QStringLiteral("kg2abc")) } }));
    // No deadline timer is left pending once the upload finishes.
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(ProfileServiceTest, UploadAnswersThatDoNotRecordAPhoto)
{
    struct Row {
        const char *what;
        HttpTestServer::Reply reply;
        std::optional<URLError::Code> urlError; // none: a decoding error
    };
    // The 204, numeric-storageId and non-JSON rows all reach decoding and fail there. A status of
    // 300 or more is rejected without reading the body. Non-HTTP bytes and a malformed status line
    // fail as a bad server response, whether the connection is closed or left open.
    const std::vector<Row> rows {
        { "204 without a body", { 204, {}, {}, {} }, std::nullopt },
        { "storageId as a number", jsonReply(200, R"({"storageId":5})"), std::nullopt },
        { "a body that is not JSON", { 200, {}, "stored!", {} }, std::nullopt },
        { "300, body not looked at", jsonReply(300, R"({"storageId":"would-decode"})"),
            URLError::Code::badServerResponse },
        { "500", jsonReply(500, R"({"storageId":"would-decode"})"),
            URLError::Code::badServerResponse },
        { "another protocol, then closed", { 200, {}, {}, "SSH-2.0-OpenSSH_9.2\r\n" },
            URLError::Code::badServerResponse },
        { "another protocol, left open", { 200, {}, {}, "SSH-2.0-OpenSSH_9.2\r\n", true },
            URLError::Code::badServerResponse },
        { "a status line without a status", { 200, {}, {}, "HTTP/1.1 abc\r\n\r\n" },
            URLError::Code::badServerResponse },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture is reused across rows, so each row runs the address query and the POST
        // again.
        server.setReply(row.reply);
        const auto out = upload();
        ASSERT_TRUE(finish(out));
        if (row.urlError)
            EXPECT_EQ(urlErrorCode(*out), row.urlError);
        else
            EXPECT_TRUE(out->errorAs<DecodingError>().has_value());
    }
    // Checked once after all rows: none of them may have led to an update.
    EXPECT_TRUE(backend.mutations(kUpdate).empty()) << "the profile is left alone";
}

TEST_F(ProfileServiceTest, UploadAddressIsCheckedBeforeAnyRequest)
{
    // Unparsable text, an empty string and a relative path all fail URL checking.
    for (const QString &bad :
        { QStringLiteral("not a url"), QString(), QStringLiteral("/relative/path") }) {
        uploadAddress(toJsonString(bad));
        const auto out = upload();
        ASSERT_TRUE(finish(out));
        EXPECT_EQ(urlErrorCode(*out), URLError::Code::badURL) << bad.toStdString();
    }
    // A non-string address fails decoding rather than URL checking.
    uploadAddress(Json(42));
    const auto notText = upload();
    ASSERT_TRUE(finish(notText));
    EXPECT_TRUE(notText->errorAs<DecodingError>().has_value());

    backend.respond(kUploadURL, [](const BackendArgs &) -> Json { throw ScriptedError("down"); });
    const auto failed = upload();
    ASSERT_TRUE(finish(failed));
    EXPECT_TRUE(failed->errorAs<ScriptedError>().has_value()) << "backend failures pass unchanged";

    // None of these failures sent anything to the server or recorded a photo.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(backend.mutations(kUpdate).empty());
}

TEST_F(ProfileServiceTest, UploadTransportFailuresAndRecordFailurePassThrough)
{
    // Same host and path, but a port nothing listens on, so the connection is refused.
    QUrl offline = server.url(QStringLiteral("/upload"));
    offline.setPort(HttpTestServer::unusedPort());
    uploadAddress(toJsonString(offline.toString()));
    const auto refused = upload();
    ASSERT_TRUE(finish(refused));
    EXPECT_EQ(urlErrorCode(*refused), URLError::Code::cannotConnectToHost);

    // Calling SetUp again restores the default address and update response after the refused case
    // changed the address.
    SetUp();
    server.setReply(jsonReply(200, R"({"storageId":"s"})"));
    // The POST succeeds but recording the storageId fails, and that backend error reaches the
    // caller unchanged.
    backend.respond(kUpdate, [](const BackendArgs &) -> Json { throw ScriptedError("rejected"); });
    const auto rejected = upload();
    ASSERT_TRUE(finish(rejected));
    EXPECT_TRUE(rejected->errorAs<ScriptedError>().has_value());
}

TEST_F(ProfileServiceTest, UploadTimesOutAfterSixtySeconds)
{
    // Returning no reply holds every request, so the upload never gets an answer.
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    const auto out = upload();
    // The clock moves only once the POST has actually reached the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
    // 59.9 virtual seconds leave the upload pending; the further 0.1 brings it to exactly 60,
    // which times it out.
    time.advanceSeconds(59.9);
    // Lets any work triggered by moving the clock run before checking that the task is still
    // unfinished.
    QCoreApplication::processEvents();
    EXPECT_FALSE(out->done);
    time.advanceSeconds(0.1);
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(urlErrorCode(*out), URLError::Code::timedOut);
    EXPECT_TRUE(backend.mutations(kUpdate).empty());
}

// Destroys the QNetworkAccessManager from inside the awaiting coroutine as soon as the timeout
// error reaches it. The test passes only if the service does not use the manager after delivering
// the error.
TEST(UploadLifetime, CallerMayDropTheNetworkWhenItsUploadTimesOut)
{
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    VirtualTime time;
    ScriptedBackend backend;
    const Json address = toJsonString(server.url(QStringLiteral("/upload")).toString());
    backend.respond(kUploadURL, [address](const BackendArgs &) { return address; });
    auto network = std::make_unique<QNetworkAccessManager>();
    ProfileService profile { backend, *network, time };

    bool ended = false;
    // A detached coroutine that awaits the upload, swallows the expected URLError, then frees the
    // network through the pointer it was given.
    [](QCoro::Task<> upload, std::unique_ptr<QNetworkAccessManager> *owned,
        bool *done) -> QCoro::Task<> {
        try {
            co_await std::move(upload);
        } catch (const URLError &) {
        }
        owned->reset(); // with it goes the aborted reply
        *done = true;
    }(profile.uploadPhoto(kJpeg, QStringLiteral("image/jpeg")), &network, &ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
    time.advanceSeconds(60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    // One more pass of the event loop handles any events still queued after the teardown, while
    // the test is still running.
    QCoreApplication::processEvents();
}

TEST_F(ProfileServiceTest, SetDisplayNameSendsTheNameUnchanged)
{
    // An empty name and one with surrounding spaces both reach the mutation exactly as given,
    // untrimmed.
    for (const QString &name : { QString(), QStringLiteral("  Ada  ") }) {
        const auto out = start(profile.setDisplayName(name));
        // No finish is needed, because the scripted mutation completes the task before start
        // returns.
        ASSERT_TRUE(out->done);
        EXPECT_FALSE(out->error);
        EXPECT_EQ(backend.mutations(kUpdate).back().args,
            (BackendArgs { { QStringLiteral("displayName"), BackendArg::string(name) } }));
    }
    backend.respond(kUpdate, [](const BackendArgs &) -> Json { throw ScriptedError("no"); });
    const auto failed = start(profile.setDisplayName(QStringLiteral("x")));
    EXPECT_TRUE(failed->errorAs<ScriptedError>().has_value());
}

TEST_F(ProfileServiceTest, UsernameCheckTakesTheFirstValueOnly)
{
    // The spaces around the name are kept in the subscription argument.
    const auto out = start(profile.isUsernameAvailable(QStringLiteral(" Ada ")));
    ASSERT_EQ(backend.subscriptions().size(), 1u);
    EXPECT_EQ(backend.subscriptions()[0]->args,
        (BackendArgs {
            { QStringLiteral("username"), BackendArg::string(QStringLiteral(" Ada ")) } }));
    // The task stays pending until the backend pushes a first value.
    EXPECT_FALSE(out->done);

    backend.push(QStringLiteral("users:isUsernameAvailable"),
        Json::parse(R"({"available":false,"reason":"taken"})"));
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->value, (UsernameAvailability { false, QStringLiteral("taken") }));
    // After the first value, push returns false because no subscription is listening, and the
    // stored result stays the same.
    EXPECT_TRUE(backend.subscriptions()[0]->released) << "the subscription is let go at once";
    EXPECT_FALSE(backend.push(
        QStringLiteral("users:isUsernameAvailable"), Json::parse(R"({"available":true})")));
    EXPECT_EQ(out->value, (UsernameAvailability { false, QStringLiteral("taken") }));
}

TEST_F(ProfileServiceTest, UsernameCheckFailuresAndEmptyStream)
{
    const QString name = QStringLiteral("users:isUsernameAvailable");
    const auto failed = start(profile.isUsernameAvailable(QStringLiteral("a")));
    // A failed subscription passes its error through unchanged.
    backend.fail(name, std::make_exception_ptr(ScriptedError("gone")));
    ASSERT_TRUE(failed->done);
    EXPECT_TRUE(failed->errorAs<ScriptedError>().has_value());

    const auto empty = start(profile.isUsernameAvailable(QStringLiteral("b")));
    // A stream that completes without any value becomes cannotDecodeContentData.
    backend.complete(name);
    ASSERT_TRUE(empty->done);
    const auto error = empty->errorAs<URLError>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), URLError::Code::cannotDecodeContentData);

    const auto undecodable = start(profile.isUsernameAvailable(QStringLiteral("c")));
    // A string where a boolean is expected fails decoding.
    backend.push(name, Json::parse(R"({"available":"yes"})"));
    ASSERT_TRUE(undecodable->done);
    EXPECT_TRUE(undecodable->errorAs<DecodingError>().has_value());
}
