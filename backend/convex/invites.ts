import { v } from "convex/values";
import { mutation } from "./_generated/server";
import { areFriends, befriend, publicUser, refuse, requireUser } from "./lib";
import { newInviteCode, normalizeInviteCode, rules } from "./rules";

/** A single-use code in the written form, valid for seven days. */
export const create = mutation({
  args: {},
  handler: async (ctx) => {
    const me = await requireUser(ctx);
    const now = Date.now();
    const expiresAt = now + rules.inviteLifetimeMs;
    // 40 random bits: a clash is rare, but a clash must not reuse someone else's code.
    for (let attempt = 0; attempt < 16; attempt++) {
      const code = newInviteCode();
      const clash = await ctx.db
        .query("invites")
        .withIndex("by_code", (q) => q.eq("code", code))
        .first();
      if (clash) continue;
      await ctx.db.insert("invites", {
        code,
        inviter: me._id,
        createdAt: now,
        expiresAt,
        revoked: false,
      });
      return { token: code, expiresAt };
    }
    refuse("could not make a new invitation, try again");
  },
});

/**
 * Redeems a code, normalised as the application does. Refusals are checked in the order
 * not_found, self, revoked, used, expired; friends already keep the code unused.
 */
export const redeem = mutation({
  args: { token: v.string() },
  handler: async (ctx, args) => {
    const me = await requireUser(ctx);
    const code = normalizeInviteCode(args.token);
    const invite = code
      ? await ctx.db
          .query("invites")
          .withIndex("by_code", (q) => q.eq("code", code))
          .first()
      : null;
    const inviter = invite ? await ctx.db.get(invite.inviter) : null;
    if (!invite || !inviter) return { ok: false, reason: "not_found" };
    if (inviter._id === me._id) return { ok: false, reason: "self" };
    if (invite.revoked) return { ok: false, reason: "revoked" };
    if (invite.usedBy !== undefined) return { ok: false, reason: "used" };
    const now = Date.now();
    if (invite.expiresAt <= now) return { ok: false, reason: "expired" };
    const friend = publicUser(inviter);
    if (await areFriends(ctx, me._id, inviter._id))
      return { ok: true, alreadyFriends: true, friend };
    await ctx.db.patch(invite._id, { usedBy: me._id, usedAt: now });
    await befriend(ctx, me._id, inviter._id, now);
    return { ok: true, alreadyFriends: false, friend };
  },
});
