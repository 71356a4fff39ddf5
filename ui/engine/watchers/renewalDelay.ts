// When to reconnect with a fresh realtime token: a minute before it lapses, but never sooner than
// 5 s (short-lived tokens would otherwise spin).

export const RENEWAL_MARGIN_MS = 60_000;
export const RENEWAL_FLOOR_MS = 5_000;

export function renewalDelayMs(expiresInSeconds: number): number {
  if (!Number.isFinite(expiresInSeconds)) return RENEWAL_FLOOR_MS;
  return Math.max(expiresInSeconds * 1000 - RENEWAL_MARGIN_MS, RENEWAL_FLOOR_MS);
}
