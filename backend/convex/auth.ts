// The account service (sign-up by e-mail with a username and display name, sign-in by
// username, identity tokens for the engine, sign-out) through the auth library and its
// engine component, and `auth:me`.
import { createClient, type GenericCtx } from "@convex-dev/better-auth";
import { convex } from "@convex-dev/better-auth/plugins";
import { betterAuth, type BetterAuthOptions } from "better-auth";
import { APIError, createAuthMiddleware, isAPIError } from "better-auth/api";
import { bearer, username } from "better-auth/plugins";
import { ConvexError } from "convex/values";
import { components, internal } from "./_generated/api";
import type { DataModel } from "./_generated/dataModel";
import { query } from "./_generated/server";
import authConfig from "./auth.config";
import { currentUser, photoUrl } from "./lib";
import { isValidEmail, isValidUsername, rules } from "./rules";

export const authComponent = createClient<DataModel>(components.betterAuth, {
  authFunctions: { onCreate: internal.auth.onCreate },
  triggers: {
    user: {
      // Runs in the same transaction as the account's creation: a signed-up user always has
      // their public record. The library checks that a name is free in an earlier
      // transaction; checking again here makes two sign-ups racing for one name fail one.
      onCreate: async (ctx, doc) => {
        const name = doc.username ?? "";
        const taken = await ctx.db
          .query("users")
          .withIndex("by_username", (q) => q.eq("username", name))
          .first();
        if (taken) throw new ConvexError("USERNAME_IS_ALREADY_TAKEN");
        await ctx.db.insert("users", {
          authId: doc._id,
          username: name,
          displayName: doc.name,
        });
      },
    },
  },
});

export const { onCreate } = authComponent.triggersApi();

/** The library's options apart from the database, so tests can serve the same service. */
export function authOptions(): Omit<BetterAuthOptions, "database"> {
  return {
    baseURL: process.env.CONVEX_SITE_URL,
    secret: process.env.BETTER_AUTH_SECRET,
    // Refused sign-ins and sign-ups are answered to the caller; they are not worth a log line.
    logger: { level: "error" },
    onAPIError: {
      // The library's own handler writes an error line for every refusal thrown while a
      // request is checked (a taken or invalid username, a malformed e-mail address); the
      // caller gets the refusal, so only a fault of the service itself is logged.
      onError: (error, ctx) => {
        if (isAPIError(error) && error.statusCode < 500) return;
        ctx.logger.error(error instanceof Error ? error.name : "", error);
      },
    },
    emailAndPassword: {
      enabled: true,
      requireEmailVerification: false,
      minPasswordLength: rules.minPassword,
      maxPasswordLength: rules.maxPassword,
    },
    // The application never stores or sends cookies: it takes the session from the
    // `set-auth-token` header and sends it back as a bearer token.
    plugins: [
      // Names are checked by the hook below, so that sign-in with a name that could never
      // exist answers "wrong username or password" like any unknown name.
      username({ minUsernameLength: 1, maxUsernameLength: 1024, usernameValidator: () => true }),
      bearer(),
      convex({ authConfig, jwt: { expirationSeconds: rules.identityTokenSeconds } }),
    ],
    hooks: {
      before: createAuthMiddleware(async (ctx) => {
        if (ctx.path !== "/sign-up/email") return;
        const body = (ctx.body ?? {}) as Record<string, unknown>;
        if (
          typeof body.email !== "string" ||
          typeof body.username !== "string" ||
          typeof body.name !== "string"
        )
          throw new APIError("BAD_REQUEST", {
            code: "VALIDATION_ERROR",
            message: "email, password, username and name are required texts",
          });
        // The application words this code as "that email doesn't look right".
        if (!isValidEmail(body.email.trim().toLowerCase()))
          throw new APIError("BAD_REQUEST", { code: "INVALID_EMAIL", message: "Invalid email" });
        // Lower-cased before the check, so "River7" signs up (and in) as "river7".
        if (!isValidUsername(body.username.toLowerCase()))
          throw new APIError("BAD_REQUEST", {
            code: "INVALID_USERNAME",
            message: "Username is invalid",
          });
        if (body.name.length > rules.maxDisplayName)
          throw new APIError("BAD_REQUEST", {
            code: "VALIDATION_ERROR",
            message: "Name is too long",
          });
      }),
    },
  };
}

export const createAuth = (ctx: GenericCtx<DataModel>) =>
  betterAuth({ ...authOptions(), database: authComponent.adapter(ctx) });

/** The signed-in user's own record, or null. */
export const me = query({
  args: {},
  handler: async (ctx) => {
    const user = await currentUser(ctx);
    if (!user) return null;
    const url = await photoUrl(ctx, user);
    return {
      _id: user._id,
      username: user.username,
      displayName: user.displayName,
      ...(url ? { photoUrl: url } : {}),
    };
  },
});
