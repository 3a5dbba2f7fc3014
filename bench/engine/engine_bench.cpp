// The engine's heaviest routine work: a friends list of 500 and an inbox pass over 1,000
// bumps, through the backend contract (decoding included) with in-memory defaults.

#include "BumpCore/bumpengine.h"
#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zelko;
using zelko::test::ScriptedBackend;
using zelko::test::VirtualTime;

namespace {

constexpr int friendCount = 500;
constexpr int bumpCount = 1000;

/// With --benchmark_repetitions, the fastest run: on a shared machine the least disturbed one.
double fastest(const std::vector<double> &runs)
{
    return *std::min_element(runs.begin(), runs.end());
}

/// 500 friends; every third one away in the first variant, every fifth in the second, so
/// that successive lists change states, arrivals are checked and away moments are kept.
Json friendsList(int variant)
{
    Json list = Json::array();
    for (int i = 0; i < friendCount; ++i) {
        const bool away = variant == 0 ? i % 3 == 0 : i % 5 == 0;
        const std::string id = "user" + std::to_string(i);
        list.push_back({{"id", id},
                        {"username", id},
                        {"displayName", "Friend Number " + std::to_string(i)},
                        {"photoUrl", "https://photos.example.com/" + id + ".jpg"},
                        {"state", away ? "away" : (i % 7 == 0 ? "focus" : "online")},
                        {"hasUnackedBump", i % 11 == 0}});
    }
    return list;
}

/// 1,000 bumps whose ids differ between the two variants, so that every pass announces all
/// of them and prunes the other variant's ids; one in ten comes from a stranger, one in
/// eight is silent.
Json inboxList(int variant)
{
    Json list = Json::array();
    for (int i = 0; i < bumpCount; ++i) {
        const std::string from = i % 10 == 0 ? "stranger" : "user" + std::to_string(i % friendCount);
        list.push_back({{"id", "bump" + std::to_string(variant) + "-" + std::to_string(i)},
                        {"from", from},
                        {"tier", 0.5 + (i % 4)},
                        {"silent", i % 8 == 0},
                        {"deliveredAt", 1.7e12 + i}});
    }
    return list;
}

/// Callbacks that do a little work, as the application's would.
void listen(BumpEngine &engine, std::int64_t &seen)
{
    engine.onIncoming = [&seen](const Friend &, int tier) { seen += tier; };
    engine.onArrival = [&seen](const Friend &) { ++seen; };
    engine.onJoined = [&seen](const Friend &) { ++seen; };
    engine.onFriendsChanged = [&seen](const std::vector<Friend> &list) { seen += std::ssize(list); };
}

/// The target: a friends list of 500 arrives while an inbox of 1,000 bumps waits unseen (as at
/// start-up), so the list's bookkeeping is followed by an inbox pass that announces, marks and
/// stores them all. Only the friends list is timed; the inbox is handed over beforehand.
void BM_FriendsSnapshotThenInboxPass(benchmark::State &state)
{
    ScriptedBackend backend;
    MemoryDefaults defaults;
    VirtualTime time;
    BumpEngine engine(backend, defaults, time, time);
    std::int64_t seen = 0;
    listen(engine, seen);

    const Json friends[2] = {friendsList(0), friendsList(1)};
    const Json inboxes[2] = {inboxList(0), inboxList(1)};
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.start(); // a new first list: the inbox waits for it
        backend.push(QStringLiteral("bumps:inbox"), inboxes[variant]);
        Json friendsCopy = friends[variant];
        time.advanceSeconds(1000);
        state.ResumeTiming();

        backend.push(QStringLiteral("friends:list"), std::move(friendsCopy));
        variant = 1 - variant;
    }
    benchmark::DoNotOptimize(seen);
    if (engine.friends().size() != friendCount || defaults.stringListValue(QStringLiteral("seenBumpIDs"))->size() < bumpCount / 2)
        state.SkipWithError("the engine did not take the lists");
}
BENCHMARK(BM_FriendsSnapshotThenInboxPass)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

/// Steady running, heavier than the target: each round a changed friends list (joined and
/// arrival checks, away moments, a pass over the known inbox), then a new inbox of 1,000
/// bumps that are all announced while the previous 1,000 are pruned.
void BM_SteadyFriendsThenNewInbox(benchmark::State &state)
{
    ScriptedBackend backend;
    MemoryDefaults defaults;
    VirtualTime time;
    BumpEngine engine(backend, defaults, time, time);
    std::int64_t seen = 0;
    listen(engine, seen);
    engine.start();

    const Json friends[2] = {friendsList(0), friendsList(1)};
    const Json inboxes[2] = {inboxList(0), inboxList(1)};
    backend.push(QStringLiteral("friends:list"), friends[1]);
    backend.push(QStringLiteral("bumps:inbox"), inboxes[1]);

    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json friendsCopy = friends[variant];
        Json inboxCopy = inboxes[variant];
        time.advanceSeconds(1000); // some away friends come back as arrivals
        state.ResumeTiming();

        backend.push(QStringLiteral("friends:list"), std::move(friendsCopy));
        backend.push(QStringLiteral("bumps:inbox"), std::move(inboxCopy));
        variant = 1 - variant;
    }
    benchmark::DoNotOptimize(seen);
    if (engine.friends().size() != friendCount || !backend.live(QStringLiteral("bumps:inbox")))
        state.SkipWithError("the engine did not take the lists");
}
BENCHMARK(BM_SteadyFriendsThenNewInbox)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

/// The part of the steady round that is the backend contract's decoding, not the engine.
void BM_DecodeFriendsAndInbox(benchmark::State &state)
{
    const Json friends = friendsList(0);
    const Json inbox = inboxList(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeJson<std::vector<FriendRecord>>(friends));
        benchmark::DoNotOptimize(decodeJson<std::vector<InboxBump>>(inbox));
    }
}
BENCHMARK(BM_DecodeFriendsAndInbox)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
