// What a screen reader is told in a room without the member moving focus: the room on entry, and
// messages of others as they arrive.

import { messageRowLabel } from '../../engine/messageRowLabel';
import { isSystemMessage } from '../../engine/systemMessage';
import type { ChatMessage, RoomKind } from '../../services/wire';

export function roomEntryAnnouncement(kind: RoomKind, title: string): string {
  if (kind === 'dm') return `${title}님과의 1:1 채팅`;
  if (kind === 'group') return `${title} 채팅방`;
  return title;
}

/**
 * The line for a batch of live messages: the newest of the messages by others that the window did
 * not hold yet, with their count when there are several; null when there is nothing new.
 */
export function newMessagesAnnouncement(
  batch: readonly ChatMessage[],
  held: readonly ChatMessage[],
  myId: string,
  isDmRoom: boolean,
): string | null {
  const known = new Set(held.map((message) => message.seq));
  const fresh = batch.filter((message) => message.sender_id !== myId && !known.has(message.seq));
  const newest = fresh.reduce<ChatMessage | null>((top, message) => (!top || message.seq > top.seq ? message : top), null);
  if (!newest) return null;
  const label = messageRowLabel({
    message: newest,
    own: false,
    system: !isDmRoom && isSystemMessage(newest),
    readMode: isDmRoom ? 'dm' : 'count',
    readCount: undefined,
    anchor: false,
    dateText: '',
  });
  return fresh.length > 1 ? `새 메시지 ${fresh.length}개, ${label}` : `새 메시지, ${label}`;
}
