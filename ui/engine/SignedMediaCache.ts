// Signed, short-lived URLs for the private media of one room screen, re-signed before they go
// stale, asked in batches, with a back-off for paths the service will not sign.

import type { ChatMessage, SignedMedia } from '../services/wire';

export const SIGNED_URL_FRESH_MS = 240_000;
export const SIGN_GIVE_UP_FAILURES = 5;
export const SIGN_FIRST_RETRY_MS = 30_000;
export const SIGN_RETRY_CEILING_MS = 300_000;
export const SIGN_BATCH_SIZE = 50;
/** How often a room screen re-runs `ensure` over its window. */
export const MEDIA_REFRESH_MS = 60_000;

export type SignPaths = (paths: string[]) => Promise<Partial<SignedMedia>>;

interface Entry {
  url: string | null;
  thumbUrl: string | null;
  /** Time of the last attempt, successful or not. */
  signedAt: number;
  failures: number;
  nextRetryAt: number;
}

export class SignedMediaCache {
  private readonly entries = new Map<string, Entry>();
  private readonly inFlight = new Set<string>();

  constructor(
    private readonly signPaths: SignPaths,
    private readonly now: () => number = Date.now,
  ) {}

  /**
   * Signs what needs signing among `paths`; never fails. Resolves true when what `getUrl` or
   * `getThumbUrl` gives for any of the paths it signed has changed, so readers know to look again.
   */
  async ensure(paths: readonly string[]): Promise<boolean> {
    const now = this.now();
    const wanted = [...new Set(paths)].filter((path) => !this.inFlight.has(path) && this.needsSigning(path, now));
    if (wanted.length === 0) return false;
    let changed = false;
    for (const path of wanted) this.inFlight.add(path);
    for (let start = 0; start < wanted.length; start += SIGN_BATCH_SIZE) {
      const slice = wanted.slice(start, start + SIGN_BATCH_SIZE);
      let answer: Partial<SignedMedia> = {};
      try {
        answer = await this.signPaths(slice);
      } catch {
        // Counted as an answer without URLs: every path of the slice backs off.
      }
      if (this.record(slice, answer)) changed = true;
      for (const path of slice) this.inFlight.delete(path);
    }
    return changed;
  }

  getUrl(path: string): string | null {
    return this.entries.get(path)?.url ?? null;
  }

  /** The thumbnail, else the full URL. */
  getThumbUrl(path: string): string | null {
    const entry = this.entries.get(path);
    if (!entry) return null;
    return entry.thumbUrl ?? entry.url;
  }

  private needsSigning(path: string, now: number): boolean {
    const entry = this.entries.get(path);
    if (!entry) return true;
    if (entry.url) return now - entry.signedAt >= SIGNED_URL_FRESH_MS;
    if (entry.failures >= SIGN_GIVE_UP_FAILURES) return false;
    return now >= entry.nextRetryAt;
  }

  /** Whether any reader-visible URL of the slice changed. */
  private record(slice: readonly string[], answer: Partial<SignedMedia>): boolean {
    const now = this.now();
    let changed = false;
    const urls = Array.isArray(answer.urls) ? answer.urls : [];
    const thumbs = Array.isArray(answer.thumbUrls) ? answer.thumbUrls : [];
    slice.forEach((path, index) => {
      const before = this.entries.get(path);
      const url = urls[index];
      if (typeof url === 'string' && url !== '') {
        const thumb = thumbs[index];
        const thumbUrl = typeof thumb === 'string' && thumb !== '' ? thumb : null;
        if (before?.url !== url || before.thumbUrl !== thumbUrl) changed = true;
        this.entries.set(path, { url, thumbUrl, signedAt: now, failures: 0, nextRetryAt: 0 });
        return;
      }
      // Losing a good URL is a change too: the row goes back to its placeholder.
      if (before?.url) changed = true;
      const failures = (before?.failures ?? 0) + 1;
      const delay = Math.min(SIGN_FIRST_RETRY_MS * 2 ** (failures - 1), SIGN_RETRY_CEILING_MS);
      this.entries.set(path, { url: null, thumbUrl: null, signedAt: now, failures, nextRetryAt: now + delay });
    });
    return changed;
  }
}

/**
 * The paths a room screen keeps signed: image paths and video stills. A video itself is signed
 * only when it is played.
 */
export function collectMediaPaths(messages: readonly ChatMessage[]): string[] {
  const paths: string[] = [];
  for (const message of messages) {
    for (const media of Array.isArray(message.media) ? message.media : []) {
      if (media.type === 'video') {
        if (media.poster_path) paths.push(media.poster_path);
      } else if (media.path) {
        paths.push(media.path);
      }
    }
  }
  return paths;
}
