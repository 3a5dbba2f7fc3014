import { v } from "convex/values";
import type { Id } from "./_generated/dataModel";
import { mutation, query } from "./_generated/server";
import { areFriends, befriend, dropRequests, effectiveState, photoUrl, requireUser } from "./lib";

/** The caller's friends, oldest friendship first, with their effective presence. */
export const list = query({
  args: {},
  handler: async (ctx) => {
    const me = await requireUser(ctx);
    const now = Date.now();
    const rows = await ctx.db
      .query("friendships")
      .withIndex("by_user_friend", (q) => q.eq("user", me._id))
      .collect();
    const friends = [];
    for (const row of rows) {
      const friend = await ctx.db.get(row.friend);
      if (!friend) continue;
      const unacked = await ctx.db
        .query("bumps")
        .withIndex("by_from_to_status_acked", (q) =>
          q.eq("from", friend._id).eq("to", me._id).eq("status", "delivered").eq("acked", false),
        )
        .first();
      const url = await photoUrl(ctx, friend);
      friends.push({
        createdAt: row.createdAt,
        record: {
          id: friend._id,
          username: friend.username,
          displayName: friend.displayName,
          ...(url ? { photoUrl: url } : {}),
          state: await effectiveState(ctx, friend._id, now),
          hasUnackedBump: unacked !== null,
        },
      });
    }
    const byName = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
    friends.sort(
      (a, b) => a.createdAt - b.createdAt || byName(a.record.username, b.record.username),
    );
    return friends.map((f) => f.record);
  },
});

/**
 * Asks to be friends with a user by name (any case). The two become friends as soon as both
 * have asked.
 */
export const request = mutation({
  args: { username: v.string() },
  handler: async (ctx, args) => {
    const me = await requireUser(ctx);
    const other = await ctx.db
      .query("users")
      .withIndex("by_username", (q) => q.eq("username", args.username.toLowerCase()))
      .first();
    if (!other) return { ok: false, reason: "not_found" };
    if (other._id === me._id) return { ok: false, reason: "self" };
    if (await areFriends(ctx, me._id, other._id)) return { ok: false, reason: "already_friends" };
    const asked = await ctx.db
      .query("friendRequests")
      .withIndex("by_from_to", (q) => q.eq("from", other._id).eq("to", me._id))
      .first();
    const now = Date.now();
    if (asked) {
      await befriend(ctx, me._id, other._id, now);
    } else {
      const mine = await ctx.db
        .query("friendRequests")
        .withIndex("by_from_to", (q) => q.eq("from", me._id).eq("to", other._id))
        .first();
      if (!mine)
        await ctx.db.insert("friendRequests", { from: me._id, to: other._id, createdAt: now });
    }
    return { ok: true };
  },
});

/** Ends a friendship on both sides, and any requests between the two. */
export const remove = mutation({
  args: { userId: v.string() },
  handler: async (ctx, args) => {
    const me = await requireUser(ctx);
    const other = ctx.db.normalizeId("users", args.userId);
    if (!other) return null;
    for (const [user, friend] of [
      [me._id, other],
      [other, me._id],
    ] as [Id<"users">, Id<"users">][]) {
      const rows = await ctx.db
        .query("friendships")
        .withIndex("by_user_friend", (q) => q.eq("user", user).eq("friend", friend))
        .collect();
      for (const row of rows) await ctx.db.delete(row._id);
    }
    await dropRequests(ctx, me._id, other);
    return null;
  },
});
