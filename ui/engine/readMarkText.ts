// The read mark beside a message: in DMs a "1" until the peer has read it, elsewhere a count.

export type ReadDisplayMode = 'dm' | 'count';

export function readMarkText(
  mode: ReadDisplayMode,
  own: boolean,
  readCount: number | null | undefined,
  fromSystemSender: boolean,
): string | null {
  const known = typeof readCount === 'number' && Number.isFinite(readCount);
  if (mode === 'dm') {
    if (!own) return null;
    return known && readCount >= 1 ? null : '1';
  }
  if (!known) return null;
  // The service does not count its own sender as a reader of its notices; one more shows that.
  if (fromSystemSender) return `읽음 ${readCount + 1}`;
  return readCount > 0 ? `읽음 ${readCount}` : null;
}
