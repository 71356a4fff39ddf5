// Alt+Shift+Down: the next room after the open one, in the list's order, that has unread messages.

import { unreadBadgeText } from '../roomRows';
import type { RoomKey, RoomSummary } from '../../services/wire';

/** Wraps around the list; the open room itself never counts; null when no other room is unread. */
export function nextUnreadRoom(rows: readonly RoomSummary[], current: RoomKey | null): RoomSummary | null {
  const start = current === null ? -1 : rows.findIndex((row) => row.roomId === current);
  for (let step = 1; step <= rows.length; step++) {
    const row = rows[(start + step + rows.length) % rows.length]!;
    if (row.roomId !== current && unreadBadgeText(row) !== null) return row;
  }
  return null;
}
