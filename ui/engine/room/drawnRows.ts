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

/** Index of the first drawn message, when the drawn rows end before `end`. */
export function drawnStart(messages: readonly ChatMessage[], from: DrawFrom, end = messages.length): number {
  // A window replaced by newer messages (a jump, back to the newest) no longer holds that row.
  const newest = messages[messages.length - 1]?.seq;
  if (from === null || newest === undefined || from > newest) return Math.max(0, end - DRAWN_AT_END);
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

/** Rows kept drawn beyond the view on either side when the drawn rows grow past `DRAWN_MAX`. */
export const DRAW_KEEP_ROWS = 100;
/** Rows drawn at most before those far from the view are let go. */
export const DRAWN_MAX = 3 * DRAW_KEEP_ROWS;

/** The drawn rows: from `from` (see `DrawFrom`) until the message `until`, or the newest (`null`). */
export interface DrawnRange {
  from: DrawFrom;
  until: number | null;
}

export const NEWEST_ROWS: DrawnRange = { from: null, until: null };

/** Index after the last drawn message. */
export function drawnEnd(messages: readonly ChatMessage[], until: number | null): number {
  const count = messages.length;
  // A window replaced since (a jump, back to the newest) no longer holds that row.
  if (until === null || count === 0 || until < messages[0]!.seq || until >= messages[count - 1]!.seq) return count;
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (messages[mid]!.seq <= until) low = mid + 1;
    else high = mid;
  }
  return low;
}

function untilIndex(messages: readonly ChatMessage[], index: number): number | null {
  return index >= messages.length - 1 ? null : messages[Math.max(0, index)]!.seq;
}

/** Draws `DRAW_STEP` more rows below `end`. */
export function drawnFurtherDown(messages: readonly ChatMessage[], end: number): number | null {
  return untilIndex(messages, end - 1 + DRAW_STEP);
}

/** The rows around the message at `index`, for a jump far from what is drawn. */
export function drawnAround(messages: readonly ChatMessage[], index: number): DrawnRange {
  return { from: fromIndex(messages, index - DRAW_MARGIN_ROWS), until: untilIndex(messages, index + DRAW_STEP) };
}

/** The range without the rows more than `DRAW_KEEP_ROWS` above the view (`low`, an index). */
export function trimmedAbove(messages: readonly ChatMessage[], range: DrawnRange, low: number): DrawnRange {
  return { ...range, from: fromIndex(messages, low - DRAW_KEEP_ROWS) };
}

/** The range without the rows more than `DRAW_KEEP_ROWS` below the view (`high`, an index). */
export function trimmedBelow(messages: readonly ChatMessage[], range: DrawnRange, high: number): DrawnRange {
  return { ...range, until: untilIndex(messages, high + DRAW_KEEP_ROWS) };
}
