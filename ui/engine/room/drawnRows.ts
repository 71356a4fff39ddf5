// Which of the held messages the list draws: the newest ones while the member follows the end,
// more above as the member scrolls up, and all of them once the top of the window is reached.
// Rows far above a list that sits at its end would cost style, layout, paint and memory on every
// live message for nothing.

import type { ChatMessage } from '../../services/wire';

/** Rows drawn while the list follows its end. */
export const DRAWN_AT_END = 100;
/** Rows added above when the member nears the first drawn one. */
export const DRAW_STEP = 100;
/** How near the first drawn row, in list heights, more rows are drawn above. */
export const DRAW_AHEAD_VIEWS = 2;
/** Rows drawn above a message the list is asked to show. */
export const DRAW_MARGIN_ROWS = 20;

/** From where the list draws: `null` the newest `DRAWN_AT_END`, a `seq` from that message on. */
export type DrawFrom = number | null;
/** Every held message, older pages too as they arrive. */
export const DRAW_ALL = Number.NEGATIVE_INFINITY;

/** Index of the first drawn message. */
export function drawnStart(messages: readonly ChatMessage[], from: DrawFrom): number {
  // A window replaced by newer messages (a jump, back to the newest) no longer holds that row.
  const newest = messages[messages.length - 1]?.seq;
  if (from === null || newest === undefined || from > newest) return Math.max(0, messages.length - DRAWN_AT_END);
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (messages[mid]!.seq < from) low = mid + 1;
    else high = mid;
  }
  return low;
}

function fromIndex(messages: readonly ChatMessage[], index: number): DrawFrom {
  return index <= 0 ? DRAW_ALL : messages[index]!.seq;
}

/** Draws `DRAW_STEP` more rows above `start`. */
export function drawnFurther(messages: readonly ChatMessage[], start: number): DrawFrom {
  return fromIndex(messages, start - DRAW_STEP);
}

/** Draws the message at `index` with a few rows above it, keeping what is drawn already. */
export function drawnIncluding(messages: readonly ChatMessage[], start: number, index: number): DrawFrom {
  return fromIndex(messages, Math.min(start, index - DRAW_MARGIN_ROWS));
}
