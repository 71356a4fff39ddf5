// Polls the member's unread totals and shows them in the window title, tray tooltip and badge.
// Refreshes asked for while one runs collapse into a single follow-up.

import type { UnreadTotals } from '../../services/wire';
import { NO_UNREAD, unreadValuesOf, type UnreadValues } from './unreadValues';

export const UNREAD_POLL_MS = 30_000;

export interface UnreadCounterOptions {
  fetchUnread: () => Promise<UnreadTotals>;
  /** Shows a total; called when the total or the capped flag changes, and with (0, false) at stop. */
  applyIndicators: (count: number, capped: boolean) => void | Promise<void>;
  onChange: (values: UnreadValues) => void;
  pollMs?: number;
}

export class UnreadCounter {
  private values: UnreadValues = NO_UNREAD;
  private shown: { unread: number; capped: boolean } | null = null;
  private inFlight: Promise<void> | null = null;
  private followUp: Promise<void> | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private stopped = true;

  constructor(private readonly options: UnreadCounterOptions) {}

  get current(): UnreadValues {
    return this.values;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    void this.refresh();
    this.timer = setInterval(() => void this.refresh(), this.options.pollMs ?? UNREAD_POLL_MS);
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.indicate(0, false);
  }

  /** Resolves when a refresh that started at or after this call has ended. */
  refresh(): Promise<void> {
    if (this.followUp) return this.followUp;
    const running = this.inFlight;
    if (!running) return this.begin();
    this.followUp = running.then(() => {
      this.followUp = null;
      return this.begin();
    });
    return this.followUp;
  }

  private begin(): Promise<void> {
    const run = this.load().finally(() => {
      if (this.inFlight === run) this.inFlight = null;
    });
    this.inFlight = run;
    return run;
  }

  private async load(): Promise<void> {
    if (this.stopped) return;
    let totals: UnreadTotals;
    try {
      totals = await this.options.fetchUnread();
    } catch {
      return;
    }
    if (this.stopped) return;
    const next = unreadValuesOf(totals);
    const before = this.values;
    this.values = next;
    if (
      next.unread !== before.unread ||
      next.dmUnread !== before.dmUnread ||
      next.groupUnread !== before.groupUnread ||
      next.capped !== before.capped
    ) {
      this.options.onChange(next);
    }
    this.indicate(next.unread, next.capped);
  }

  private indicate(unread: number, capped: boolean): void {
    if (this.shown && this.shown.unread === unread && this.shown.capped === capped) return;
    this.shown = { unread, capped };
    // Best-effort: a failure shows nothing and the next change tries again.
    try {
      void Promise.resolve(this.options.applyIndicators(unread, capped)).catch(() => undefined);
    } catch {
      /* ignored */
    }
  }
}
