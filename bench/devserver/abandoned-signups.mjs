// Sign-ups whose clients leave at once, measured from outside over loopback: N sign-up
// requests, each connection closed right after its request is written, then one genuine
// sign-up. Prints the genuine sign-up's status, and how long until one is served (retried
// every 20 ms).
//
//   node bench/devserver/abandoned-signups.mjs path/to/zelko-devserver [--abandoned N]
//
// Every address is 127.0.0.1; every loop is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const binary = argv[0];
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i > 0 ? Number(argv[i + 1]) : fallback;
};
const abandoned = option("--abandoned", 80);

const dataDir = mkdtempSync(join(tmpdir(), "zelko-abandoned-"));
const server = spawn(binary, ["--port", "0", "--data", dataDir], { stdio: ["ignore", "pipe", "ignore"] });
function finish(code) {
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
  process.exit(code);
}
setTimeout(() => {
  console.error("abandoned-signups: gave up after 2 minutes");
  finish(1);
}, 120_000).unref();

const base = await new Promise((resolve, reject) => {
  let out = "";
  server.stdout.on("data", (chunk) => {
    out += chunk;
    const match = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)\n/);
    if (match) resolve(Number(match[1]));
  });
  server.on("exit", (code) => reject(new Error(`server exited with ${code}`)));
});
const port = base;

const signUpBody = (name) =>
  JSON.stringify({ email: `${name}@example.com`, password: "password1", username: name, name });

/// Writes one sign-up request and closes the connection as soon as it is written.
function abandon(name) {
  const body = signUpBody(name);
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1", () => {
      socket.end(
        `POST /api/auth/sign-up/email HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
        () => {
          socket.destroy();
          resolve();
        },
      );
    });
    socket.on("error", resolve);
  });
}

async function signUp(name) {
  const answer = await fetch(`http://127.0.0.1:${port}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: signUpBody(name),
  });
  return { status: answer.status, code: (await answer.json()).code };
}

await Promise.all(Array.from({ length: abandoned }, (_, i) => abandon(`gone${i}`)));
const start = performance.now();
const first = await signUp("genuine0");
console.log(`${abandoned} abandoned sign-ups, then a genuine one: ${first.status}${first.code ? ` ${first.code}` : ""}`);
let served = first.status === 200 ? performance.now() - start : NaN;
for (let attempt = 1; !Number.isFinite(served) && attempt < 2000; ++attempt) {
  await new Promise((resolve) => setTimeout(resolve, 20));
  const answer = await signUp(`genuine${attempt}`);
  if (answer.status === 200) served = performance.now() - start;
  else if (answer.status !== 503) {
    console.log(`unexpected answer ${answer.status} ${answer.code}`);
    finish(1);
  }
}
console.log(`a genuine sign-up served after ${served.toFixed(0)} ms`);
finish(0);
