// The room's messages kept for the next visit: shown as soon as the room opens, and the newest
// of the live window kept again whenever it changes (the cache writes them later, in a batch).
// Writes name the member the room screen is for, so a screen outliving its member writes nothing.

import { useEffect, useState } from 'preact/hooks';
import type { RoomWindow } from '../../engine/room/RoomWindow';
import { localCache } from '../../services/cache/cacheInstance';
import type { RoomKey } from '../../services/wire';

export type RoomCache = Pick<typeof localCache, 'roomMessages' | 'loadRoom' | 'saveRoomMessages' | 'markOpened'>;

export function useRoomCache(owner: string, roomId: RoomKey, roomWindow: RoomWindow, cache: RoomCache = localCache): void {
  // During the first render when they are in memory already, so that the first frame shows them;
  // otherwise read now (a few milliseconds), and dropped by the window if the service was faster.
  useState(() => {
    cache.markOpened(owner, roomId);
    const kept = cache.roomMessages(roomId);
    if (kept !== null) roomWindow.applyCachedMessages(kept);
    else
      void cache.loadRoom(roomId).then((read) => {
        if (read !== null) roomWindow.applyCachedMessages(read);
      });
    return null;
  });

  useEffect(
    () =>
      roomWindow.subscribe(() => {
        const { mode, messages } = roomWindow.state;
        // An older stretch of the room is not what the next visit opens on.
        if (mode === 'live' && messages.length > 0) cache.saveRoomMessages(owner, roomId, messages);
      }),
    [roomWindow, roomId, cache, owner],
  );
}
