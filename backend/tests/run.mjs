// Type-checks the backend and runs its tests (vitest) for ctest; exits 77 (skipped) when the packages are not
// installed (scripts/setup installs them from the lock file).
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const vitest = join(root, "node_modules", "vitest", "vitest.mjs");
if (!existsSync(vitest)) {
  console.log("SKIP: the backend's packages are not installed (run scripts/setup)");
  process.exit(77);
}
// The functions must type-check: deploying does the same check and stops on a failure.
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
// One project covers the functions and the tests; the build info kept between runs makes a
// second check quick.
const check = spawnSync(
  process.execPath,
  [tsc, "--noEmit", "--incremental", "--tsBuildInfoFile", "node_modules/.cache/tsbuildinfo"],
  { cwd: root, stdio: "inherit" },
);
if (check.status !== 0) {
  console.log("type errors in the backend");
  process.exit(1);
}
const run = spawnSync(process.execPath, [vitest, "run"], { cwd: root, stdio: "inherit" });
process.exit(run.status ?? 1);
