// Feeds functions' answers to the application's own record decoders (the C++ tool
// zelko-decode-records, built with the project), so a record that the application would
// refuse fails here. Without the tool the check is skipped and says why.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { expect } from "vitest";
import type { Answer } from "./scenario";

const tool =
  process.env.ZELKO_DECODE_RECORDS ??
  resolve(__dirname, "../../build/tests/hosted/zelko-decode-records");

export function expectApplicationDecodes(answers: Answer[]) {
  if (!existsSync(tool)) {
    console.log(`SKIP: no record decoder at ${tool} (build zelko-decode-records)`);
    return;
  }
  // Every function of the contract answered at least once.
  expect(new Set(answers.map((a) => a.function)).size).toBe(15);
  const run = spawnSync(tool, { input: JSON.stringify(answers), encoding: "utf8" });
  expect(run.stdout, run.stderr).toMatch(/ 0 failed\n$/);
  expect(run.status).toBe(0);
}
