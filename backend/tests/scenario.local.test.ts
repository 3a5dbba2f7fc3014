// @vitest-environment node
// The shared scenario against the local backend (devserver/), through the public JavaScript
// client as the conformance test drives it.
import { setTimeout as sleep } from "node:timers/promises";
import { ConvexClient } from "convex/browser";
import { anyApi } from "convex/server";
import WebSocket from "ws";
import { afterAll, beforeAll, test } from "vitest";
import { localBackend } from "./localbackend";
import { expectApplicationDecodes } from "./records";
import { runScenario, type Driver } from "./scenario";

// Short enough to wait out, long enough that two calls fit in it on a slow machine.
const holdSeconds = 2;
const backend = localBackend({ holdSeconds });
const clients: ConvexClient[] = [];

beforeAll(backend.start);
afterAll(async () => {
  await Promise.allSettled(clients.map((c) => c.close()));
  await backend.stop();
});

function client() {
  const c = new ConvexClient(backend.base(), {
    webSocketConstructor: WebSocket as unknown as typeof globalThis.WebSocket,
    skipConvexDeploymentUrlCheck: true,
    logger: false,
  });
  clients.push(c);
  return c;
}

test.skipIf(!backend.available)("the shared scenario on the local backend", async () => {
  const users = new Map<string, { client: ConvexClient; id: string }>();
  const anonymous = client();
  const driver: Driver = {
    async signUp(name) {
      const answer = await fetch(`${backend.base()}/api/auth/sign-up/email`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({
          email: `${name}@example.com`,
          password: "password1",
          username: name,
          name: name[0].toUpperCase() + name.slice(1),
        }),
      });
      if (answer.status !== 200) throw new Error(`sign-up ${name}: ${answer.status}`);
      const session = answer.headers.get("set-auth-token")!;
      const c = client();
      c.setAuth(async () => {
        const token = await fetch(`${backend.base()}/api/auth/convex/token`, {
          headers: { authorization: `Bearer ${session}` },
        });
        return ((await token.json()) as { token: string }).token;
      });
      // The first value after authentication is the user's own record.
      const me = await new Promise<{ _id: string }>((done) => {
        const stop = c.onUpdate(anyApi.auth.me, {}, (value) => {
          if (value) {
            stop();
            done(value);
          }
        });
      });
      users.set(name, { client: c, id: me._id });
    },
    idOf: (name) => users.get(name)!.id,
    async call(user, kind, fn, args) {
      const [module, name] = fn.split(":");
      const c = user === null ? anonymous : users.get(user)!.client;
      const ref = anyApi[module][name];
      return kind === "query" ? await c.query(ref, args) : await c.mutation(ref, args);
    },
    async upload(url, bytes) {
      const answer = await fetch(url, {
        method: "POST",
        headers: { "content-type": "image/jpeg" },
        body: bytes,
      });
      return { status: answer.status, body: await answer.json() };
    },
    async passHold() {
      // The local backend's hold is shortened for this run; real time has to pass.
      await sleep(holdSeconds * 1000 + 200);
    },
  };
  expectApplicationDecodes(await runScenario(driver));
});
