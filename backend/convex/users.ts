// Usernames, the profile and photo uploads. A photo is posted to a one-time address of this
// deployment (see http.ts), which keeps it in the engine's file storage with its owner.
import { v } from "convex/values";
import { internalMutation, internalQuery, mutation, query } from "./_generated/server";
import { refuse, refuseArgument, requireUser } from "./lib";
import { isValidUsername, rules } from "./rules";

export const isUsernameAvailable = query({
  args: { username: v.string() },
  handler: async (ctx, { username }) => {
    const name = username.toLowerCase();
    if (!isValidUsername(name)) return { available: false, reason: "invalid" };
    const taken = await ctx.db
      .query("users")
      .withIndex("by_username", (q) => q.eq("username", name))
      .first();
    return taken ? { available: false, reason: "taken" } : { available: true };
  },
});

/** Hex SHA-256 of an upload token: only the hash is stored. */
export async function tokenHash(token: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(token));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** A one-time address to post one photo to. */
export const photoUploadUrl = mutation({
  args: {},
  handler: async (ctx) => {
    const user = await requireUser(ctx);
    const bytes = new Uint8Array(32);
    crypto.getRandomValues(bytes);
    const token = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    await ctx.db.insert("uploads", {
      tokenHash: await tokenHash(token),
      user: user._id,
      createdAt: Date.now(),
    });
    const site = process.env.CONVEX_SITE_URL ?? "";
    return `${site}/api/storage/upload/${token}`;
  },
});

/** Whether an upload address is still unused (the HTTP action asks before storing). */
export const uploadIsOpen = internalQuery({
  args: { tokenHash: v.string() },
  handler: async (ctx, args) => {
    const upload = await ctx.db
      .query("uploads")
      .withIndex("by_tokenHash", (q) => q.eq("tokenHash", args.tokenHash))
      .unique();
    return upload !== null;
  },
});

/**
 * Uses the address up and records who owns the stored photo. False when the address was used
 * meanwhile (two posts racing): the caller then deletes what it stored.
 */
export const finishUpload = internalMutation({
  args: { tokenHash: v.string(), storageId: v.id("_storage") },
  handler: async (ctx, args) => {
    const upload = await ctx.db
      .query("uploads")
      .withIndex("by_tokenHash", (q) => q.eq("tokenHash", args.tokenHash))
      .unique();
    if (!upload) return false;
    await ctx.db.delete(upload._id);
    await ctx.db.insert("photos", { storageId: args.storageId, owner: upload.user });
    return true;
  },
});

export const updateProfile = mutation({
  args: { photoStorageId: v.optional(v.string()), displayName: v.optional(v.string()) },
  handler: async (ctx, args) => {
    const user = await requireUser(ctx);
    const photo = args.photoStorageId !== undefined;
    if (photo === (args.displayName !== undefined))
      refuseArgument("give exactly one of `photoStorageId` and `displayName`");
    if (photo) {
      const storageId = ctx.db.system.normalizeId("_storage", args.photoStorageId!);
      const owned =
        storageId &&
        (await ctx.db
          .query("photos")
          .withIndex("by_storageId", (q) => q.eq("storageId", storageId))
          .unique());
      if (!storageId || !owned || owned.owner !== user._id) refuse("no such uploaded photo");
      await ctx.db.patch(user._id, { photoStorageId: storageId });
    } else {
      if (args.displayName!.length > rules.maxDisplayName)
        refuseArgument(`\`displayName\` is limited to ${rules.maxDisplayName} characters`);
      await ctx.db.patch(user._id, { displayName: args.displayName! });
    }
    return null;
  },
});
