// The rooms the background watcher follows, in order: the open chat, the group rooms, the DMs.
// Group names are remembered for the titles of notifications.

import { statusOf } from '../../services/ApiError';
import { chatApiClient } from '../../services/ChatApiClient';
import type { RoomKey, RoomSummary } from '../../services/wire';
import { GLOBAL_ROOM, realtimeTopic } from '../roomKey';
import type { RoomDescriptor } from './RoomListWatcher';

function descriptorOf(row: RoomSummary): RoomDescriptor {
  const seq = row.lastMessage?.seq;
  return {
    roomId: row.roomId,
    topic: realtimeTopic(row.roomId),
    lastSeq: typeof seq === 'number' && Number.isFinite(seq) ? seq : 0,
    unreadCount: typeof row.unreadCount === 'number' ? row.unreadCount : 0,
  };
}

/** Failures with one of `statuses` mean "none of these rooms"; others fail the listing. */
async function orNone<T>(call: Promise<T>, statuses: number[]): Promise<T | null> {
  try {
    return await call;
  } catch (error) {
    const status = statusOf(error);
    if (status !== undefined && statuses.includes(status)) return null;
    throw error;
  }
}

export async function listWatchedRooms(
  sessionToken: string,
  groupNames: Map<RoomKey, string>,
): Promise<RoomDescriptor[]> {
  const [newest, chatRooms, dmRooms] = await Promise.all([
    chatApiClient.getChatMessages(sessionToken, { limit: 1 }),
    orNone(chatApiClient.getChatRooms(sessionToken), [403, 404]),
    orNone(chatApiClient.getDmRooms(sessionToken), [503]),
  ]);
  let globalSeq = 0;
  for (const message of Array.isArray(newest?.items) ? newest.items : []) {
    if (typeof message.seq === 'number' && message.seq > globalSeq) globalSeq = message.seq;
  }
  const rooms: RoomDescriptor[] = [{ roomId: GLOBAL_ROOM, topic: realtimeTopic(GLOBAL_ROOM), lastSeq: globalSeq }];
  for (const row of chatRooms?.groupRooms ?? []) {
    if (typeof row?.roomId !== 'string') continue;
    rooms.push(descriptorOf(row));
    if (typeof row.name === 'string' && row.name.trim() !== '') groupNames.set(row.roomId, row.name);
  }
  for (const row of dmRooms?.items ?? []) {
    if (typeof row?.roomId === 'string') rooms.push(descriptorOf(row));
  }
  return rooms;
}
