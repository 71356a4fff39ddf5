// The room's messages kept for the next visit: shown at once when the room opens, and the newest
// of the live window kept again whenever it changes (the cache writes them later, in a batch).

import { useEffect, useState } from 'preact/hooks';
import type { RoomWindow } from '../../engine/room/RoomWindow';
import { localCache } from '../../services/cache/cacheInstance';
import type { RoomKey } from '../../services/wire';

export type RoomCache = Pick<typeof localCache, 'roomMessages' | 'saveRoomMessages' | 'markOpened'>;

export function useRoomCache(roomId: RoomKey, roomWindow: RoomWindow, cache: RoomCache = localCache): void {
  // During the first render, so that the first frame already shows them.
  useState(() => {
    cache.markOpened(roomId);
    const kept = cache.roomMessages(roomId);
    if (kept !== null) roomWindow.applyCachedMessages(kept);
    return null;
  });

  useEffect(
    () =>
      roomWindow.subscribe(() => {
        const { mode, messages } = roomWindow.state;
        // An older stretch of the room is not what the next visit opens on.
        if (mode === 'live' && messages.length > 0) cache.saveRoomMessages(roomId, messages);
      }),
    [roomWindow, roomId, cache],
  );
}
