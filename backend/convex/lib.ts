// What several modules share: who is calling, friendships, presence and the public view of
// a user. Identity comes only from the engine's authenticated identity, never from an
// argument.
import { ConvexError } from "convex/values";
import type { Doc, Id } from "./_generated/dataModel";
import type { MutationCtx, QueryCtx } from "./_generated/server";
import { rules, type PresenceState } from "./rules";

/** A refusal whose text reaches the caller (plain errors are redacted in production). */
export function refuse(message: string): never {
  throw new ConvexError(message);
}

/** A refusal of the arguments, worded like the engine's own validation failures. */
export function refuseArgument(detail: string): never {
  throw new ConvexError(`ArgumentValidationError: ${detail}`);
}

/** The signed-in caller's record, or null without an identity (or before sign-up ends). */
export async function currentUser(ctx: QueryCtx): Promise<Doc<"users"> | null> {
  const identity = await ctx.auth.getUserIdentity();
  if (!identity) return null;
  return await ctx.db
    .query("users")
    .withIndex("by_authId", (q) => q.eq("authId", identity.subject))
    .unique();
}

/** The signed-in caller's record; refuses "not signed in" without one. */
export async function requireUser(ctx: QueryCtx): Promise<Doc<"users">> {
  const user = await currentUser(ctx);
  if (!user) refuse("not signed in");
  return user;
}

export async function areFriends(ctx: QueryCtx, a: Id<"users">, b: Id<"users">) {
  const row = await ctx.db
    .query("friendships")
    .withIndex("by_user_friend", (q) => q.eq("user", a).eq("friend", b))
    .unique();
  return row !== null;
}

/** Makes two users friends (both ways) and drops any requests between them. */
export async function befriend(ctx: MutationCtx, a: Id<"users">, b: Id<"users">, now: number) {
  for (const [user, friend] of [
    [a, b],
    [b, a],
  ] as const) {
    if (!(await areFriends(ctx, user, friend)))
      await ctx.db.insert("friendships", { user, friend, createdAt: now });
  }
  await dropRequests(ctx, a, b);
}

export async function dropRequests(ctx: MutationCtx, a: Id<"users">, b: Id<"users">) {
  for (const [from, to] of [
    [a, b],
    [b, a],
  ] as const) {
    const requests = await ctx.db
      .query("friendRequests")
      .withIndex("by_from_to", (q) => q.eq("from", from).eq("to", to))
      .collect();
    for (const request of requests) await ctx.db.delete(request._id);
  }
}

/**
 * A user's effective presence at `now`: the device heard from within the presence window
 * with the latest `lastInputAt` decides; "away" when there is none. Computed when read, so
 * queries never write; a scheduled sweep forgets quiet devices so that subscribers see it.
 */
export async function effectiveState(
  ctx: QueryCtx,
  user: Id<"users">,
  now: number,
): Promise<PresenceState> {
  const devices = await ctx.db
    .query("devices")
    .withIndex("by_user_device", (q) => q.eq("user", user))
    .collect();
  let best: Doc<"devices"> | null = null;
  for (const device of devices) {
    if (device.heardAt <= now - rules.presenceWindowMs) continue;
    if (
      best === null ||
      device.lastInputAt > best.lastInputAt ||
      (device.lastInputAt === best.lastInputAt && device.heardAt > best.heardAt)
    )
      best = device;
  }
  return best?.state ?? "away";
}

export async function photoUrl(ctx: QueryCtx, user: Doc<"users">): Promise<string | undefined> {
  if (!user.photoStorageId) return undefined;
  return (await ctx.storage.getUrl(user.photoStorageId)) ?? undefined;
}

/** Another user as the application shows them. */
export function publicUser(user: Doc<"users">) {
  return { id: user._id, username: user.username, displayName: user.displayName };
}

/**
 * A number argument as the local backend takes one: finite. The engine's validator lets
 * Infinity and NaN through `v.number()`; like the local backend's type check, this refusal
 * comes before the caller is looked at.
 */
export function finiteNumber(value: number, key: string): number {
  if (!Number.isFinite(value)) refuseArgument(`\`${key}\` must be a number`);
  return value;
}

/** A whole number within [low, high], or a refusal of the argument. */
export function wholeNumber(value: number, key: string, low: number, high: number): number {
  if (!Number.isInteger(value) || value < low || value > high)
    refuseArgument(`\`${key}\` must be a whole number from ${low} to ${high}`);
  return value;
}
