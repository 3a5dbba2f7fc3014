// Throughput of the receive path: a frame holding a transition that replaces a 100-friend
// `friends:list` result is read, applied to the session, handed to the subscriber's stream
// and decoded there as FriendRecords; the way the client's connection does it, without the
// socket: the result is shared between the query table and the stream, not copied. Reports
// transitions per second.
#include "BumpCore/backend.h"
#include "BumpCore/records.h"
#include "app/protocol/syncsession.h"
#include "bench/realtime/friendslist.h"

#include <benchmark/benchmark.h>

using namespace zelko;
using namespace zelko::protocol;

namespace {

constexpr int transitionsPerRun = 10000;

/// The frames of transitions `first` to `first + count - 1`.
std::vector<std::string> makeFrames(int first, int count)
{
    std::vector<std::string> frames;
    frames.reserve(count);
    for (int t = first; t < first + count; ++t) {
        Json list = bench::friendsList(t);
        const auto ts = static_cast<Timestamp>(t);
        Transition transition { StateVersion { 1, 0, ts }, StateVersion { 1, 0, ts + 1 },
            { QueryUpdated { 0, std::move(list), {}, std::nullopt } }, std::nullopt, std::nullopt };
        frames.push_back(serializeServerMessage(transition));
    }
    return frames;
}

struct Consumer {
    std::size_t lists = 0;
    std::size_t friends = 0;
    bool failed = false;
};

QCoro::Task<> consume(Stream<std::vector<FriendRecord>> *stream, Consumer *consumer)
{
    try {
        while (auto friends = co_await stream->next()) {
            ++consumer->lists;
            consumer->friends += friends->size();
        }
    } catch (...) {
        consumer->failed = true;
    }
}

void BM_FriendsListTransitions(benchmark::State &state)
{
    // Frames are made in batches outside the timing, so that each is processed, like a frame
    // just read from the socket, while it is still in the cache; all 10,000 at once would be
    // 200 MB of text.
    constexpr int batch = 100;
    std::int64_t bytes = 0;

    for (auto _ : state) {
        state.PauseTiming();
        SyncSession session;
        const SubscriberId subscriber
            = session.subscribe(QStringLiteral("friends:list"), Json::object());
        while (session.popNext()) { }
        session.receive(
            Transition { {}, StateVersion { 1, 0, 0 }, {}, std::nullopt, std::nullopt });

        auto [raw, sink] = JsonStream::create(nullptr);
        Stream<std::vector<FriendRecord>> stream(std::move(raw));
        Consumer consumer;
        consume(&stream, &consumer);
        state.ResumeTiming();

        for (int first = 0; first < transitionsPerRun; first += batch) {
            state.PauseTiming();
            const std::vector<std::string> frames = makeFrames(first, batch);
            for (const auto &f : frames)
                bytes += static_cast<std::int64_t>(f.size());
            state.ResumeTiming();

            for (const auto &frame : frames) {
                auto received = session.receive(parseServerMessage(frame));
                for (const auto &update : received.updates)
                    for (const auto id : update.subscribers)
                        if (id == subscriber)
                            sink.push(std::shared_ptr<const JsonDocument>(
                                update.result, &std::get<JsonDocument>(*update.result)));
            }
        }
        if (consumer.failed || consumer.lists != std::size_t(transitionsPerRun))
            state.SkipWithError("the subscriber did not receive every list");
        sink.complete();
        benchmark::DoNotOptimize(consumer.friends);
    }
    state.SetItemsProcessed(state.iterations() * transitionsPerRun);
    state.SetBytesProcessed(bytes);
    state.counters["transitions/s"] = benchmark::Counter(
        double(state.iterations()) * transitionsPerRun, benchmark::Counter::kIsRate);
}

} // namespace

// Other work on a shared machine slows single runs down: the median of several is reported.
BENCHMARK(BM_FriendsListTransitions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
