// Keyboard focus among the chat list's rows: the list is one tab stop, the arrow keys move between
// rows, and coming back from a room puts focus on that room's row.

import type { RoomKey } from '../../services/wire';

const ROW_SELECTOR = '.lm-list-row__btn';

const ROW_MOVES: Record<string, (at: number, count: number) => number> = {
  ArrowUp: (at) => at - 1,
  ArrowDown: (at) => at + 1,
  Home: () => 0,
  End: (_at, count) => count - 1,
};

/** Rows that can take focus now (a row whose menu action runs is disabled). */
function focusableRows(root: ParentNode): HTMLButtonElement[] {
  return [...root.querySelectorAll<HTMLButtonElement>(ROW_SELECTOR)].filter((row) => !row.disabled);
}

/** The room of a focused row button, or null for anything else. */
export function roomOfRow(target: EventTarget | null): RoomKey | null {
  if (!(target instanceof HTMLElement) || !target.matches(ROW_SELECTOR)) return null;
  return target.dataset.room ?? null;
}

/**
 * Moves focus for Up, Down, Home and End pressed on a row; true when the key was one of them (the
 * caller then cancels its default scrolling).
 */
export function moveRowFocus(list: HTMLElement, event: KeyboardEvent): boolean {
  const move = ROW_MOVES[event.key];
  if (!move || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  if (roomOfRow(event.target) === null) return false;
  const rows = focusableRows(list);
  const target = rows[move(rows.indexOf(event.target as HTMLButtonElement), rows.length)];
  target?.focus();
  return true;
}

/**
 * Focuses the row of a room; when the room is no longer listed, the list's tab stop instead, so
 * focus never falls back to the page body.
 */
export function focusRoomRow(room: RoomKey, root: ParentNode = document): boolean {
  const rows = focusableRows(root);
  const target = rows.find((row) => row.dataset.room === room) ?? rows.find((row) => row.tabIndex === 0) ?? rows[0];
  target?.focus();
  return target !== undefined;
}
