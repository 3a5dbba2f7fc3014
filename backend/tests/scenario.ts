// One scenario, run against both backends: the functions here on the engine's test double
// (scenario.engine.test.ts) and the local backend through the public JavaScript client
// (scenario.local.test.ts). A rule that changes on one side only fails one of the two.
import { expect } from "vitest";

/** What a backend must offer the scenario. */
export interface Driver {
  /** Signs up through the account service: username `name`, display name capitalised. */
  signUp(name: string): Promise<void>;
  /** The id `auth:me` gives the user. */
  idOf(name: string): string;
  /** Runs a query (first value) or a mutation as `user` (null: without identity). */
  call(user: string | null, kind: "query" | "mutation", fn: string, args: object): Promise<unknown>;
  /** Lets the hold of held bumps pass. */
  passHold(): Promise<void>;
  /** Posts a photo's bytes to an upload address; answers the HTTP status and JSON body. */
  upload(url: string, bytes: Uint8Array<ArrayBuffer>): Promise<{ status: number; body: unknown }>;
}

type Saved = Record<string, any>;
type Later = (saved: Saved, id: (name: string) => string) => unknown;
/** A value, or a function of what earlier rows saved and of the users' ids. */
type Lazy = Later | object | string | number | boolean | null;

export interface Row {
  title: string;
  as?: string | null;
  query?: string;
  mutation?: string;
  args?: Lazy;
  /** The result matches this (vitest's toMatchObject; arrays must match in length). */
  result?: Lazy;
  /** The call fails with a text matching this. */
  error?: RegExp;
  save?: string;
  signUp?: string[];
  passHold?: true;
  /** Posts a small JPEG to the upload address saved under this name. */
  upload?: string;
}

const code = /^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/;
const argumentError = /ArgumentValidationError|Validator error/;
const day = 24 * 3600 * 1000;
const smallJpeg =
  "/9j/4AAQSkZJRgABAQEAZABkAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERX" +
  "RTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/wAALCAAIAAgBAREA/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcI" +
  "CQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcY" +
  "GRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKj" +
  "pKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/ACv/" +
  "2Q==";
const friend =
  (name: string, state: string, hasUnackedBump = false) =>
  (_: Saved, id: (n: string) => string) => ({
    id: id(name),
    username: name,
    displayName: name[0].toUpperCase() + name.slice(1),
    state,
    hasUnackedBump,
  });

// One row a line, so the table reads as a table.
// prettier-ignore
export const scenario: Row[] = [
  { title: "three people sign up", signUp: ["ann", "bob", "cat"] },
  { title: "without identity me is null", as: null, query: "auth:me", result: null },
  { title: "without identity lists refuse", as: null, query: "friends:list", error: /not signed in/ },
  { title: "without identity mutations refuse", as: null, mutation: "invites:create", error: /not signed in/ },
  { title: "a taken name, any case", as: null, query: "users:isUsernameAvailable", args: { username: "ANN" }, result: { available: false, reason: "taken" } },
  { title: "an invalid name", as: null, query: "users:isUsernameAvailable", args: { username: "a!" }, result: { available: false, reason: "invalid" } },
  { title: "a free name", as: null, query: "users:isUsernameAvailable", args: { username: "dan_9" }, result: { available: true } },
  { title: "me", as: "ann", query: "auth:me", result: (_, id) => ({ _id: id("ann"), username: "ann", displayName: "Ann" }) },
  { title: "no friends yet", as: "ann", query: "friends:list", result: [] },

  // Invitations.
  { title: "ann invites", as: "ann", mutation: "invites:create", save: "invite",
    result: () => ({ token: expect.stringMatching(code), expiresAt: expect.closeTo(Date.now() + 7 * day, -5) }) },
  { title: "her own code", as: "ann", mutation: "invites:redeem", args: (s) => ({ token: s.invite.token }), result: { ok: false, reason: "self" } },
  { title: "an unknown code", as: "bob", mutation: "invites:redeem", args: { token: "ABCD-EFGH" }, result: { ok: false, reason: "not_found" } },
  { title: "no code at all", as: "bob", mutation: "invites:redeem", args: { token: "hello" }, result: { ok: false, reason: "not_found" } },
  { title: "bob redeems it typed loosely", as: "bob", mutation: "invites:redeem",
    args: (s) => ({ token: ` ${s.invite.token.toLowerCase().replace("-", " ")} ` }),
    result: (_, id) => ({ ok: true, alreadyFriends: false, friend: { id: id("ann"), username: "ann", displayName: "Ann" } }) },
  { title: "a used code", as: "cat", mutation: "invites:redeem", args: (s) => ({ token: s.invite.token }), result: { ok: false, reason: "used" } },
  { title: "ann sees bob", as: "ann", query: "friends:list", result: [friend("bob", "away")] },
  { title: "bob sees ann", as: "bob", query: "friends:list", result: [friend("ann", "away")] },
  { title: "a second invitation", as: "ann", mutation: "invites:create", save: "second" },
  { title: "friends already keep the code unused", as: "bob", mutation: "invites:redeem", args: (s) => ({ token: s.second.token }),
    result: (_, id) => ({ ok: true, alreadyFriends: true, friend: { id: id("ann") } }) },
  { title: "so cat can still use it", as: "cat", mutation: "invites:redeem", args: (s) => ({ token: s.second.token }), result: { ok: true, alreadyFriends: false } },
  { title: "oldest friendship first", as: "ann", query: "friends:list", result: [friend("bob", "away"), friend("cat", "away")] },

  // Bumps: delivered, acknowledged, silent.
  { title: "only to a friend", as: "cat", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 1, localHour: 9 }), error: /you can only bump a friend/ },
  { title: "not to oneself", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("ann"), tier: 1, localHour: 9 }), error: /you can only bump a friend/ },
  { title: "tier is 1 to 3", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 4, localHour: 9 }), error: argumentError },
  { title: "tier is whole", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 1.5, localHour: 9 }), error: argumentError },
  { title: "localHour is 0 to 23", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 1, localHour: 24 }), error: argumentError },
  { title: "tier is a number", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: "2", localHour: 9 }), error: argumentError },
  { title: "bob comes online", as: "bob", mutation: "presence:heartbeat", args: () => ({ device: "laptop", state: "online", lastInputAt: Date.now() }), result: { effective: "online" } },
  { title: "ann sees bob online", as: "ann", query: "friends:list", result: [friend("bob", "online"), friend("cat", "away")] },
  { title: "a bump to an online friend is delivered", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 2, localHour: 9 }), save: "bump",
    result: { status: "delivered", id: expect.any(String), silent: false } },
  { title: "it is in bob's inbox", as: "bob", query: "bumps:inbox", result: (s, id) => [{ id: s.bump.id, from: id("ann"), tier: 2, silent: false, deliveredAt: expect.any(Number) }] },
  { title: "bob's friends list marks it", as: "bob", query: "friends:list", result: [friend("ann", "away", true)] },
  { title: "ann sent it", as: "ann", query: "bumps:sent", result: (s, id) => [{ id: s.bump.id, to: id("bob"), status: "delivered", tier: 2, createdAt: expect.any(Number) }] },
  { title: "only the recipient acknowledges", as: "ann", mutation: "bumps:ack", args: (s) => ({ id: s.bump.id }), error: /only the recipient can acknowledge a bump/ },
  { title: "an unknown bump", as: "bob", mutation: "bumps:ack", args: { id: "nope" }, error: /no such bump/ },
  { title: "bob acknowledges", as: "bob", mutation: "bumps:ack", args: (s) => ({ id: s.bump.id }), result: null },
  { title: "twice is fine", as: "bob", mutation: "bumps:ack", args: (s) => ({ id: s.bump.id }), result: null },
  { title: "the inbox is empty", as: "bob", query: "bumps:inbox", result: [] },
  { title: "the mark is gone", as: "bob", query: "friends:list", result: [friend("ann", "away", false)] },
  { title: "bob focuses on a second device", as: "bob", mutation: "presence:heartbeat", args: () => ({ device: "desk", state: "focus", lastInputAt: Date.now() + 1 }), result: { effective: "focus" } },
  { title: "a bump in focus is silent", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 3, localHour: 23 }), result: { status: "delivered", silent: true } },
  { title: "and arrives silent", as: "bob", query: "bumps:inbox", result: [{ tier: 3, silent: true }] },

  // Held, expired, held and delivered.
  { title: "a bump to an away friend is held", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("cat"), tier: 1, localHour: 8 }), save: "held",
    result: { status: "held", silent: false } },
  { title: "nothing reaches cat yet", as: "cat", query: "bumps:inbox", result: [] },
  { title: "the hold passes", passHold: true },
  { title: "the held bump expired", as: "ann", query: "bumps:sent", result: (s) => expect.arrayContaining([expect.objectContaining({ id: s.held.id, status: "expired" })]) },
  { title: "cat comes online", as: "cat", mutation: "presence:heartbeat", args: () => ({ device: "phone", state: "online", lastInputAt: Date.now() }), result: { effective: "online" } },
  { title: "an expired bump is never delivered", as: "cat", query: "bumps:inbox", result: [] },
  { title: "cat leaves", as: "cat", mutation: "presence:leave", args: { device: "phone" }, result: null },
  { title: "held again", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("cat"), tier: 2, localHour: 8 }), save: "held2", result: { status: "held" } },
  { title: "cat back within the hold", as: "cat", mutation: "presence:heartbeat", args: () => ({ device: "phone", state: "online", lastInputAt: Date.now() }), result: { effective: "online" } },
  { title: "the held bump arrives, announced", as: "cat", query: "bumps:inbox", result: (s, id) => [{ id: s.held2.id, from: id("ann"), tier: 2, silent: false }] },
  { title: "and shows delivered", as: "ann", query: "bumps:sent", result: (s) => expect.arrayContaining([expect.objectContaining({ id: s.held2.id, status: "delivered" })]) },

  // Presence arguments.
  { title: "a state outside the four", as: "cat", mutation: "presence:heartbeat", args: { device: "phone", state: "busy", lastInputAt: 1 }, error: argumentError },
  { title: "an empty device id", as: "cat", mutation: "presence:heartbeat", args: { device: "", state: "online", lastInputAt: 1 }, error: argumentError },
  { title: "a device id over 200", as: "cat", mutation: "presence:heartbeat", args: { device: "d".repeat(201), state: "online", lastInputAt: 1 }, error: argumentError },
  ...[Infinity, -Infinity, NaN].map((lastInputAt): Row => (
    { title: `a last input at ${lastInputAt}`, as: "cat", mutation: "presence:heartbeat", args: { device: "phone", state: "online", lastInputAt }, error: /ArgumentValidationError: `lastInputAt` must be a number/ })),
  ...[Infinity, NaN].map((tier): Row => (
    { title: `tier ${tier}`, as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("cat"), tier, localHour: 9 }), error: /ArgumentValidationError: `tier` must be a number/ })),
  { title: "a missing argument", as: "cat", mutation: "presence:heartbeat", args: { device: "phone", state: "online" }, error: argumentError },
  { title: "an extra argument", as: "cat", mutation: "presence:leave", args: { device: "phone", user: "x" }, error: argumentError },

  // Requests by name.
  { title: "a request to a friend", as: "ann", mutation: "friends:request", args: { username: "BOB" }, result: { ok: false, reason: "already_friends" } },
  { title: "a request to oneself", as: "ann", mutation: "friends:request", args: { username: "ann" }, result: { ok: false, reason: "self" } },
  { title: "a request to nobody", as: "ann", mutation: "friends:request", args: { username: "nobody" }, result: { ok: false, reason: "not_found" } },
  { title: "bob asks cat", as: "bob", mutation: "friends:request", args: { username: "Cat" }, result: { ok: true } },
  { title: "asking is not yet friendship", as: "cat", query: "friends:list", result: [{ username: "ann" }] },
  { title: "cat asks bob back", as: "cat", mutation: "friends:request", args: { username: "bob" }, result: { ok: true } },
  { title: "now they are friends", as: "bob", query: "friends:list", result: [{ username: "ann" }, { username: "cat" }] },

  // Removal.
  { title: "bob removes ann", as: "bob", mutation: "friends:remove", args: (_, id) => ({ userId: id("ann") }), result: null },
  { title: "gone for bob", as: "bob", query: "friends:list", result: [{ username: "cat" }] },
  { title: "gone for ann", as: "ann", query: "friends:list", result: [{ username: "cat" }] },
  { title: "no bumps after removal", as: "ann", mutation: "bumps:send", args: (_, id) => ({ to: id("bob"), tier: 1, localHour: 9 }), error: /you can only bump a friend/ },
  { title: "removing a non-friend is fine", as: "ann", mutation: "friends:remove", args: (_, id) => ({ userId: id("bob") }), result: null },

  // Profile.
  { title: "a new display name", as: "ann", mutation: "users:updateProfile", args: { displayName: "Ann B" }, result: null },
  { title: "shows", as: "ann", query: "auth:me", result: { username: "ann", displayName: "Ann B" } },
  { title: "exactly one change", as: "ann", mutation: "users:updateProfile", args: { displayName: "x", photoStorageId: "y" }, error: argumentError },
  { title: "not none", as: "ann", mutation: "users:updateProfile", args: {}, error: argumentError },
  { title: "names up to 64", as: "ann", mutation: "users:updateProfile", args: { displayName: "n".repeat(65) }, error: argumentError },
  { title: "only one's own photo", as: "ann", mutation: "users:updateProfile", args: { photoStorageId: "someone-elses" }, error: /no such uploaded photo/ },
  { title: "an upload address", as: "ann", mutation: "users:photoUploadUrl", save: "uploadUrl", result: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/api\/storage\/upload\/\S+$/) },
  { title: "a photo goes up", upload: "uploadUrl", save: "photo" },
  { title: "the address is used up", upload: "uploadUrl", result: { status: 404 } },
  { title: "someone else cannot take it", as: "cat", mutation: "users:updateProfile", args: (s) => ({ photoStorageId: s.photo.storageId }), error: /no such uploaded photo/ },
  { title: "ann takes her photo", as: "ann", mutation: "users:updateProfile", args: (s) => ({ photoStorageId: s.photo.storageId }), result: null },
  { title: "she sees it", as: "ann", query: "auth:me", result: { username: "ann", photoUrl: expect.stringMatching(/^http/) } },
  { title: "and so do her friends", as: "cat", query: "friends:list", result: [{ username: "ann", photoUrl: expect.stringMatching(/^http/) }, { username: "bob" }] },
];

/** A function's answer, as the application would decode it. */
export interface Answer {
  function: string;
  result: unknown;
}

/** Runs the scenario row by row (a failure names its row); answers every result seen. */
export async function runScenario(driver: Driver): Promise<Answer[]> {
  const saved: Saved = {};
  const answers: Answer[] = [];
  const id = (name: string) => driver.idOf(name);
  // Lazy values (functions of what was saved) may stand anywhere, also inside lists.
  const resolve = (value: unknown): any => {
    if (typeof value === "function") return resolve(value(saved, id));
    if (Array.isArray(value)) return value.map(resolve);
    return value;
  };
  for (const row of scenario) {
    const where = `scenario row "${row.title}"`;
    if (row.signUp) {
      for (const name of row.signUp) await driver.signUp(name);
      continue;
    }
    if (row.passHold) {
      await driver.passHold();
      continue;
    }
    if (row.upload) {
      // A whole JPEG (8 × 8, grey): the local backend stores only what is a whole image.
      const jpeg = new Uint8Array(Buffer.from(smallJpeg, "base64"));
      const answer = await driver.upload(saved[row.upload], jpeg);
      if ("result" in row) expect(answer, where).toMatchObject(resolve(row.result));
      else
        expect(answer, where).toMatchObject({
          status: 200,
          body: { storageId: expect.any(String) },
        });
      if (row.save) saved[row.save] = answer.body;
      continue;
    }
    const kind = row.query ? "query" : "mutation";
    const fn = (row.query ?? row.mutation)!;
    const args = resolve(row.args) ?? {};
    let result: unknown;
    try {
      result = await driver.call(row.as ?? null, kind, fn, args);
    } catch (error) {
      if (!row.error) throw new Error(`${where}: ${errorText(error)}`);
      expect(errorText(error), where).toMatch(row.error);
      continue;
    }
    if (row.error) throw new Error(`${where}: succeeded with ${JSON.stringify(result)}`);
    answers.push({ function: fn, result });
    if ("result" in row) {
      const wanted = resolve(row.result);
      const plain = wanted === null || typeof wanted !== "object" || "asymmetricMatch" in wanted;
      if (plain) expect(result, where).toEqual(wanted);
      else expect(result, where).toMatchObject(wanted as object);
    }
    if (row.save) saved[row.save] = result;
  }
  return answers;
}

/** The text of a failure: a refusal's data, else the message. */
export function errorText(error: unknown): string {
  const data = (error as { data?: unknown })?.data;
  if (typeof data === "string") return data;
  return error instanceof Error ? error.message : String(error);
}
