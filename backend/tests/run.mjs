// Runs part of the backend's checks for ctest, so the parts run side by side:
//   node tests/run.mjs typecheck        the functions and tests type-check (deploying does the
//                                       same check and stops on a failure)
//   node tests/run.mjs FILTER...        vitest on the test files matching the filters
// Exits 77 (skipped) when the packages are not installed (scripts/setup installs them) or
// Node.js is too old for the test runner.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const vitest = join(root, "node_modules", "vitest", "vitest.mjs");
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
if (!existsSync(vitest) || !existsSync(tsc)) {
  console.log("SKIP: the backend's packages are not installed (run scripts/setup)");
  process.exit(77);
}
const [major, minor] = process.versions.node.split(".").map(Number);
if (major < 20 || (major === 20 && minor < 19)) {
  console.log(`SKIP: the test runner needs Node.js 20.19 or later, this is ${process.version}`);
  process.exit(77);
}
const args = process.argv.slice(2);
const run =
  args[0] === "typecheck"
    ? spawnSync(process.execPath, [tsc, "--noEmit", "-p", "tsconfig.json"], {
        cwd: root,
        stdio: "inherit",
      })
    : spawnSync(process.execPath, [vitest, "run", ...args], { cwd: root, stdio: "inherit" });
process.exit(run.status ?? 1);
