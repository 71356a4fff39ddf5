// The room rows as every place that shows them (the chat list, the quick switcher, the next-unread
// key) sees them.

import { unreadBadgeText } from '../../engine/roomRows';
import type { RoomKey, RoomSummary } from '../../services/wire';

/**
 * Once the open room's read position is reported and the counter refreshed, the room is read:
 * its row shows no unread count even before the next list load says so.
 */
export function rowsAsShown(rows: RoomSummary[], openRoom: RoomKey | null, readSettled: boolean): RoomSummary[] {
  if (openRoom === null || !readSettled) return rows;
  const at = rows.findIndex((row) => row.roomId === openRoom);
  const row = at >= 0 ? rows[at]! : null;
  if (!row || unreadBadgeText(row) === null) return rows;
  const shown = rows.slice();
  shown[at] = { ...row, unreadCount: 0, unreadCapped: false };
  return shown;
}
