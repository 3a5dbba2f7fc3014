// Seeds the local backend for the application benchmark through its own public functions:
// a user "me" and N friends (each signed up, invited by "me" and redeemed), then keeps the
// friends online as the application would (a heartbeat every 15 s), so their presence does not
// lapse during the measurement, and has the first one send bumps on request.
//   node seed.mjs BASE_URL N
// Standard output: "me" session token on the first line (the caller hands it straight to the
// keychain, it is never shown), then one JSON line per event. Standard input takes commands:
// "bump" sends one bump from the first friend to "me" and prints {"sent": <ms since 1970>}.
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

const require = createRequire(new URL("../../devserver/conformance/", import.meta.url));
const convex = require("convex/browser");
const { anyApi } = require("convex/server");
const WebSocket = require("ws");

const [base, countText] = process.argv.slice(2);
const count = Number(countText ?? 12);
const password = "bench-password";

async function signUp(username) {
  const answer = await fetch(`${base}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: `${username}@example.com`, password, username, name: username }),
  });
  if (answer.status !== 200) throw new Error(`sign-up of ${username}: ${answer.status}`);
  const session = answer.headers.get("set-auth-token");
  const client = new convex.ConvexClient(base, {
    webSocketConstructor: WebSocket, skipConvexDeploymentUrlCheck: true, logger: false,
  });
  client.setAuth(async () => {
    const token = await fetch(`${base}/api/auth/convex/token`, { headers: { authorization: `Bearer ${session}` } });
    return (await token.json()).token;
  });
  return { session, client };
}

const me = await signUp("bench.me");
const friends = [];
for (let i = 0; i < count; i++) {
  const friend = await signUp(`friend${String(i).padStart(2, "0")}`);
  const invite = await me.client.mutation(anyApi.invites.create, {});
  const redeemed = await friend.client.mutation(anyApi.invites.redeem, { token: invite.token });
  if (!redeemed.ok) throw new Error(`redeem: ${redeemed.reason}`);
  await friend.client.mutation(anyApi.presence.heartbeat, { device: "bench", state: "online", lastInputAt: Date.now() });
  friends.push(friend);
}
const meId = await new Promise((resolve, reject) => {
  const stop = me.client.onUpdate(anyApi.auth.me, {}, (value) => {
    if (value) { stop(); resolve(value._id); }
  }, reject);
});
await me.client.close();
setInterval(() => {
  for (const f of friends)
    f.client.mutation(anyApi.presence.heartbeat, { device: "bench", state: "online", lastInputAt: Date.now() })
      .catch((error) => console.error(`heartbeat: ${error}`));
}, 15_000);
process.stdout.write(`${me.session}\n`);
console.log(JSON.stringify({ seeded: count }));

const sender = friends[0].client;
createInterface({ input: process.stdin }).on("line", async (line) => {
  if (line.trim() === "bump") {
    const sent = Date.now();
    await sender.mutation(anyApi.bumps.send, { to: meId, tier: 1, localHour: 12 });
    console.log(JSON.stringify({ sent }));
  } else if (line.trim() === "beat") {
    await sender.mutation(anyApi.presence.heartbeat, { device: "bench", state: "online", lastInputAt: Date.now() });
    console.log(JSON.stringify({ beat: true }));
  }
}).on("close", () => process.exit(0));
