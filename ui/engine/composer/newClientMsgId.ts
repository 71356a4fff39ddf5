// The idempotency id of an outgoing message: one per message, kept across its retries.

interface UuidSource {
  randomUUID?: () => string;
}

function platformCrypto(): UuidSource | undefined {
  const candidate = (globalThis as { crypto?: UuidSource }).crypto;
  return candidate && typeof candidate.randomUUID === 'function' ? candidate : undefined;
}

/**
 * A random version 4 UUID where the platform has one; otherwise "c-" + the time in hex + "-" +
 * eight hex digits of a random fraction (an insecure origin has no `randomUUID`).
 */
export function newClientMsgId(
  source: UuidSource | undefined = platformCrypto(),
  random: () => number = Math.random,
  now: () => number = Date.now,
): string {
  if (source?.randomUUID) return source.randomUUID();
  const fraction = Math.min(Math.max(random(), 0), 1 - Number.EPSILON);
  const digits = Math.floor(fraction * 0x1_0000_0000)
    .toString(16)
    .padStart(8, '0');
  return `c-${now().toString(16)}-${digits}`;
}
