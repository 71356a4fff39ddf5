// The `reply_to` record a reply carries about the message it answers.

import type { ChatMessage, ReplyPreview } from '../services/wire';

const EXCERPT_LENGTH = 80;

export function replySummary(message: ChatMessage): ReplyPreview {
  const media = Array.isArray(message.media) ? message.media : [];
  return {
    seq: message.seq,
    sender_id: message.sender_id,
    sender_nickname: message.sender_nickname,
    excerpt: (message.content ?? '').slice(0, EXCERPT_LENGTH),
    has_media: media.length > 0,
    media_kind: media.length === 0 ? null : media[0]!.type === 'video' ? 'video' : 'image',
  };
}
