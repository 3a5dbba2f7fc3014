// Drives the public convex JavaScript client against the local backend: subscribe, mutate,
// authenticate, unsubscribe. Usage: node conformance.mjs path/to/zelko-devserver
// Exits 0 on success, 1 on a failure, 77 (skipped) when the client is not installed.
import { spawn } from "node:child_process";
import http from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import assert from "node:assert/strict";

const require = createRequire(import.meta.url);
let convex, anyApi, WebSocket;
try {
  convex = await import("convex/browser");
  ({ anyApi } = await import("convex/server"));
  WebSocket = require("ws");
} catch (e) {
  console.log(`SKIP: the convex client is not installed (run scripts/setup): ${e.message}`);
  process.exit(77);
}

const binary = process.argv[2];
const dataDir = mkdtempSync(join(tmpdir(), "zelko-conformance-"));
const server = spawn(binary, ["--port", "0", "--data", dataDir], { stdio: ["ignore", "pipe", "inherit"] });
const clients = [];

function fail(error) {
  console.error("FAIL:", error?.stack ?? error);
  cleanup(1);
}
function cleanup(code) {
  Promise.allSettled(clients.map((c) => c.close())).finally(() => {
    server.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
    process.exit(code);
  });
}
setTimeout(() => fail(new Error("timed out")), 60_000).unref();

const base = await new Promise((resolve, reject) => {
  let out = "";
  server.stdout.on("data", (chunk) => {
    out += chunk;
    const match = out.match(/zelko-devserver listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
    if (match) resolve(match[1]);
  });
  server.on("exit", (code) => reject(new Error(`server exited with ${code}`)));
}).catch(fail);

/// A POST whose body goes out as a streaming client sends it: each write() a chunk of a
/// chunked body, no length declared. Answers the status and the headers.
function streamedPost(path, parts, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(`${base}${path}`, { method: "POST", headers: { "content-type": "application/json", ...headers } }, (response) => {
      response.resume();
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers }));
    });
    request.on("error", reject);
    for (const part of parts) request.write(part);
    request.end();
  });
}

/// Signs up `username`; `streamed`, with the sign-up, a sign-in and a sign-out sent in chunks.
async function account(username, { streamed = false } = {}) {
  const body = JSON.stringify({ email: `${username}@example.com`, password: "password1", username, name: username });
  let session;
  if (streamed) {
    const signUp = await streamedPost("/api/auth/sign-up/email", [body.slice(0, 20), body.slice(20)]);
    assert.equal(signUp.status, 200);
    const ended = await streamedPost("/api/auth/sign-out", ["{", "}"], { authorization: `Bearer ${signUp.headers["set-auth-token"]}` });
    assert.equal(ended.status, 200);
    const signIn = await streamedPost("/api/auth/sign-in/username", [`{"username":"${username}",`, `"password":"password1"}`]);
    assert.equal(signIn.status, 200);
    session = signIn.headers["set-auth-token"];
  } else {
    const signUp = await fetch(`${base}/api/auth/sign-up/email`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body,
    });
    assert.equal(signUp.status, 200);
    session = signUp.headers.get("set-auth-token");
  }
  return async () => {
    const answer = await fetch(`${base}/api/auth/convex/token`, { headers: { authorization: `Bearer ${session}` } });
    return (await answer.json()).token;
  };
}

function client() {
  const c = new convex.ConvexClient(base, { webSocketConstructor: WebSocket, skipConvexDeploymentUrlCheck: true, logger: false });
  clients.push(c);
  return c;
}

/// Resolves with the first value of a subscription that satisfies `test`.
function valueOf(c, query, args, test) {
  return new Promise((resolve, reject) => {
    const unsubscribe = c.onUpdate(query, args, (value) => {
      if (test(value)) {
        unsubscribe();
        resolve(value);
      }
    }, reject);
  });
}

try {
  const aliceToken = await account("alice");
  const bobToken = await account("bob", { streamed: true });
  const alice = client();
  const bob = client();

  // Subscribe without identity: auth:me is null; then authenticate and watch it change.
  assert.equal(await valueOf(alice, anyApi.auth.me, {}, () => true), null);
  const authenticated = new Promise((resolve) => alice.setAuth(aliceToken, (isAuthenticated) => isAuthenticated && resolve()));
  const me = await valueOf(alice, anyApi.auth.me, {}, (v) => v !== null);
  await authenticated;
  assert.equal(me.username, "alice");
  bob.setAuth(bobToken);

  // A live subscription sees another client's mutation.
  const friends = [];
  const unsubscribe = alice.onUpdate(anyApi.friends.list, {}, (list) => friends.push(list));
  const invite = await alice.mutation(anyApi.invites.create, {});
  assert.match(invite.token, /^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
  const redeemed = await bob.mutation(anyApi.invites.redeem, { token: invite.token });
  assert.equal(redeemed.ok, true);
  assert.equal(redeemed.friend.username, "alice");
  const withBob = await valueOf(alice, anyApi.friends.list, {}, (list) => list.length === 1);
  assert.equal(withBob[0].username, "bob");
  assert.equal(withBob[0].state, "away");

  // Numbers come back as JavaScript numbers; a mutation's effect is visible when it returns.
  const hb = await bob.mutation(anyApi.presence.heartbeat, { device: "node", state: "focus", lastInputAt: Date.now() });
  assert.deepEqual(hb, { effective: "focus" });
  const sent = await alice.mutation(anyApi.bumps.send, { to: withBob[0].id, tier: 2, localHour: 9 });
  assert.equal(sent.status, "delivered");
  assert.equal(sent.silent, true);
  const inbox = await valueOf(bob, anyApi.bumps.inbox, {}, (list) => list.length === 1);
  assert.equal(inbox[0].tier, 2);

  // Failures reach the caller as errors.
  await assert.rejects(alice.mutation(anyApi.nope.missing, {}), /Could not find public function/);
  await assert.rejects(alice.mutation(anyApi.bumps.send, { to: 5, tier: 1, localHour: 1 }), /must be a string/);

  // After unsubscribing, changes no longer arrive.
  unsubscribe();
  const seen = friends.length;
  await bob.mutation(anyApi.friends.remove, { userId: me._id });
  await valueOf(alice, anyApi.friends.list, {}, (list) => list.length === 0);
  assert.equal(friends.length, seen);

  console.log("conformance: ok");
  cleanup(0);
} catch (error) {
  fail(error);
}
