import { v } from "convex/values";
import { internal } from "./_generated/api";
import type { Doc } from "./_generated/dataModel";
import { internalMutation, mutation, query } from "./_generated/server";
import { areFriends, effectiveState, finiteNumber, refuse, requireUser, wholeNumber } from "./lib";
import { rules } from "./rules";

/** A held bump counts as expired from the end of its hold, even before the sweep ran. */
function statusAt(bump: Doc<"bumps">, now: number) {
  return bump.status === "held" && bump.createdAt <= now - rules.holdMs ? "expired" : bump.status;
}

/** Bumps delivered to the caller and not yet acknowledged, in delivery order. */
export const inbox = query({
  args: {},
  handler: async (ctx) => {
    const me = await requireUser(ctx);
    const bumps = await ctx.db
      .query("bumps")
      .withIndex("by_to_status_acked", (q) =>
        q.eq("to", me._id).eq("status", "delivered").eq("acked", false),
      )
      .collect();
    return bumps.map((b) => ({
      id: b._id,
      from: b.from,
      tier: b.tier,
      silent: b.silent,
      deliveredAt: b.deliveredAt ?? b.createdAt,
    }));
  },
});

/** The caller's bumps of the last 24 hours, oldest first. */
export const sent = query({
  args: {},
  handler: async (ctx) => {
    const me = await requireUser(ctx);
    const now = Date.now();
    const bumps = await ctx.db
      .query("bumps")
      .withIndex("by_from_createdAt", (q) =>
        q.eq("from", me._id).gt("createdAt", now - rules.sentWindowMs),
      )
      .collect();
    return bumps.map((b) => ({
      id: b._id,
      to: b.to,
      status: statusAt(b, now),
      tier: b.tier,
      createdAt: b.createdAt,
    }));
  },
});

/**
 * Bumps a friend: delivered when they are online, delivered silently in focus or a call,
 * held while they are away (delivered if they come online within the hold, else expired).
 */
export const send = mutation({
  args: { to: v.string(), tier: v.number(), localHour: v.number() },
  handler: async (ctx, args) => {
    finiteNumber(args.tier, "tier");
    finiteNumber(args.localHour, "localHour");
    const me = await requireUser(ctx);
    const tier = wholeNumber(args.tier, "tier", 1, 3);
    const localHour = wholeNumber(args.localHour, "localHour", 0, 23);
    const to = ctx.db.normalizeId("users", args.to);
    if (!to || to === me._id || !(await areFriends(ctx, me._id, to)))
      refuse("you can only bump a friend");
    const now = Date.now();
    const state = await effectiveState(ctx, to, now);
    const held = state === "away";
    const silent = state === "focus" || state === "call";
    const id = await ctx.db.insert("bumps", {
      from: me._id,
      to,
      tier,
      localHour,
      status: held ? "held" : "delivered",
      silent,
      acked: false,
      createdAt: now,
      ...(held ? {} : { deliveredAt: now }),
    });
    if (held)
      await ctx.scheduler.runAt(
        now + rules.holdMs + rules.sweepMarginMs,
        internal.bumps.expireHeld,
        {
          id,
        },
      );
    return { status: held ? "held" : "delivered", id, silent };
  },
});

/** Acknowledges a received bump; only its recipient may. Twice is fine. */
export const ack = mutation({
  args: { id: v.string() },
  handler: async (ctx, args) => {
    const me = await requireUser(ctx);
    const id = ctx.db.normalizeId("bumps", args.id);
    const bump = id ? await ctx.db.get(id) : null;
    if (!bump) refuse("no such bump");
    if (bump.to !== me._id) refuse("only the recipient can acknowledge a bump");
    if (!bump.acked) await ctx.db.patch(bump._id, { acked: true });
    return null;
  },
});

/** Scheduled at the end of a hold: a bump still held then expires and is never delivered. */
export const expireHeld = internalMutation({
  args: { id: v.id("bumps") },
  handler: async (ctx, args) => {
    const bump = await ctx.db.get(args.id);
    if (bump && statusAt(bump, Date.now()) === "expired" && bump.status === "held")
      await ctx.db.patch(bump._id, { status: "expired" });
  },
});
