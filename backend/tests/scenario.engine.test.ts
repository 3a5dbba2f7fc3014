// @vitest-environment node
import { anyApi } from "convex/server";
import { afterEach, test, vi } from "vitest";
import { asSessionHolder, signUp } from "./accounts";
import { newEngine } from "./engine";
import { expectApplicationDecodes } from "./records";
import { runScenario, type Driver } from "./scenario";
import { rules } from "../convex/rules";

afterEach(() => {
  vi.useRealTimers();
});

test("the shared scenario on the engine's test double", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const t = newEngine();
  const users = new Map<string, { as: ReturnType<typeof t.withIdentity>; id: string }>();
  const driver: Driver = {
    async signUp(name) {
      const as = await asSessionHolder(t, await signUp(t, name));
      const me = (await as.query(anyApi.auth.me, {})) as { _id: string };
      users.set(name, { as, id: me._id });
    },
    idOf: (name) => users.get(name)!.id,
    async call(user, kind, fn, args) {
      const [module, name] = fn.split(":");
      const runner = user === null ? t : users.get(user)!.as;
      const ref = anyApi[module][name];
      return kind === "query" ? await runner.query(ref, args) : await runner.mutation(ref, args);
    },
    async upload(url, bytes) {
      const answer = await t.fetch(new URL(url).pathname, {
        method: "POST",
        headers: { "content-type": "image/jpeg" },
        body: bytes,
      });
      return { status: answer.status, body: await answer.json() };
    },
    async passHold() {
      vi.advanceTimersByTime(rules.holdMs + 1);
      await t.finishInProgressScheduledFunctions();
    },
  };
  expectApplicationDecodes(await runScenario(driver));
});
