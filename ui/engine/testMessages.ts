// Message and room fixtures for the engine's tests.

import type { ChatMessage, RoomSummary } from '../services/wire';

export function message(seq: number, fields: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: `m${seq}`,
    seq,
    room_id: 'global',
    sender_id: 'u1',
    sender_nickname: '하나',
    sender_avatar_url: null,
    content: `message ${seq}`,
    created_at: '2024-03-05T03:00:00.000Z',
    client_msg_id: `c${seq}`,
    ...fields,
  };
}

export function room(roomId: string, fields: Partial<RoomSummary> = {}): RoomSummary {
  return { roomId, lastMessage: null, unreadCount: 0, ...fields };
}

export function lastAt(created_at: string, seq = 1): RoomSummary['lastMessage'] {
  return { seq, created_at, excerpt: 'hi', sender_nickname: '하나' };
}
