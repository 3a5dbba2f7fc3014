// The local backend under load, measured from outside over loopback: N signed-in clients, each
// with the application's four subscriptions and four friends, bumping a friend every ~1.5 s and
// beating every 5 s for a fixed time. Prints mutations/s, bump latency (send until the
// transition carrying the bump reaches its recipient), heartbeat latency (send until the
// answer) and the CPU the server and this client used.
//
//   node bench/devserver/load.mjs path/to/zelko-devserver [--clients N] [--seconds S]
//   node bench/devserver/load.mjs path/to/zelko-devserver --idle [--clients N] [--beats K]
//
// --idle: one writer beats K times, one after another, among N-1 signed-in idle connections;
// prints the time per heartbeat (round trip and server CPU).
//
// Speaks the real-time protocol directly with the `ws` package (installed for the
// conformance test by scripts/setup). Every address is 127.0.0.1; every loop is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { randomUUID } from "node:crypto";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../devserver/conformance/package.json"));
let WebSocket;
try {
  WebSocket = require("ws");
} catch (e) {
  console.log(`SKIP: the ws package is not installed (run scripts/setup): ${e.message}`);
  process.exit(0);
}

const argv = process.argv.slice(2);
const binary = argv[0];
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i > 0 ? Number(argv[i + 1]) : fallback;
};
const idleMode = argv.includes("--idle");
const clientCount = option("--clients", 200);
const runSeconds = option("--seconds", 30);
const beats = option("--beats", 300);
const bumpEvery = 1500;
const beatEvery = 5000;

const dataDir = mkdtempSync(join(tmpdir(), "zelko-load-"));
const server = spawn(binary, ["--port", "0", "--data", dataDir], { stdio: ["ignore", "pipe", "ignore"] });
const sockets = [];
function finish(code) {
  for (const s of sockets) s.terminate();
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
  process.exit(code);
}
// Bounded in time whatever happens.
setTimeout(() => {
  console.error("load: gave up after 15 minutes");
  finish(1);
}, 15 * 60_000).unref();

const base = await new Promise((resolve, reject) => {
  let out = "";
  server.stdout.on("data", (chunk) => {
    out += chunk;
    const match = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
    if (match) resolve(match[1]);
  });
  server.on("exit", (code) => reject(new Error(`server exited with ${code}`)));
});
const wsBase = base.replace("http:", "ws:");

/// The server's CPU time in milliseconds (user + system).
function serverCpuMs() {
  const fields = readFileSync(`/proc/${server.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ is 100 on Linux
}

const percentile = (values, p) => {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : "n/a");

async function post(path, body, headers = {}) {
  const answer = await fetch(`${base}${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
  if (answer.status !== 200) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
  return answer;
}

async function identityToken(session) {
  const answer = await fetch(`${base}/api/auth/convex/token`, { headers: { authorization: `Bearer ${session}` } });
  return (await answer.json()).token;
}

/// One signed-in real-time connection speaking the protocol by hand.
class Client {
  constructor(index, user) {
    this.index = index;
    this.user = user;
    this.nextRequest = 1;
    this.pending = new Map(); // requestId -> {resolve, reject}
    this.onTransition = null;
    this.queries = new Map(); // queryId -> udfPath
  }
  async open(token, subscribe) {
    this.ws = new WebSocket(`${wsBase}/api/sync`, { perMessageDeflate: false });
    sockets.push(this.ws);
    await new Promise((resolve, reject) => {
      this.ws.once("open", resolve);
      this.ws.once("error", reject);
    });
    this.ws.on("message", (data) => this.receive(JSON.parse(data)));
    this.send({ type: "Connect", sessionId: randomUUID(), connectionCount: 0, lastCloseReason: null });
    let transitions = 0;
    const settled = new Promise((resolve) => {
      this.onTransition = (message) => {
        for (const mod of message.modifications) {
          if (mod.type === "QueryUpdated" && this.queries.get(mod.queryId) === "auth:me" && mod.value)
            this.user.id = mod.value._id;
        }
        if (++transitions === (subscribe ? 2 : 1)) resolve();
      };
    });
    if (subscribe) {
      const paths = ["friends:list", "auth:me", "bumps:inbox", "bumps:sent"];
      paths.forEach((p, i) => this.queries.set(i, p));
      this.send({
        type: "ModifyQuerySet",
        baseVersion: 0,
        newVersion: 1,
        modifications: paths.map((udfPath, queryId) => ({ type: "Add", queryId, udfPath, args: [{}] })),
      });
    }
    this.send({ type: "Authenticate", baseVersion: 0, tokenType: "User", value: token });
    await settled;
    this.onTransition = null;
  }
  send(message) {
    this.ws.send(JSON.stringify(message));
  }
  mutation(udfPath, args) {
    const requestId = this.nextRequest++;
    this.send({ type: "Mutation", requestId, udfPath, args: [args] });
    return new Promise((resolve, reject) => this.pending.set(requestId, { resolve, reject }));
  }
  receive(message) {
    if (message.type === "MutationResponse") {
      const waiter = this.pending.get(message.requestId);
      this.pending.delete(message.requestId);
      if (message.success) waiter?.resolve(message.result);
      else waiter?.reject(new Error(String(message.result)));
    } else if (message.type === "Transition") {
      this.onTransition?.(message);
    } else if (message.type === "FatalError" || message.type === "AuthError") {
      console.error(`client ${this.index}: ${message.type} ${message.error}`);
    }
  }
  close() {
    this.ws.close();
  }
}

/// Runs `work` over `items` with at most `width` at a time.
async function inParallel(items, width, work) {
  let next = 0;
  const lanes = Array.from({ length: Math.min(width, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      await work(items[i], i);
    }
  });
  await Promise.all(lanes);
}

// --- set-up: accounts, a ring of friendships (each user befriends i±1 and i±2), presence ---
const started = performance.now();
const users = Array.from({ length: clientCount }, (_, i) => ({ username: `load${i}` }));
await inParallel(users, 8, async (u) => {
  const answer = await post("/api/auth/sign-up/email", {
    email: `${u.username}@example.com`,
    password: "password1",
    username: u.username,
    name: u.username,
  });
  u.session = answer.headers.get("set-auth-token");
  u.token = await identityToken(u.session);
});
const ring = (i, d) => (((i + d) % clientCount) + clientCount) % clientCount;
// Friendships are made over short-lived connections without subscriptions, so the set-up does
// not pay for the load it is about to measure.
await inParallel(users, 8, async (u, i) => {
  const c = new Client(i, u);
  await c.open(u.token, false);
  for (const d of [1, 2, -1, -2]) {
    if (clientCount > 2 * Math.abs(d)) await c.mutation("friends:request", { username: users[ring(i, d)].username });
  }
  c.close();
});
const clients = [];
await inParallel(users, 16, async (u, i) => {
  const c = new Client(i, u);
  await c.open(u.token, true);
  await c.mutation("presence:heartbeat", { device: `dev${i}`, state: "online", lastInputAt: Date.now() });
  clients[i] = c;
});
for (const c of clients) {
  c.friends = [1, 2, -1, -2].filter((d) => clientCount > 2 * Math.abs(d)).map((d) => users[ring(c.index, d)]);
}
console.log(`set-up: ${clientCount} clients signed in with 4 subscriptions each in ${((performance.now() - started) / 1000).toFixed(1)} s`);

const cpu0 = serverCpuMs();
const clientCpu0 = process.cpuUsage();
const t0 = performance.now();

if (idleMode) {
  // One writer, the others idle: the cost of a mutation next to connections it does not concern.
  const writer = clients[0];
  const rtts = [];
  for (let k = 0; k < beats; ++k) {
    const sent = performance.now();
    await writer.mutation("presence:heartbeat", { device: "dev0", state: "online", lastInputAt: Date.now() });
    rtts.push(performance.now() - sent);
  }
  const elapsed = performance.now() - t0;
  const cpu = serverCpuMs() - cpu0;
  console.log(`one writer among ${clientCount - 1} idle connections, ${beats} heartbeats in a row:`);
  console.log(`  per heartbeat: ${ms(elapsed / beats)} wall, round trip p50 ${ms(percentile(rtts, 50))} p99 ${ms(percentile(rtts, 99))}, server CPU ${ms(cpu / beats)}`);
  finish(0);
}

// --- the measured run ---
const bumpSentAt = new Map(); // bump id -> when its mutation was sent
const bumpSeenAt = new Map(); // bump id -> when its recipient's inbox first carried it
const beatLatencies = [];
const unanswered = new Set();
let mutations = 0;
let failures = 0;
let sending = true;
const timers = [];

for (const c of clients) {
  const seen = new Set();
  c.onTransition = (message) => {
    const now = performance.now();
    for (const mod of message.modifications) {
      if (mod.type !== "QueryUpdated" || c.queries.get(mod.queryId) !== "bumps:inbox") continue;
      for (const bump of mod.value) {
        if (!seen.has(bump.id)) {
          seen.add(bump.id);
          bumpSeenAt.set(bump.id, now);
        }
      }
    }
  };
  const bump = () => {
    if (!sending) return;
    const to = c.friends[Math.floor(Math.random() * c.friends.length)];
    const sent = performance.now();
    const job = c
      .mutation("bumps:send", { to: to.id, tier: 1, localHour: 12 })
      .then((result) => {
        bumpSentAt.set(result.id, sent);
        ++mutations;
      })
      .catch(() => ++failures)
      .finally(() => unanswered.delete(job));
    unanswered.add(job);
    timers.push(setTimeout(bump, bumpEvery * (0.5 + Math.random())));
  };
  const beat = () => {
    if (!sending) return;
    const sent = performance.now();
    const job = c
      .mutation("presence:heartbeat", { device: `dev${c.index}`, state: "online", lastInputAt: Date.now() })
      .then(() => {
        beatLatencies.push(performance.now() - sent);
        ++mutations;
      })
      .catch(() => ++failures)
      .finally(() => unanswered.delete(job));
    unanswered.add(job);
    timers.push(setTimeout(beat, beatEvery));
  };
  timers.push(setTimeout(bump, Math.random() * bumpEvery));
  timers.push(setTimeout(beat, Math.random() * beatEvery));
}
await new Promise((resolve) => setTimeout(resolve, runSeconds * 1000));
sending = false;
const sendingEnded = performance.now();
const cpu = serverCpuMs() - cpu0;
const clientCpu = process.cpuUsage(clientCpu0);
const mutationsInRun = mutations;
// Let what was sent finish (bounded), so slow answers count with their real latency.
const drainUntil = performance.now() + 120_000;
while (unanswered.size && performance.now() < drainUntil) await new Promise((r) => setTimeout(r, 50));
await new Promise((r) => setTimeout(r, 500));
for (const t of timers) clearTimeout(t);

const bumpLatencies = [];
let undelivered = 0;
for (const [id, sent] of bumpSentAt) {
  const seen = bumpSeenAt.get(id);
  if (seen === undefined) ++undelivered;
  else bumpLatencies.push(seen - sent);
}
const elapsed = (sendingEnded - t0) / 1000;
console.log(`${clientCount} clients for ${runSeconds} s (a bump every ~${bumpEvery / 1000} s, a heartbeat every ${beatEvery / 1000} s each):`);
console.log(`  mutations/s answered during the run: ${(mutationsInRun / elapsed).toFixed(1)} (offered ${(clientCount * (1000 / bumpEvery + 1000 / beatEvery)).toFixed(1)})`);
console.log(`  bump latency: p50 ${ms(percentile(bumpLatencies, 50))}, p99 ${ms(percentile(bumpLatencies, 99))} (${bumpLatencies.length} bumps, ${undelivered} not seen by the recipient, ${unanswered.size} unanswered, ${failures} failed)`);
console.log(`  heartbeat latency: p50 ${ms(percentile(beatLatencies, 50))}, p99 ${ms(percentile(beatLatencies, 99))}`);
console.log(`  server CPU: ${((100 * cpu) / (elapsed * 1000)).toFixed(0)} % of one core; this client: ${((100 * (clientCpu.user + clientCpu.system)) / 1000 / (elapsed * 1000)).toFixed(0)} % of one core`);
finish(0);
