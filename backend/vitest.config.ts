import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    // The engine's functions run in a JavaScript runtime without Node's modules; the tests
    // that start servers or processes say `@vitest-environment node` themselves.
    environment: "edge-runtime",
    server: { deps: { inline: ["convex-test"] } },
    include: ["tests/**/*.test.ts"],
    testTimeout: 30_000,
  },
});
