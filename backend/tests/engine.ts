// The engine's test double with our schema, functions and the auth component.
/// <reference types="vite/client" />
import betterAuthTest from "@convex-dev/better-auth/test";
import { convexTest } from "convex-test";
import schema from "../convex/schema";

export const modules = import.meta.glob(["../convex/**/*.{js,ts}", "!../convex/**/*.d.ts"]);

export const siteUrl = "http://127.0.0.1:3211";

/** A fresh engine with every table empty, its HTTP routes answering as `site`. */
export function newEngine(site = siteUrl) {
  process.env.CONVEX_SITE_URL = site;
  // A secret of this run only: nothing built in.
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  process.env.BETTER_AUTH_SECRET = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(
    "",
  );
  const t = convexTest(schema, modules);
  betterAuthTest.register(t, "betterAuth");
  return t;
}
