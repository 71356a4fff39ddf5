// The one name a screen reader speaks for a message row, in the order the member reads the row:
// the marks above it, who wrote it, what it says and shows, when, who read it, what it answers and
// its hearts.

import { formatMessageTime, quoteExcerpt } from './messageText';
import { readMarkText, type ReadDisplayMode } from './readMarkText';
import { isFromSystemSender } from './systemMessage';
import type { ChatMessage } from '../services/wire';

export const OWN_MESSAGE_LABEL = '내 메시지';
export const SYSTEM_MESSAGE_LABEL = '시스템 메시지';
export const UNREAD_DIVIDER_TEXT = '여기까지 읽었어요';

export interface MessageRowLabelInput {
  message: ChatMessage;
  own: boolean;
  /** A system chip rather than a bubble (group rooms and the open chat). */
  system: boolean;
  readMode: ReadDisplayMode;
  readCount: number | null | undefined;
  /** The row carries the unread divider. */
  anchor: boolean;
  /** The date separator's text when one stands before the row, else empty. */
  dateText: string;
}

function mediaLabel(message: ChatMessage): string {
  const media = Array.isArray(message.media) ? message.media : [];
  if (media.length === 0) return '';
  if (message.media_expired === true) return '보관 기간이 지난 미디어';
  const videos = media.filter((entry) => entry?.type === 'video').length;
  const pictures = media.length - videos;
  const parts: string[] = [];
  if (pictures > 0) parts.push(`사진 ${pictures}장`);
  if (videos > 0) parts.push(`동영상 ${videos}개`);
  return parts.join(', ');
}

function readLabel(input: MessageRowLabelInput): string {
  const { message, own, readMode, readCount } = input;
  const mark = readMarkText(readMode, own, readCount, isFromSystemSender(message));
  if (!mark) return '';
  // A DM's "1" means the other member has not read it yet.
  if (readMode === 'dm') return '상대가 아직 읽지 않음';
  return `${mark}명`;
}

function replyLabel(message: ChatMessage): string {
  const reply = message.reply_to;
  if (!reply) return '';
  const excerpt = quoteExcerpt(reply);
  const to = `${reply.sender_nickname ?? ''}에게 답장`;
  return excerpt ? `${to}: ${excerpt}` : to;
}

function heartLabel(message: ChatMessage): string {
  const count = message.reaction_count;
  if (typeof count !== 'number' || !(count > 0)) return '';
  return message.reacted === true ? `좋아요 ${count}명, 나도 누름` : `좋아요 ${count}명`;
}

export function messageRowLabel(input: MessageRowLabelInput): string {
  const { message, own, system, anchor, dateText } = input;
  const content = (message.content ?? '').trim();
  const parts: string[] = [anchor ? UNREAD_DIVIDER_TEXT : '', dateText];
  if (system) {
    parts.push(SYSTEM_MESSAGE_LABEL, content);
  } else {
    parts.push(
      own ? OWN_MESSAGE_LABEL : (message.sender_nickname ?? '').trim(),
      content,
      mediaLabel(message),
      formatMessageTime(message.created_at),
      readLabel(input),
      replyLabel(message),
      heartLabel(message),
    );
  }
  return parts.filter((part) => part !== '').join(', ');
}
