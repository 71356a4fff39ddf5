// Realtime watchers: the background room list, the open room, the unread counter, and the hooks
// that hosts mount them with.
export { useRoomListWatcher, type BackgroundNotifier, type RoomListWatcherHost } from './useRoomListWatcher';
export { useOpenRoomWatcher, type OpenRoomWatcherHost } from './useOpenRoomWatcher';
export { useUnreadCounter, type UnreadCounterHooks, type UnreadCounterState } from './useUnreadCounter';
export {
  RoomListWatcher,
  MAX_FOLLOWED_ROOMS,
  ROOMS_REFRESH_MS,
  ROOM_BACKSTOP_MS,
  TOKEN_UNAVAILABLE_WAIT_MS,
  type RoomDescriptor,
  type RoomListWatcherOptions,
} from './RoomListWatcher';
export {
  OpenRoomWatcher,
  OPEN_ROOM_POLL_MS,
  type ConnectionStatus,
  type DrainReason,
  type ModeratedEvent,
  type OpenRoomWatcherOptions,
} from './OpenRoomWatcher';
export { UnreadCounter, UNREAD_POLL_MS, type UnreadCounterOptions } from './UnreadCounter';
export { unreadValuesOf, NO_UNREAD, type UnreadValues } from './unreadValues';
export { listWatchedRooms } from './listWatchedRooms';
export { drainAfter, DRAIN_LIMIT } from './drainAfter';
export { fetchConnectionParams, type ConnectionParams } from './connectionParams';
export { loadRealtimeClient } from './loadRealtimeClient';
export type { RealtimeClientFactory, RealtimeConnection, RealtimeLoader, SubscribeStatus } from './realtimeConnection';
