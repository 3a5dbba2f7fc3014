// @vitest-environment node
// The shared scenario against the local backend (devserver/), through the public JavaScript
// client as the conformance test drives it. The executable comes from ZELKO_DEVSERVER, or
// from the default build folder; without one the test is skipped and says why.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { ConvexClient } from "convex/browser";
import { anyApi } from "convex/server";
import WebSocket from "ws";
import { afterAll, beforeAll, test } from "vitest";
import { runScenario, type Driver } from "./scenario";

const binary =
  process.env.ZELKO_DEVSERVER ?? resolve(__dirname, "../../build/devserver/zelko-devserver");
const available = existsSync(binary);
if (!available) console.log(`SKIP: no local backend at ${binary} (build zelko-devserver)`);

// Short enough to wait out, long enough that two calls fit in it on a slow machine.
const holdSeconds = 2;

let server: ChildProcess | undefined;
let dataDir = "";
let base = "";
const clients: ConvexClient[] = [];

beforeAll(async () => {
  if (!available) return;
  dataDir = mkdtempSync(join(tmpdir(), "zelko-scenario-"));
  server = spawn(binary, ["--port", "0", "--data", dataDir, "--hold-seconds", String(holdSeconds)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  base = await new Promise<string>((done, fail) => {
    let out = "";
    server!.stdout!.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/zelko-devserver listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
      if (match) done(match[1]);
    });
    server!.on("exit", (code) => fail(new Error(`the local backend exited with ${code}`)));
  });
});

afterAll(async () => {
  await Promise.allSettled(clients.map((c) => c.close()));
  server?.kill("SIGTERM");
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

function client() {
  const c = new ConvexClient(base, {
    webSocketConstructor: WebSocket as unknown as typeof globalThis.WebSocket,
    skipConvexDeploymentUrlCheck: true,
    logger: false,
  });
  clients.push(c);
  return c;
}

test.skipIf(!available)("the shared scenario on the local backend", async () => {
  const users = new Map<string, { client: ConvexClient; id: string }>();
  const anonymous = client();
  const driver: Driver = {
    async signUp(name) {
      const answer = await fetch(`${base}/api/auth/sign-up/email`, {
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
        const token = await fetch(`${base}/api/auth/convex/token`, {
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
    async passHold() {
      // The local backend's hold is shortened for this run; real time has to pass.
      await sleep(holdSeconds * 1000 + 200);
    },
  };
  await runScenario(driver);
});
