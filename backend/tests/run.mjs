// Runs the backend's tests (vitest) for ctest; exits 77 (skipped) when the packages are not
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
const run = spawnSync(process.execPath, [vitest, "run"], { cwd: root, stdio: "inherit" });
process.exit(run.status ?? 1);
