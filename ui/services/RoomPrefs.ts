import { isRecord } from './jsonBody';
import { createRecordStore, type Listener } from './recordStore';
import { pageStorage, type KeyValueStorage } from './storage';
import type { RoomKey } from './wire';

export const ROOM_PREFS_KEY = 'lm_dm_room_prefs';

export interface RoomPrefs {
  /** In the order they were pinned. */
  pinned: RoomKey[];
  /** Local mutes: DM rows the service keeps no mute state for, and old mutes not yet moved. */
  muted: RoomKey[];
}

function keyList(value: unknown): RoomKey[] {
  return Array.isArray(value) ? (value as unknown[]).filter((k): k is string => typeof k === 'string') : [];
}

export function parseRoomPrefs(stored: unknown): RoomPrefs {
  if (!isRecord(stored)) return { pinned: [], muted: [] };
  return { pinned: keyList(stored.pinned), muted: keyList(stored.muted) };
}

function toggled(list: RoomKey[], key: RoomKey): RoomKey[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

export function createRoomPrefsStore(storage: KeyValueStorage) {
  const store = createRecordStore(storage, ROOM_PREFS_KEY, parseRoomPrefs);
  return {
    getRoomPrefs: store.get,
    subscribeRoomPrefs: (listener: Listener<RoomPrefs>) => store.subscribe(listener),
    isPinned: (key: RoomKey): boolean => store.get().pinned.includes(key),
    togglePinned(key: RoomKey): void {
      const prefs = store.get();
      store.set({ ...prefs, pinned: toggled(prefs.pinned, key) });
    },
    toggleMuted(key: RoomKey): void {
      const prefs = store.get();
      store.set({ ...prefs, muted: toggled(prefs.muted, key) });
    },
    removeLocalMutes(keys: readonly RoomKey[]): void {
      if (keys.length === 0) return;
      const prefs = store.get();
      const muted = prefs.muted.filter((k) => !keys.includes(k));
      if (muted.length === prefs.muted.length) return;
      store.set({ ...prefs, muted });
    },
  };
}

export type RoomPrefsStore = ReturnType<typeof createRoomPrefsStore>;

export const roomPrefsStore: RoomPrefsStore = createRoomPrefsStore(pageStorage);
export const { getRoomPrefs, subscribeRoomPrefs, isPinned, togglePinned, toggleMuted, removeLocalMutes } =
  roomPrefsStore;
