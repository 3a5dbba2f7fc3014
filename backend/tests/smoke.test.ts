import { expect, test } from "vitest";
import { anyApi } from "convex/server";
import { newEngine } from "./engine";

test("loads", async () => {
  const t = newEngine();
  expect(await t.query(anyApi.auth.me, {})).toBeNull();
  const r = await t.fetch("/api/auth/sign-up/email", { method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({email: "a@example.com", password: "password1", username: "Ann7", name: "Ann"}) });
  console.log(r.status, [...r.headers.entries()], await r.text());
});
