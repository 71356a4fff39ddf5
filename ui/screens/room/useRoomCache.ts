// The room's messages kept for the next visit: shown as soon as the room opens, and the newest
// of the live window kept again whenever it changes (the cache writes them later, in a batch).
// Writes name the member the room screen is for, so a screen outliving its member writes nothing.

import { useEffect, useState } from 'preact/hooks';
import type { RoomWindow } from '../../engine/room/RoomWindow';
import { localCache } from '../../services/cache/cacheInstance';
import type { ChatMessage, RoomKey } from '../../services/wire';

export type RoomCache = Pick<typeof localCache, 'roomMessages' | 'loadRoom' | 'saveRoomMessages' | 'markOpened'>;

/**
 * Yields the kept messages the window was given (null when none were kept or the window took
 * none), for the first load to catch up from.
 */
export function useRoomCache(
  owner: string,
  roomId: RoomKey,
  roomWindow: RoomWindow,
  cache: RoomCache = localCache,
): Promise<readonly ChatMessage[] | null> {
  // During the first render when they are in memory already, so that the first frame shows them;
  // otherwise read now (a few milliseconds; the first load waits for it).
  const [shown] = useState(() => {
    cache.markOpened(owner, roomId);
    const give = (kept: readonly ChatMessage[] | null) => {
      if (kept === null || kept.length === 0) return null;
      roomWindow.applyCachedMessages(kept);
      return roomWindow.state.messages.length > 0 ? kept : null;
    };
    const kept = cache.roomMessages(roomId);
    if (kept !== null) return Promise.resolve(give(kept));
    return cache.loadRoom(roomId).then(give, () => null);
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
  return shown;
}
