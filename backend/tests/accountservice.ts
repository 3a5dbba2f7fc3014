// The account service's answers, checked the same way on both backends: what the
// application's account client sends (JSON bodies, bearer tokens, never a cookie) and the
// refusal codes it maps to words.
import { decodeJwt } from "jose";
import { expect } from "vitest";

export interface AccountCase {
  title: string;
  path: string;
  body?: object;
  bearer?: string;
  status: number;
  code?: string;
}

const signUp = (fields: object) => ({
  email: "new@example.com",
  password: "password1",
  username: "newbie",
  name: "New",
  ...fields,
});

/** Refusals, after "river7" (river7@example.com, "password1") has signed up. */
// prettier-ignore
export const refusals: AccountCase[] = [
  { title: "username taken, any case", path: "sign-up/email", body: signUp({ username: "River7" }), status: 400, code: "USERNAME_IS_ALREADY_TAKEN" },
  { title: "e-mail taken, any case", path: "sign-up/email", body: signUp({ email: "RIVER7@example.com" }), status: 422, code: "USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL" },
  { title: "password under 8", path: "sign-up/email", body: signUp({ password: "seven77" }), status: 400, code: "PASSWORD_TOO_SHORT" },
  { title: "password over 128", path: "sign-up/email", body: signUp({ password: "p".repeat(129) }), status: 400, code: "PASSWORD_TOO_LONG" },
  { title: "username too short", path: "sign-up/email", body: signUp({ username: "yy" }), status: 400, code: "INVALID_USERNAME" },
  { title: "username too long", path: "sign-up/email", body: signUp({ username: "y".repeat(21) }), status: 400, code: "INVALID_USERNAME" },
  { title: "username with other signs", path: "sign-up/email", body: signUp({ username: "a'); DROP TABLE users;--" }), status: 400, code: "INVALID_USERNAME" },
  { title: "malformed e-mail", path: "sign-up/email", body: signUp({ email: "not an email" }), status: 400, code: "INVALID_EMAIL" },
  { title: "no display name", path: "sign-up/email", body: { email: "x@example.com", password: "password1", username: "xx7" }, status: 400, code: "VALIDATION_ERROR" },
  { title: "wrong password", path: "sign-in/username", body: { username: "river7", password: "password2" }, status: 401, code: "INVALID_USERNAME_OR_PASSWORD" },
  { title: "unknown user", path: "sign-in/username", body: { username: "nobody", password: "password1" }, status: 401, code: "INVALID_USERNAME_OR_PASSWORD" },
  { title: "a name that cannot exist", path: "sign-in/username", body: { username: "no", password: "password1" }, status: 401, code: "INVALID_USERNAME_OR_PASSWORD" },
  { title: "identity token without a session", path: "convex/token", status: 401 },
  { title: "identity token for an unknown session", path: "convex/token", bearer: "not-a-session", status: 401 },
];

export async function call(base: string, c: Omit<AccountCase, "status" | "title">) {
  const headers: Record<string, string> = {};
  if (c.bearer) headers.authorization = `Bearer ${c.bearer}`;
  if (c.body) headers["content-type"] = "application/json";
  return await fetch(`${base}/api/auth/${c.path}`, {
    method: c.path === "convex/token" ? "GET" : "POST",
    headers,
    body: c.body ? JSON.stringify(c.body) : undefined,
  });
}

/**
 * Sign-up, sign-in in any case, the identity token, sign-out and every refusal. Answers the
 * identity token of the signed-in session for further checks.
 */
export async function checkAccountService(base: string) {
  const up = await call(base, {
    path: "sign-up/email",
    body: { email: "river7@example.com", password: "password1", username: "River7", name: "River" },
  });
  expect(up.status, await up.clone().text()).toBe(200);
  const first = up.headers.get("set-auth-token");
  expect(first).toBeTruthy();

  for (const c of refusals) {
    const answer = await call(base, c);
    expect(answer.status, c.title).toBe(c.status);
    if (c.code) expect(((await answer.json()) as { code?: string }).code, c.title).toBe(c.code);
  }

  const signIn = await call(base, {
    path: "sign-in/username",
    body: { username: "RIVER7", password: "password1" },
  });
  expect(signIn.status).toBe(200);
  const session = signIn.headers.get("set-auth-token")!;
  expect(session).toBeTruthy();
  expect(session).not.toBe(first);

  const tokenAnswer = await call(base, { path: "convex/token", bearer: session });
  expect(tokenAnswer.status).toBe(200);
  const { token } = (await tokenAnswer.json()) as { token: string };
  const claims = decodeJwt(token);
  expect(claims.exp! - claims.iat!).toBe(900);
  expect(typeof claims.sub).toBe("string");

  // Sign-out ends only its own session.
  const out = await call(base, { path: "sign-out", body: {}, bearer: session });
  expect(out.status).toBe(200);
  expect((await call(base, { path: "convex/token", bearer: session })).status).toBe(401);
  expect((await call(base, { path: "convex/token", bearer: first! })).status).toBe(200);
  // Signing out a session that is gone or never was still answers 200.
  expect((await call(base, { path: "sign-out", body: {}, bearer: session })).status).toBe(200);
  expect((await call(base, { path: "sign-out", body: {} })).status).toBe(200);
  return token;
}
