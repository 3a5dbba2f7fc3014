// What the local backend spends per read and per write: one friends list evaluation, and one
// bump with the refresh of every connected client's four subscriptions (each re-runs only the
// queries that read what the bump changed).
#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/photostorage.h"
#include "devserver/secrets.h"
#include "devserver/store.h"
#include "devserver/syncsession.h"
#include "devserver/timestamps.h"
#include "tests/support/virtualtime.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zelko;
using namespace zelko::devserver;

namespace {

// Each benchmark builds its own world in a fresh temporary folder. Members initialize in
// declaration order, so this order matters: the store needs the folder's path, and the services
// below need the store and the time.
struct World {
    QTemporaryDir dir;
    test::VirtualTime time;
    Store store { dir.path() };
    PhotoStorage photos { store, time };
    BackendFunctions functions { store, photos, time, Policy {} };
    IdentityTokens tokens { store, time, Policy {}.identityTokenLifetime };
    Timestamps timestamps { time };

    QString addUser(int i)
    {
        const QString id = Secrets::randomId();
        const QString name = QStringLiteral("user%1").arg(i);
        store.run(
            QStringLiteral(
                "INSERT INTO users (id, email, username, display_name, password_hash, created_at) "
                "VALUES (?, ?, ?, ?, 'x', 0)"),
            { id, name + QStringLiteral("@example.com"), name, name });
        return id;
    }
    // Goes through the backend's own invite functions: a creates an invite, b redeems its token,
    // and b then sends one online heartbeat from device "d".
    void befriend(const QString &a, const QString &b)
    {
        const Json invite = functions.run(QStringLiteral("invites:create"), Json::object(), a);
        functions.run(QStringLiteral("invites:redeem"), { { "token", invite["token"] } }, b);
        functions.run(QStringLiteral("presence:heartbeat"),
            { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } }, b);
    }
};

void BM_FriendsList(benchmark::State &state)
{
    World world;
    const QString me = world.addUser(0);
    // Setup is untimed; only the loop below is measured. range(0) is the friend count, 10 or 100.
    for (int i = 1; i <= state.range(0); ++i)
        world.befriend(me, world.addUser(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            world.functions.run(QStringLiteral("friends:list"), Json::object(), me));
}
BENCHMARK(BM_FriendsList)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_BumpWithConnectedClients(benchmark::State &state)
{
    World world;
    const QString sender = world.addUser(0);
    std::vector<std::unique_ptr<SyncSession>> sessions;
    QString recipient;
    // Each friend gets its own sync session, so range(0) (2, 20 or 200) is also the number of
    // connected clients.
    for (int i = 1; i <= state.range(0); ++i) {
        const QString user = world.addUser(i);
        world.befriend(sender, user);
        // The first friend added receives every bump.
        if (recipient.isEmpty())
            recipient = user;
        auto session
            = std::make_unique<SyncSession>(world.functions, world.tokens, world.timestamps);
        // Each session authenticates with a freshly issued token for its own user before it
        // subscribes.
        session->receive(
            QByteArray::fromStdString(Json { { "type", "Authenticate" }, { "baseVersion", 0 },
                { "tokenType", "User" }, { "value", toJsonString(world.tokens.issue(user)) } }
                                          .dump()));
        Json mods = Json::array();
        std::uint32_t id = 0;
        // Four subscriptions per session, with query ids 0 to 3 in this order.
        for (const char *path : { "friends:list", "auth:me", "bumps:inbox", "bumps:sent" })
            mods.push_back({ { "args", { Json::object() } }, { "type", "Add" }, { "queryId", id++ },
                { "udfPath", path } });
        session->receive(QByteArray::fromStdString(Json { { "modifications", mods },
            { "type", "ModifyQuerySet" }, { "baseVersion", 0 },
            { "newVersion", 1 } }.dump()));
        sessions.push_back(std::move(session));
    }
    // The same arguments are sent on every iteration.
    const Json args = { { "to", toJsonString(recipient) }, { "tier", 1.0 }, { "localHour", 9.0 } };
    for (auto _ : state) {
        Footprint written;
        // `written` collects what the send changed. Each session's refresh is handed that
        // footprint, so it re-runs only the queries that read it.
        world.functions.run(QStringLiteral("bumps:send"), args, sender, &written);
        for (auto &session : sessions)
            benchmark::DoNotOptimize(session->refresh(written, false));
        // The cleanup runs with the clock stopped, so it is not part of the measured cost.
        state.PauseTiming();
        // Keep the inbox from growing across iterations.
        world.store.run(QStringLiteral("DELETE FROM bumps"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BumpWithConnectedClients)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
