// @vitest-environment node
// The account service as deployed: the auth library with its username and bearer plugins
// and the engine's auth component, behind this deployment's HTTP routes, served on loopback
// and driven over real HTTP the way the application's account client does.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { anyApi } from "convex/server";
import { createRemoteJWKSet, jwtVerify } from "jose";
import { afterAll, beforeAll, expect, test, vi } from "vitest";
import { checkAccountService } from "./accountservice";
import { newEngine } from "./engine";

let server: Server;
let base = "";
let t: ReturnType<typeof newEngine>;

beforeAll(async () => {
  server = createServer(async (request, response) => {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const headers = new Headers();
    for (const [name, value] of Object.entries(request.headers))
      if (typeof value === "string") headers.set(name, value);
    const hasBody = request.method !== "GET" && request.method !== "HEAD";
    const answer = await t.fetch(request.url!, {
      method: request.method,
      headers,
      body: hasBody ? Buffer.concat(chunks) : undefined,
    });
    const out = new Map<string, string[]>();
    answer.headers.forEach((value, name) => out.set(name, [...(out.get(name) ?? []), value]));
    for (const cookie of answer.headers.getSetCookie()) out.set("set-cookie", [cookie]);
    response.writeHead(answer.status, Object.fromEntries(out));
    response.end(Buffer.from(await answer.arrayBuffer()));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  t = newEngine(base);
});

afterAll(() => new Promise<void>((done) => server.close(() => done())));

test("a fault of the account service is still logged", async () => {
  const { authOptions } = await import("../convex/auth");
  const { APIError } = await import("better-auth/api");
  const logged: unknown[][] = [];
  const ctx = { logger: { error: (...args: unknown[]) => logged.push(args) } };
  const onError = authOptions().onAPIError!.onError!;
  const fault = new TypeError("boom");
  await onError(fault, ctx as never);
  await onError(new APIError("INTERNAL_SERVER_ERROR", { message: "down" }), ctx as never);
  await onError(new APIError("BAD_REQUEST", { message: "Username is invalid" }), ctx as never);
  expect(logged).toHaveLength(2);
  expect(logged[0]).toEqual(["TypeError", fault]);
});

test("the account service of the deployment, over loopback", async () => {
  // Every refusal is answered to the caller; none of them is an error line in the log.
  const errorLines = vi.spyOn(console, "error");
  const token = await checkAccountService(base);
  expect(errorLines.mock.calls).toEqual([]);
  errorLines.mockRestore();

  // The engine accepts the identity token as its auth configuration says: signed with the
  // keys the deployment publishes, for this issuer and audience.
  const { default: authConfig } = await import("../convex/auth.config");
  const provider = authConfig.providers[0] as {
    issuer: string;
    applicationID: string;
    algorithm: string;
    jwks: string;
  };
  expect(provider.issuer).toBe(base);
  const { payload } = await jwtVerify(token, createRemoteJWKSet(new URL(provider.jwks)), {
    issuer: provider.issuer,
    audience: provider.applicationID,
    algorithms: [provider.algorithm],
  });

  // Its subject is the user whom sign-up gave a public record.
  const me = await t.withIdentity({ subject: payload.sub! }).query(anyApi.auth.me, {});
  expect(me).toMatchObject({ username: "river7", displayName: "River" });
  expect(await t.withIdentity({ subject: "someone else" }).query(anyApi.auth.me, {})).toBeNull();
});
