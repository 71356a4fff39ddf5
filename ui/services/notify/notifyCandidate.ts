// The facts about one incoming message that the notification decision needs.
import type { ChatMessage, RoomKey } from '../wire';

/** The service posts its own notices under this sender id. */
const SYSTEM_SENDER_ID = '000000000000000000000000';

export interface NotifyCandidate {
  roomId: RoomKey;
  senderId: string;
  senderNickname: string;
  text: string;
  isMention: boolean;
  isReply: boolean;
  /** A notice of the service itself; one that answers a message is an ordinary message. */
  isSystem: boolean;
  roomTitle: string | null;
}

/** What a notification can say about a message: its text, or what kind of media it carries. */
export function notificationText(message: Pick<ChatMessage, 'content' | 'media'>): string {
  if (typeof message.content === 'string' && message.content !== '') return message.content;
  const media = Array.isArray(message.media) ? message.media : [];
  if (media.length === 0) return '';
  return media.some((entry) => entry?.type === 'video') ? '(동영상)' : '(사진)';
}

export function toNotifyCandidate(
  message: ChatMessage,
  selfUserId: string,
  roomTitle?: string | null,
): NotifyCandidate {
  const mentions = Array.isArray(message.mentions) ? message.mentions : [];
  const reply = message.reply_to ?? null;
  return {
    roomId: message.room_id,
    senderId: message.sender_id,
    senderNickname: message.sender_nickname,
    text: notificationText(message),
    isMention: mentions.some((mention) => mention?.userId === selfUserId),
    isReply: reply !== null && reply.sender_id === selfUserId,
    isSystem: message.sender_id === SYSTEM_SENDER_ID && !reply,
    roomTitle: roomTitle ?? null,
  };
}
