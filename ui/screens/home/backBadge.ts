// The number on the room screen's back button: unread messages in every room but the open one.

import type { RoomKind } from '../../services/wire';

export interface BackBadgeInputs {
  /** From the unread counter: all rooms, groups included. */
  unread: number;
  dmUnread: number;
  groupUnread: number;
  roomKind: RoomKind;
  /** The open room's `unreadCount` in the last loaded rows (0 without a row). */
  rowUnread: number;
  readSettled: boolean;
}

/** Only a finite number above 0 counts; anything else is 0. */
function counted(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function otherRoomsUnread(inputs: BackBadgeInputs): number {
  const unread = counted(inputs.unread);
  let current = 0;
  // Once the open room's read position reached the server, its totals no longer contain the room.
  if (!inputs.readSettled) {
    current =
      inputs.roomKind === 'global'
        ? counted(unread - counted(inputs.dmUnread) - counted(inputs.groupUnread))
        : counted(inputs.rowUnread);
  }
  return unread - current;
}

export function backBadgeText(count: number): string | null {
  if (!(count > 0)) return null;
  if (count > 99) return '99+';
  return String(Math.floor(count));
}
