// Starts the local backend (devserver/) for a test file. The executable comes from
// ZELKO_DEVSERVER, or from the default build folder; without one the tests that need it are
// skipped and say why.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export function localBackend(options: { holdSeconds?: number } = {}) {
  const binary =
    process.env.ZELKO_DEVSERVER ?? resolve(__dirname, "../../build/devserver/zelko-devserver");
  const available = existsSync(binary);
  if (!available) console.log(`SKIP: no local backend at ${binary} (build zelko-devserver)`);
  let server: ChildProcess | undefined;
  let dataDir = "";
  let base = "";
  return {
    available,
    base: () => base,
    start: async () => {
      if (!available) return;
      dataDir = mkdtempSync(join(tmpdir(), "zelko-backend-test-"));
      const args = ["--port", "0", "--data", dataDir];
      if (options.holdSeconds) args.push("--hold-seconds", String(options.holdSeconds));
      server = spawn(binary, args, { stdio: ["ignore", "pipe", "ignore"] });
      base = await new Promise<string>((done, fail) => {
        let out = "";
        server!.stdout!.on("data", (chunk) => {
          out += chunk;
          const match = out.match(/zelko-devserver listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
          if (match) done(match[1]);
        });
        server!.on("exit", (code) => fail(new Error(`the local backend exited with ${code}`)));
      });
    },
    stop: async () => {
      server?.kill("SIGTERM");
      if (dataDir) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
