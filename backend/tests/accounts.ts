// Accounts on the engine's test double: sign-up and identity tokens through the real auth
// library and component, over the deployment's HTTP routes.
import { decodeJwt } from "jose";
import type { newEngine } from "./engine";

type Engine = ReturnType<typeof newEngine>;

export function displayNameOf(name: string) {
  return name[0].toUpperCase() + name.slice(1);
}

export async function postJson(t: Engine, path: string, body: object, bearer?: string) {
  return await t.fetch(path, {
    method: "POST",
    headers: {
      "content-type": "application/json",
      ...(bearer ? { authorization: `Bearer ${bearer}` } : {}),
    },
    body: JSON.stringify(body),
  });
}

/** Signs `name` up; answers the session token. */
export async function signUp(t: Engine, name: string, password = "password1") {
  const answer = await postJson(t, "/api/auth/sign-up/email", {
    email: `${name}@example.com`,
    password,
    username: name,
    name: displayNameOf(name),
  });
  if (answer.status !== 200)
    throw new Error(`sign-up ${name}: ${answer.status} ${await answer.text()}`);
  return answer.headers.get("set-auth-token")!;
}

/** The engine as the holder of `session` is seen: the identity its identity token carries. */
export async function asSessionHolder(t: Engine, session: string) {
  const answer = await t.fetch("/api/auth/convex/token", {
    headers: { authorization: `Bearer ${session}` },
  });
  if (answer.status !== 200) throw new Error(`identity token: ${answer.status}`);
  const { token } = (await answer.json()) as { token: string };
  const claims = decodeJwt(token);
  return t.withIdentity({
    subject: claims.sub!,
    issuer: claims.iss!,
    sessionId: claims.sessionId as string,
  });
}
