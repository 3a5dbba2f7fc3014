import { defineApp } from "convex/server";
import betterAuth from "@convex-dev/better-auth/convex.config";

// The account service lives in the auth library's own component (its users, sessions,
// accounts and signing keys); our tables keep only the public side of a user.
const app = defineApp();
app.use(betterAuth);

export default app;
