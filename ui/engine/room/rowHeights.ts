// Rows that change height after they were laid out: which ones, and how far they move the rows
// being read.

import { rowOffset } from './listRows';

export interface HeightChange {
  row: HTMLElement;
  delta: number;
}

/** Stores the rows' new heights and hands back the rows whose height changed, by how much. */
export function recordHeights(heights: WeakMap<Element, number>, entries: readonly ResizeObserverEntry[]): HeightChange[] {
  const changes: HeightChange[] = [];
  for (const entry of entries) {
    const row = entry.target;
    if (!(row instanceof HTMLElement)) continue;
    const height = row.getBoundingClientRect().height;
    const before = heights.get(row);
    heights.set(row, height);
    if (before !== undefined && height !== before) changes.push({ row, delta: height - before });
  }
  return changes;
}

/**
 * How far the rows being read moved down: the sum of the changes of rows that lay wholly above
 * the visible area before they changed (a row partly in view grows downwards, in place).
 */
export function shiftAbove(list: HTMLElement, changes: readonly HeightChange[]): number {
  const placed = changes
    .filter(({ row }) => row.parentNode === list)
    .map((change) => ({ ...change, top: rowOffset(list, change.row) }))
    .sort((a, b) => a.top - b.top);
  let shift = 0;
  for (const { row, delta, top } of placed) {
    const height = row.getBoundingClientRect().height;
    // The row's old place: rows above it that changed moved it by the shift so far.
    if (top - shift + height - delta <= list.scrollTop + 0.5) shift += delta;
  }
  return shift;
}

