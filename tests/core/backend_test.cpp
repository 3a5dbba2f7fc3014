/*
 * Tests a Backend interface through ScriptedBackend, which records calls, lets a test push,
 * complete or fail subscription values, and answers or holds mutations. Subscriptions return a
 * Stream that a Collector coroutine drains, buffering values pushed before it waits and ending on
 * completion, on release or on an exception. Mutations are awaited in coroutines whose promise is
 * resolved later or by a scripted responder. The checks read collector state right after each
 * push, so they rely on a waiting consumer resuming inside push, fail or complete.
 */
#include "BumpCore/backend.h"
#include "BumpCore/records.h"
#include "support/scriptedbackend.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelko;
using zelko::test::ScriptedBackend;

// Arguments compare by kind and then by value: integer 2 and number 2.0 differ, 0.0 equals -0.0,
// and NaN never equals itself, as with floating-point ==.
TEST(BackendArg, Equality)
{
    EXPECT_NE(BackendArg::integer(2), BackendArg::number(2.0));
    EXPECT_EQ(BackendArg::null(), BackendArg::null());
    EXPECT_NE(BackendArg::string(QStringLiteral("a")), BackendArg::string(QStringLiteral("A")));
    EXPECT_EQ(BackendArg::number(0.0), BackendArg::number(-0.0));
    EXPECT_NE(BackendArg::number(std::nan("")), BackendArg::number(std::nan("")));
    EXPECT_EQ(BackendArg::boolean(true), BackendArg::boolean(true));
    EXPECT_NE(BackendArg::boolean(false), BackendArg::null());
}

namespace {

/// Collects what a typed stream yields, and how it ended.
template<typename T>
struct Collector {
    std::vector<T> values;
    bool ended = false;
    std::string error;

    // The loop stops when next() yields an empty optional (end) or throws; the exception text is
    // recorded and ended is set either way.
    QCoro::Task<> run(Stream<T> &stream)
    {
        try {
            while (auto value = co_await stream.next())
                values.push_back(std::move(*value));
        } catch (const std::exception &e) {
            error = e.what();
        }
        ended = true;
    }
};

} // namespace

TEST(Backend, SubscriptionYieldsInOrderAndEndsAtFirstDecodingFailure)
{
    ScriptedBackend backend;
    // Subscribing records one call at once, with no arguments when none are given.
    auto stream = backend.subscribe<std::vector<SentBump>>(QStringLiteral("bumps:sent"));
    ASSERT_EQ(backend.calls().size(), 1u);
    EXPECT_TRUE(backend.calls()[0].args.empty());

    Collector<std::vector<SentBump>> collector;
    auto task = collector.run(stream);
    // An empty array and a one-bump array both decode, so two values arrive and the stream stays
    // open.
    backend.push(QStringLiteral("bumps:sent"), Json::array());
    backend.push(QStringLiteral("bumps:sent"),
                 Json::parse(R"([{"id":"s","to":"u","status":"held","tier":1,"createdAt":5}])"));
    EXPECT_EQ(collector.values.size(), 2u);
    EXPECT_FALSE(collector.ended);

    // The test expects a bump with status "pending" to fail decoding, which ends the stream with
    // an error.
    backend.push(QStringLiteral("bumps:sent"), Json::parse(R"([{"id":"s","to":"u","status":"pending","tier":1,"createdAt":5}])"));
    EXPECT_TRUE(collector.ended);
    EXPECT_FALSE(collector.error.empty());
    EXPECT_TRUE(backend.subscriptions()[0]->released) << "a failed stream removes its subscription";
    // push returns false once no live subscription is left for the name.
    EXPECT_FALSE(backend.push(QStringLiteral("bumps:sent"), Json::array()));
}

TEST(Backend, ValuesPushedBeforeConsumptionAreBuffered)
{
    ScriptedBackend backend;
    // Two values and a completion are pushed before anyone consumes; the collector then gets both
    // in order and ends without error.
    auto stream = backend.subscribe<bool>(QStringLiteral("x:y"), {{QStringLiteral("k"), BackendArg::integer(1)}});
    backend.push(QStringLiteral("x:y"), true);
    backend.push(QStringLiteral("x:y"), false);
    backend.complete(QStringLiteral("x:y"));
    Collector<bool> collector;
    auto task = collector.run(stream);
    EXPECT_EQ(collector.values, (std::vector<bool>{true, false}));
    EXPECT_TRUE(collector.ended);
    EXPECT_TRUE(collector.error.empty());
}

TEST(Backend, ReleasingTheStreamUnsubscribesAndEndsAWaitingConsumer)
{
    ScriptedBackend backend;
    Collector<bool> collector;
    {
        auto stream = backend.subscribe<bool>(QStringLiteral("x:y"));
        auto task = collector.run(stream);
        EXPECT_FALSE(collector.ended);
    }
    EXPECT_TRUE(collector.ended);
    EXPECT_TRUE(collector.error.empty());
    EXPECT_TRUE(backend.subscriptions()[0]->released);
}

TEST(Backend, BackendFailureEndsTheStreamByThrowing)
{
    ScriptedBackend backend;
    auto stream = backend.subscribe<bool>(QStringLiteral("x:y"));
    Collector<bool> collector;
    auto task = collector.run(stream);
    backend.fail(QStringLiteral("x:y"), std::make_exception_ptr(test::ScriptedError("server said no")));
    EXPECT_TRUE(collector.ended);
    EXPECT_EQ(collector.error, "server said no");
}

TEST(Backend, MutationIgnoringItsResultAcceptsAnyValueAndThrowsFailures)
{
    ScriptedBackend backend;
    const std::vector<Json> results = {Json(nullptr), Json(3), Json::object({{"a", 1}}), Json::array({1, 2})};
    for (const Json &result : results) {
        backend.respond(QStringLiteral("m:ok"), [result](const BackendArgs &) { return result; });
        bool done = false;
        // The coroutine lambda takes its state as parameters, not captures, because a coroutine
        // frame does not keep the lambda object, and so its captures, alive.
        [](Backend &b, bool &flag) -> QCoro::Task<> {
            co_await b.mutation(QStringLiteral("m:ok"), {});
            flag = true;
        }(backend, done);
        EXPECT_TRUE(done) << result.dump();
    }

    backend.respond(QStringLiteral("m:bad"), [](const BackendArgs &) -> Json { throw test::ScriptedError("nope"); });
    std::string error;
    [](Backend &b, std::string &out) -> QCoro::Task<> {
        try {
            co_await b.mutation(QStringLiteral("m:bad"), {});
        } catch (const test::ScriptedError &e) {
            out = e.what();
        }
    }(backend, error);
    EXPECT_EQ(error, "nope");
}

TEST(Backend, TypedMutationDecodesOrThrowsDecodingError)
{
    ScriptedBackend backend;
    std::optional<SendResult> result;
    bool decodingFailed = false;
    // No captures here either; the state comes in by reference and outlives each task.
    auto run = [](Backend &b, std::optional<SendResult> &out, bool &failed) -> QCoro::Task<> {
        try {
            BackendArgs args{{QStringLiteral("to"), BackendArg::string(QStringLiteral("u"))}};
            out = co_await b.mutation<SendResult>(QStringLiteral("bumps:send"), std::move(args));
        } catch (const DecodingError &) {
            failed = true;
        }
    };
    // t1 must stay alive, since the call waits on the pending promise until the test resolves it.
    auto t1 = run(backend, result, decodingFailed);
    ASSERT_EQ(backend.pending().size(), 1u);
    EXPECT_EQ(backend.pending()[0]->args.at(QStringLiteral("to")), BackendArg::string(QStringLiteral("u")));
    // Resolving the held call resumes t1, and "held" decodes to BumpStatus::held.
    backend.takePending()->promise.resolve(Json::parse(R"({"status":"held","id":"b1"})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, BumpStatus::held);

    auto t2 = run(backend, result, decodingFailed);
    // "lost" is not a status SendResult accepts, so the typed mutation throws DecodingError.
    backend.takePending()->promise.resolve(Json::parse(R"({"status":"lost","id":"b1"})"));
    EXPECT_TRUE(decodingFailed);
}
