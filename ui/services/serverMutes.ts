import { roomPrefsStore, type RoomPrefsStore } from './RoomPrefs';
import type { RoomKey, RoomSummary } from './wire';

// The rooms the service reports muted, as of the last room list; in memory only.

/** The row's own mute state: null for no row, for the open chat, and where the service keeps none. */
export function rowMuteState(row: RoomSummary | null | undefined): boolean | null {
  if (!row || row.kind === 'global' || row.roomId === 'global') return null;
  return typeof row.muted === 'boolean' ? row.muted : null;
}

export function createServerMutes(prefs: Pick<RoomPrefsStore, 'getRoomPrefs'>) {
  let serverMutedRooms: ReadonlySet<RoomKey> = new Set();
  let listeners: { listener: () => void }[] = [];

  const replace = (next: ReadonlySet<RoomKey>) => {
    serverMutedRooms = next;
    for (const entry of [...listeners]) entry.listener();
  };

  return {
    serverMutedRooms: (): ReadonlySet<RoomKey> => serverMutedRooms,
    syncServerMutes(rows: readonly RoomSummary[]): void {
      const next = new Set(rows.filter((row) => rowMuteState(row) === true).map((row) => row.roomId));
      const same = next.size === serverMutedRooms.size && [...next].every((key) => serverMutedRooms.has(key));
      if (!same) replace(next);
    },
    markServerMuted(key: RoomKey, muted: boolean): void {
      if (serverMutedRooms.has(key) === muted) return;
      const next = new Set(serverMutedRooms);
      if (muted) next.add(key);
      else next.delete(key);
      replace(next);
    },
    isRoomMuted: (key: RoomKey): boolean => serverMutedRooms.has(key) || prefs.getRoomPrefs().muted.includes(key),
    mutedRoomIds: (): Set<RoomKey> => new Set([...serverMutedRooms, ...prefs.getRoomPrefs().muted]),
    subscribeServerMutes(listener: () => void): () => void {
      const entry = { listener };
      listeners = [...listeners, entry];
      return () => {
        listeners = listeners.filter((other) => other !== entry);
      };
    },
  };
}

export type ServerMutes = ReturnType<typeof createServerMutes>;

export const serverMutes: ServerMutes = createServerMutes(roomPrefsStore);
export const { serverMutedRooms, syncServerMutes, markServerMuted, isRoomMuted, mutedRoomIds, subscribeServerMutes } =
  serverMutes;
