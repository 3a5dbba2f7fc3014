import { defineSchema, defineTable } from "convex/server";
import { v } from "convex/values";

export const presenceState = v.union(
  v.literal("online"),
  v.literal("focus"),
  v.literal("call"),
  v.literal("away"),
);
export const bumpStatus = v.union(v.literal("delivered"), v.literal("held"), v.literal("expired"));

export default defineSchema({
  // The public side of an account. `authId` is the account service's user id: the subject
  // of the identity tokens the engine checks, so every function finds its caller here.
  users: defineTable({
    authId: v.string(),
    username: v.string(),
    displayName: v.string(),
    photoStorageId: v.optional(v.id("_storage")),
  })
    .index("by_authId", ["authId"])
    .index("by_username", ["username"]),

  // Friendship is symmetric: one row each way, written and removed together.
  friendships: defineTable({
    user: v.id("users"),
    friend: v.id("users"),
    createdAt: v.number(),
  }).index("by_user_friend", ["user", "friend"]),

  friendRequests: defineTable({
    from: v.id("users"),
    to: v.id("users"),
    createdAt: v.number(),
  }).index("by_from_to", ["from", "to"]),

  invites: defineTable({
    code: v.string(),
    inviter: v.id("users"),
    createdAt: v.number(),
    expiresAt: v.number(),
    revoked: v.boolean(),
    usedBy: v.optional(v.id("users")),
    usedAt: v.optional(v.number()),
  }).index("by_code", ["code"]),

  bumps: defineTable({
    from: v.id("users"),
    to: v.id("users"),
    tier: v.number(),
    localHour: v.number(),
    status: bumpStatus,
    silent: v.boolean(),
    acked: v.boolean(),
    createdAt: v.number(),
    deliveredAt: v.optional(v.number()),
  })
    .index("by_to_status_acked", ["to", "status", "acked", "deliveredAt"])
    .index("by_from_to_status_acked", ["from", "to", "status", "acked"])
    .index("by_from_createdAt", ["from", "createdAt"]),

  devices: defineTable({
    user: v.id("users"),
    device: v.string(),
    state: presenceState,
    lastInputAt: v.number(),
    heardAt: v.number(),
  }).index("by_user_device", ["user", "device"]),

  // One-time photo upload addresses: only the SHA-256 of the token is kept.
  uploads: defineTable({
    tokenHash: v.string(),
    user: v.id("users"),
    createdAt: v.number(),
  }).index("by_tokenHash", ["tokenHash"]),

  // Who uploaded each stored photo, so a profile can only show its owner's uploads.
  photos: defineTable({
    storageId: v.id("_storage"),
    owner: v.id("users"),
  }).index("by_storageId", ["storageId"]),
});
