// HomeScreen's background watcher: follows the member's rooms for the life of the signed-in frame
// (rebuilt when the token or the member changes) and turns news into list reloads, unread
// refreshes and desktop notifications.

import { useEffect, useRef } from 'preact/hooks';
import type { NotifyOptions } from '../../services/notify';
import type { ChatMessage, RoomKey } from '../../services/wire';
import { fetchConnectionParams } from './connectionParams';
import { drainAfter } from './drainAfter';
import { listWatchedRooms } from './listWatchedRooms';
import type { RealtimeLoader } from './realtimeConnection';
import { RoomListWatcher } from './RoomListWatcher';

/** The part of HomeScreen's MessageNotifier the watcher uses. */
export interface BackgroundNotifier {
  notify(messages: readonly ChatMessage[], options?: NotifyOptions): void;
  isFocused(): boolean;
}

export interface RoomListWatcherHost {
  token: string;
  userId: string;
  /** The room whose screen is open, if any. */
  visibleRoom: RoomKey | null;
  /** The chat list is the current view. */
  listShown: boolean;
  notifier: BackgroundNotifier | null;
  /** A room has new messages (the chat list reloads itself soon, coalesced). */
  onRoomNews: (room: RoomKey) => void;
  /** Asked when a room other than the open one has news. */
  refreshUnread: () => void;
  /** The service refused `token`. */
  onSessionExpired: (token: string) => void;
  /** Grows when the session's connection comes back: the watcher starts again at once. */
  epoch?: number;
  loadClient?: RealtimeLoader;
}

export function useRoomListWatcher(host: RoomListWatcherHost): void {
  // Read at the time of each event: the watcher itself outlives these values.
  const latest = useRef(host);
  latest.current = host;
  const { token, userId, epoch } = host;

  useEffect(() => {
    const groupNames = new Map<RoomKey, string>();
    const watcher = new RoomListWatcher({
      fetchToken: () => fetchConnectionParams(token),
      listRooms: () => listWatchedRooms(token, groupNames),
      drainAfter: (room, after) => drainAfter(token, room, after),
      isRoomVisible: (room) => latest.current.visibleRoom === room,
      onMessages: (room, messages) => {
        const now = latest.current;
        now.onRoomNews(room);
        if (now.visibleRoom === room) return;
        now.refreshUnread();
        const notifier = now.notifier;
        if (!notifier || (now.listShown && notifier.isFocused())) return;
        const options: NotifyOptions = { assumeUnfocused: true, bypassWatermark: true };
        const title = groupNames.get(room);
        if (title !== undefined) options.roomTitle = title;
        notifier.notify(messages, options);
      },
      onSessionExpired: () => latest.current.onSessionExpired(token),
      ...(latest.current.loadClient ? { loadClient: latest.current.loadClient } : {}),
    });
    watcher.start();
    return () => watcher.stop();
  }, [token, userId, epoch]);
}
