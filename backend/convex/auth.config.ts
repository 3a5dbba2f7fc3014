import { getAuthConfigProvider } from "@convex-dev/better-auth/auth-config";
import type { AuthConfig } from "convex/server";

// The engine accepts identity tokens signed by the account service of this same deployment
// (issuer CONVEX_SITE_URL, audience "convex", keys published under api/auth/convex/jwks).
export default {
  providers: [getAuthConfigProvider()],
} satisfies AuthConfig;
