// One page of a room's messages after a sequence number: how both watchers catch up after a
// realtime signal, a poll or a reconnect.

import { chatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, RoomKey } from '../../services/wire';
import { roomIdParam } from '../roomKey';

export const DRAIN_LIMIT = 100;

export async function drainAfter(sessionToken: string, room: RoomKey, after: number): Promise<ChatMessage[]> {
  const options: { after: number; limit: number; room_id?: RoomKey } = { after, limit: DRAIN_LIMIT };
  const roomId = roomIdParam(room);
  if (roomId !== undefined) options.room_id = roomId;
  const page = await chatApiClient.getChatMessages(sessionToken, options);
  return Array.isArray(page?.items) ? page.items : [];
}

/** Messages with a numeric `seq` above `after`, ascending. */
export function newerBySeq(items: readonly ChatMessage[], after: number): ChatMessage[] {
  return items
    .filter((message) => typeof message.seq === 'number' && Number.isFinite(message.seq) && message.seq > after)
    .sort((a, b) => a.seq - b.seq);
}
