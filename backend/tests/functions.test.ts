// The functions' rules beyond the shared scenario: refusals without identity, the rules that
// time drives (with fake timers and the engine's scheduler), invitations' refusal order,
// photos, and reads and writes across users.
import { anyApi } from "convex/server";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { newEngine } from "./engine";
import { normalizeInviteCode, rules } from "../convex/rules";

type Engine = ReturnType<typeof newEngine>;
const api = anyApi;
const day = 24 * 3600 * 1000;

/** A user made as sign-up makes one: through the auth component's creation trigger. */
async function person(t: Engine, name: string) {
  const authId = `auth-${name}`;
  await t.mutation(api.auth.onCreate, {
    model: "user",
    doc: { _id: authId, name: name.toUpperCase(), username: name, email: `${name}@example.com` },
  });
  const as = t.withIdentity({ subject: authId });
  const me = (await as.query(api.auth.me, {})) as { _id: string };
  return { as, id: me._id };
}

async function friends(t: Engine, a: Awaited<ReturnType<typeof person>>, b: typeof a) {
  const { token } = await a.as.mutation(api.invites.create, {});
  await b.as.mutation(api.invites.redeem, { token });
}

/**
 * Lets `ms` pass and runs what the scheduler had due by then. The test double moves each
 * function's clock a millisecond past the last commit, so the steps keep clear of edges.
 */
async function pass(t: Engine, ms: number) {
  vi.advanceTimersByTime(ms);
  await t.finishInProgressScheduledFunctions();
}

let t: Engine;
beforeEach(() => {
  vi.useFakeTimers();
  t = newEngine();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("identity", () => {
  const needsUser: [string, string, object][] = [
    ["query", "friends:list", {}],
    ["query", "bumps:inbox", {}],
    ["query", "bumps:sent", {}],
    ["mutation", "bumps:send", { to: "x", tier: 1, localHour: 1 }],
    ["mutation", "bumps:ack", { id: "x" }],
    ["mutation", "invites:create", {}],
    ["mutation", "invites:redeem", { token: "ABCD-EFGH" }],
    ["mutation", "friends:remove", { userId: "x" }],
    ["mutation", "friends:request", { username: "ann" }],
    ["mutation", "presence:heartbeat", { device: "d", state: "online", lastInputAt: 1 }],
    ["mutation", "presence:leave", { device: "d" }],
    ["mutation", "users:photoUploadUrl", {}],
    ["mutation", "users:updateProfile", { displayName: "x" }],
  ];

  test.each(needsUser)("%s %s refuses without a user", async (kind, fn, args) => {
    const [module, name] = fn.split(":");
    const ref = api[module][name];
    // Neither without identity, nor with an identity that belongs to no account.
    for (const runner of [t, t.withIdentity({ subject: "no-such-account" })]) {
      const call = kind === "query" ? runner.query(ref, args) : runner.mutation(ref, args);
      await expect(call).rejects.toMatchObject({ data: "not signed in" });
    }
  });

  test("two accounts racing for one name: the second one's creation fails", async () => {
    await person(t, "ann");
    await expect(
      t.mutation(api.auth.onCreate, {
        model: "user",
        doc: { _id: "auth-other", name: "Other", username: "ann", email: "o@example.com" },
      }),
    ).rejects.toThrow(/USERNAME_IS_ALREADY_TAKEN/);
    expect(await t.run((ctx) => ctx.db.query("users").collect())).toHaveLength(1);
  });

  test("the caller is the identity, whatever the arguments say", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    const cat = await person(t, "cat");
    await friends(t, bob, cat);
    // ann cannot end bob's friendship with cat, nor acknowledge bob's bumps.
    await ann.as.mutation(api.friends.remove, { userId: cat.id });
    expect(await bob.as.query(api.friends.list, {})).toHaveLength(1);
    await cat.as.mutation(api.presence.heartbeat, { device: "c", state: "online", lastInputAt: 1 });
    const { id } = await bob.as.mutation(api.bumps.send, { to: cat.id, tier: 1, localHour: 1 });
    await expect(ann.as.mutation(api.bumps.ack, { id })).rejects.toMatchObject({
      data: "only the recipient can acknowledge a bump",
    });
    expect(await ann.as.query(api.bumps.inbox, {})).toEqual([]);
    expect(await cat.as.query(api.bumps.inbox, {})).toHaveLength(1);
  });
});

describe("presence", () => {
  test("the latest input decides among devices heard within 45 seconds", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    const state = async () => ((await ann.as.query(api.friends.list, {})) as any[])[0].state;
    const beat = (device: string, s: string, lastInputAt: number) =>
      bob.as.mutation(api.presence.heartbeat, { device, state: s, lastInputAt });

    expect(await state()).toBe("away");
    expect(await beat("laptop", "online", 100)).toEqual({ effective: "online" });
    expect(await beat("desk", "focus", 200)).toEqual({ effective: "focus" });
    expect(await beat("laptop", "online", 300)).toEqual({ effective: "online" });
    // Heard last is not enough: the desk's input is older than the laptop's.
    expect(await beat("desk", "focus", 250)).toEqual({ effective: "online" });
    expect(await state()).toBe("online");

    // Soon after 45 seconds without a beat the desk is forgotten; the laptop, heard 30
    // seconds later, still counts until its own 45 seconds are up.
    const devices = () => t.run((ctx) => ctx.db.query("devices").collect());
    await pass(t, 30_000);
    await beat("laptop", "online", 400);
    await pass(t, 14_000);
    expect(await devices()).toHaveLength(2);
    await pass(t, 3_000);
    expect(await devices()).toMatchObject([{ device: "laptop" }]);
    expect(await state()).toBe("online");
    await pass(t, 27_000);
    expect(await state()).toBe("online");
    await pass(t, 3_000);
    expect(await state()).toBe("away");
    expect(await devices()).toEqual([]);
  });

  test("a quiet device stops counting when read, before the sweep forgets it", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "call", lastInputAt: 1 });
    vi.advanceTimersByTime(rules.presenceWindowMs + rules.sweepMarginMs / 2); // no sweep yet
    expect(((await ann.as.query(api.friends.list, {})) as any[])[0].state).toBe("away");
  });

  test("leaving forgets only the caller's own device", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "online", lastInputAt: 1 });
    await ann.as.mutation(api.presence.leave, { device: "d" });
    expect(((await ann.as.query(api.friends.list, {})) as any[])[0].state).toBe("online");
    await bob.as.mutation(api.presence.leave, { device: "d" });
    expect(((await ann.as.query(api.friends.list, {})) as any[])[0].state).toBe("away");
  });
});

describe("held bumps", () => {
  test("expire at the end of the hold, written by the scheduler", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    const { id, status } = await ann.as.mutation(api.bumps.send, {
      to: bob.id,
      tier: 1,
      localHour: 1,
    });
    expect(status).toBe("held");
    await pass(t, rules.holdMs - 1_000);
    expect((await t.run((ctx) => ctx.db.get(id))) as any).toMatchObject({ status: "held" });
    await pass(t, 2_000 + rules.sweepMarginMs);
    expect((await t.run((ctx) => ctx.db.get(id))) as any).toMatchObject({ status: "expired" });
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "online", lastInputAt: 1 });
    expect(await bob.as.query(api.bumps.inbox, {})).toEqual([]);
  });

  test("count as expired when read after the hold, even before the scheduler ran", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    const { id } = await ann.as.mutation(api.bumps.send, { to: bob.id, tier: 1, localHour: 1 });
    vi.advanceTimersByTime(rules.holdMs + rules.sweepMarginMs / 2); // no sweep yet
    expect(await ann.as.query(api.bumps.sent, {})).toMatchObject([{ id, status: "expired" }]);
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "online", lastInputAt: 1 });
    expect(await bob.as.query(api.bumps.inbox, {})).toEqual([]);
  });

  test("coming online in focus delivers nothing; online delivers all still held", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    await ann.as.mutation(api.bumps.send, { to: bob.id, tier: 1, localHour: 1 });
    await ann.as.mutation(api.bumps.send, { to: bob.id, tier: 3, localHour: 1 });
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "focus", lastInputAt: 1 });
    expect(await bob.as.query(api.bumps.inbox, {})).toEqual([]);
    await bob.as.mutation(api.presence.heartbeat, { device: "d", state: "online", lastInputAt: 2 });
    expect(await bob.as.query(api.bumps.inbox, {})).toMatchObject([
      { tier: 1, silent: false },
      { tier: 3, silent: false },
    ]);
    expect(await ann.as.query(api.bumps.sent, {})).toMatchObject([
      { status: "delivered" },
      { status: "delivered" },
    ]);
  });

  test("sent lists the last 24 hours only", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    await ann.as.mutation(api.bumps.send, { to: bob.id, tier: 1, localHour: 1 });
    await pass(t, day - 1_000);
    expect(await ann.as.query(api.bumps.sent, {})).toHaveLength(1);
    await pass(t, 2_000);
    expect(await ann.as.query(api.bumps.sent, {})).toEqual([]);
  });
});

describe("invitations", () => {
  test("codes are valid for seven days", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    const cat = await person(t, "cat");
    const first = await ann.as.mutation(api.invites.create, {});
    const second = await ann.as.mutation(api.invites.create, {});
    expect(first.token).not.toBe(second.token);
    expect(Math.abs(first.expiresAt - (Date.now() + 7 * day))).toBeLessThan(1_000);
    vi.advanceTimersByTime(7 * day - 1_000);
    expect(await bob.as.mutation(api.invites.redeem, { token: first.token })).toMatchObject({
      ok: true,
    });
    vi.advanceTimersByTime(2_000);
    expect(await cat.as.mutation(api.invites.redeem, { token: second.token })).toEqual({
      ok: false,
      reason: "expired",
    });
  });

  test("refusals come in the order not_found, self, revoked, used, expired", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    const cat = await person(t, "cat");
    const { token } = await ann.as.mutation(api.invites.create, {});
    await bob.as.mutation(api.invites.redeem, { token });
    const setInvite = (fields: object) =>
      t.run(async (ctx) => {
        const invite = (await ctx.db.query("invites").first())!;
        await ctx.db.patch(invite._id, fields);
      });
    const reason = async (who: typeof ann) =>
      ((await who.as.mutation(api.invites.redeem, { token })) as { reason?: string }).reason;

    await setInvite({ expiresAt: Date.now() - 1 });
    expect(await reason(cat)).toBe("used");
    await setInvite({ revoked: true });
    expect(await reason(cat)).toBe("revoked");
    expect(await reason(ann)).toBe("self");
    expect(await reason(cat)).toBe("revoked");
  });

  test("a code's written form: 8 symbols of the 32, no look-alikes", async () => {
    const ann = await person(t, "ann");
    for (let i = 0; i < 20; i++) {
      const { token } = await ann.as.mutation(api.invites.create, {});
      expect(token).toMatch(/^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
    }
  });
});

describe("photos", () => {
  async function upload(url: string, bytes: Uint8Array<ArrayBuffer>, type = "image/jpeg") {
    return await t.fetch(new URL(url).pathname, {
      method: "POST",
      headers: { "content-type": type },
      body: bytes,
    });
  }

  test("an upload address takes one photo of at most 5 MB", async () => {
    const ann = await person(t, "ann");
    const url = (await ann.as.mutation(api.users.photoUploadUrl, {})) as string;
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:3211\/api\/storage\/upload\/[0-9a-f]{64}$/);

    expect((await upload(url, new Uint8Array(rules.maxPhotoBytes + 1))).status).toBe(413);
    expect((await upload(url, new Uint8Array(0))).status).toBe(400);
    const ok = await upload(url, new Uint8Array(rules.maxPhotoBytes));
    expect(ok.status).toBe(200);
    const { storageId } = (await ok.json()) as { storageId: string };
    expect((await upload(url, new Uint8Array(10))).status).toBe(404);
    expect((await upload(`${url}0`, new Uint8Array(10))).status).toBe(404);

    // Only the token's hash is kept.
    const token = url.split("/").pop()!;
    const stored = await t.run((ctx) => ctx.db.query("uploads").collect());
    expect(JSON.stringify(stored)).not.toContain(token);

    await ann.as.mutation(api.users.updateProfile, { photoStorageId: storageId });
    const me = (await ann.as.query(api.auth.me, {})) as { photoUrl?: string };
    expect(me.photoUrl).toEqual(expect.any(String));
  });

  test("only one's own upload becomes one's photo, and friends see it", async () => {
    const ann = await person(t, "ann");
    const bob = await person(t, "bob");
    await friends(t, ann, bob);
    const url = (await ann.as.mutation(api.users.photoUploadUrl, {})) as string;
    const { storageId } = (await (await upload(url, new Uint8Array([1, 2, 3]))).json()) as {
      storageId: string;
    };
    await expect(
      bob.as.mutation(api.users.updateProfile, { photoStorageId: storageId }),
    ).rejects.toMatchObject({ data: "no such uploaded photo" });
    await ann.as.mutation(api.users.updateProfile, { photoStorageId: storageId });
    const [friend] = (await bob.as.query(api.friends.list, {})) as { photoUrl?: string }[];
    expect(friend.photoUrl).toEqual(expect.any(String));
    const [other] = (await ann.as.query(api.friends.list, {})) as { photoUrl?: string }[];
    expect(other).not.toHaveProperty("photoUrl");
  });
});

describe("invitation codes as people type them", () => {
  // The application's own normalisation (and the local backend's, which uses it).
  test.each([
    ["abcd-efgh", "ABCD-EFGH"],
    ["ABCDEFGH", "ABCD-EFGH"],
    [" ab cd ef gh ", "ABCD-EFGH"],
    ["abcd–efgh", "ABCD-EFGH"],
    ["abcdefß", "ABCD-EFSS"],
    ["ABCD-EFG", null],
    ["ABCD-EFGHJ", null],
    ["ABCD-EF0H", null],
    ["ABCD-EFIH", null],
    ["ABCD-EFOH", null],
    ["abcd-ef1h", null],
    ["ÄBCD-EFGH", null],
    ["", null],
  ])("%j gives %j", (typed, code) => {
    expect(normalizeInviteCode(typed)).toBe(code);
  });
});
