// Reconnect delay: 1 s, doubling after each use up to 30 s, back to 1 s once a channel joins.

export const BACKOFF_FIRST_MS = 1_000;
export const BACKOFF_CEILING_MS = 30_000;

export class Backoff {
  private delay = BACKOFF_FIRST_MS;

  /** The delay to wait now; the following one doubles. */
  next(): number {
    const now = this.delay;
    this.delay = Math.min(this.delay * 2, BACKOFF_CEILING_MS);
    return now;
  }

  reset(): void {
    this.delay = BACKOFF_FIRST_MS;
  }
}
