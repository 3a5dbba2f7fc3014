// Every rule of the backend that is a number or a fixed text, in one place. The local
// backend (devserver/policy.h) keeps the same values; devserver/README.md describes both.

export const rules = {
  /** A device counts for its user's presence while heard from within this span. */
  presenceWindowMs: 45_000,
  /** A bump to an away friend waits this long for them to come back online, then expires. */
  holdMs: 600_000,
  /** An invitation code can be redeemed for this long after it was created. */
  inviteLifetimeMs: 7 * 24 * 3600 * 1000,
  /** `bumps:sent` lists the bumps of this last span. */
  sentWindowMs: 24 * 3600 * 1000,
  /**
   * Scheduled sweeps (a device falling quiet, a hold ending) run this long after the moment
   * itself, so that they never run a hair early; reads count the moment exactly.
   */
  sweepMarginMs: 1_000,
  /** Lifetime of an identity token, in seconds. */
  identityTokenSeconds: 900,
  maxPhotoBytes: 5 * 1024 * 1024,
  minPassword: 8,
  maxPassword: 128,
  maxDisplayName: 64,
  maxDeviceId: 200,
} as const;

export const presenceStates = ["online", "focus", "call", "away"] as const;
export type PresenceState = (typeof presenceStates)[number];

/** Usernames: 3–20 of a-z, 0-9, "_" and ".", kept in lower case. */
export function isValidUsername(lowerCased: string): boolean {
  return /^[a-z0-9_.]{3,20}$/.test(lowerCased);
}

/** The 32 symbols of invitation codes: no I, O, 0 or 1. */
export const inviteAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

/**
 * The written form of an invitation code as the application normalises what people type:
 * upper-cased, everything but letters and digits dropped, exactly 8 symbols of the alphabet,
 * then "ABCD-EFGH". Anything else is no code.
 */
export function normalizeInviteCode(text: string): string | null {
  const kept = Array.from(text.toUpperCase())
    .filter((c) => /[\p{L}\p{N}]/u.test(c))
    .join("");
  if (Array.from(kept).length !== 8) return null;
  for (const c of kept) if (!inviteAlphabet.includes(c)) return null;
  return `${kept.slice(0, 4)}-${kept.slice(4)}`;
}

/** A random code in the written form: 8 symbols of 5 bits each (40 random bits). */
export function newInviteCode(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const symbols = Array.from(bytes, (b) => inviteAlphabet[b & 31]);
  return `${symbols.slice(0, 4).join("")}-${symbols.slice(4).join("")}`;
}

/** An e-mail address as both backends accept it (after trimming and lower-casing). */
export function isValidEmail(email: string): boolean {
  return email.length <= 254 && /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(email);
}
