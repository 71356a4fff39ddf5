// Notifications of one room replace each other: one id per room, and a count while they come fast.
import type { RoomKey } from '../wire';

export const GROUP_WINDOW_MS = 8_000;

export interface NotifyGroupState {
  groupKey: RoomKey;
  count: number;
  lastAt: number;
}

/** The window slides: every notification of the room restarts it. */
export function nextGroupState(previous: NotifyGroupState | null, groupKey: RoomKey, now: number): NotifyGroupState {
  const continues = previous !== null && previous.groupKey === groupKey && now - previous.lastAt < GROUP_WINDOW_MS;
  return { groupKey, count: continues ? previous.count + 1 : 1, lastAt: now };
}

export function groupedBody(count: number, body: string): string {
  return count > 1 ? `새 메시지 ${count}건` : body;
}

/** djb2 over the key's UTF-16 units in signed 32-bit arithmetic, kept to its low 31 bits. */
export function notificationId(roomKey: RoomKey): number {
  let h = 5381;
  for (let i = 0; i < roomKey.length; i++) h = (Math.imul(h, 33) + roomKey.charCodeAt(i)) | 0;
  return h & 0x7fffffff;
}
