import { v } from "convex/values";
import { internal } from "./_generated/api";
import { internalMutation, mutation } from "./_generated/server";
import { effectiveState, finiteNumber, refuseArgument, requireUser } from "./lib";
import { presenceStates, rules, type PresenceState } from "./rules";

/**
 * Records a device's state and last input; answers the user's effective state. Coming
 * online delivers what was held for the user within the hold.
 */
export const heartbeat = mutation({
  args: { device: v.string(), state: v.string(), lastInputAt: v.number() },
  handler: async (ctx, args) => {
    finiteNumber(args.lastInputAt, "lastInputAt");
    const me = await requireUser(ctx);
    if (args.device.length < 1 || args.device.length > rules.maxDeviceId)
      refuseArgument(`\`device\` must be 1 to ${rules.maxDeviceId} characters`);
    if (!(presenceStates as readonly string[]).includes(args.state))
      refuseArgument("`state` must be online, focus, call or away");
    const state = args.state as PresenceState;
    const now = Date.now();
    const existing = await ctx.db
      .query("devices")
      .withIndex("by_user_device", (q) => q.eq("user", me._id).eq("device", args.device))
      .unique();
    const fields = { state, lastInputAt: args.lastInputAt, heardAt: now };
    const deviceId = existing
      ? (await ctx.db.patch(existing._id, fields), existing._id)
      : await ctx.db.insert("devices", { user: me._id, device: args.device, ...fields });
    // A device that falls quiet stops counting after the window: forget it then, so that
    // every subscriber's presence is evaluated again.
    await ctx.scheduler.runAt(
      now + rules.presenceWindowMs + rules.sweepMarginMs,
      internal.presence.forgetQuiet,
      { id: deviceId },
    );

    const effective = await effectiveState(ctx, me._id, now);
    if (effective === "online") {
      const held = await ctx.db
        .query("bumps")
        .withIndex("by_to_status_acked", (q) => q.eq("to", me._id).eq("status", "held"))
        .collect();
      for (const bump of held) {
        if (bump.createdAt > now - rules.holdMs)
          await ctx.db.patch(bump._id, { status: "delivered", deliveredAt: now });
      }
    }
    return { effective };
  },
});

/** Forgets a device: it no longer counts for the user's presence. */
export const leave = mutation({
  args: { device: v.string() },
  handler: async (ctx, args) => {
    const me = await requireUser(ctx);
    const device = await ctx.db
      .query("devices")
      .withIndex("by_user_device", (q) => q.eq("user", me._id).eq("device", args.device))
      .unique();
    if (device) await ctx.db.delete(device._id);
    return null;
  },
});

/** Scheduled after each heartbeat: drops the device if nothing was heard since. */
export const forgetQuiet = internalMutation({
  args: { id: v.id("devices") },
  handler: async (ctx, args) => {
    const device = await ctx.db.get(args.id);
    if (device && device.heardAt <= Date.now() - rules.presenceWindowMs)
      await ctx.db.delete(device._id);
  },
});
