// The room view window, its list and its search bar.

export * from './RoomWindow';
export * from './MessageList';
export * from './RoomSearchBar';
export * from './useRoomWindow';
