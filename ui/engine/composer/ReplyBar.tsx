// The message being answered, above the text field, with a way to drop it.

import type { ChatMessage } from '../../services/wire';
import { Icon } from '../Icon';

/** Its text, else what kind of media it holds. */
export function replyPreviewText(target: ChatMessage): string {
  if (target.content) return target.content;
  const media = Array.isArray(target.media) ? target.media : [];
  if (media.length === 0) return '';
  return media[0]!.type === 'video' ? '동영상' : '사진';
}

export interface ReplyBarProps {
  target: ChatMessage;
  onClear(): void;
}

export function ReplyBar({ target, onClear }: ReplyBarProps) {
  const preview = replyPreviewText(target);
  return (
    <div class="composer__reply">
      <div class="composer__reply-text">
        <strong>{target.sender_nickname}에게 답장</strong>
        {preview ? ` ${preview}` : null}
      </div>
      <button type="button" class="composer__reply-close" aria-label="답장 취소" title="답장 취소" onClick={onClear}>
        <Icon name="x" size={16} />
      </button>
    </div>
  );
}
