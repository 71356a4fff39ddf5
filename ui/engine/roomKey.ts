// How a room key names its kind, its `room_id` parameter and its realtime topic.

import type { RoomKey, RoomKind } from '../services/wire';

export const GLOBAL_ROOM: RoomKey = 'global';

/** Decided by prefix alone; anything that is neither a DM nor a group key is the open chat. */
export function roomKindOf(key: RoomKey): RoomKind {
  if (key.startsWith('dm:')) return 'dm';
  if (key.startsWith('group:')) return 'group';
  return 'global';
}

/** The `room_id` to send: nothing for the open chat (the field is left out), else the whole key. */
export function roomIdParam(key: RoomKey): RoomKey | undefined {
  return roomKindOf(key) === 'global' ? undefined : key;
}

export function realtimeTopic(key: RoomKey): string {
  return roomKindOf(key) === 'global' ? 'chat:global' : `chat:${key}`;
}
