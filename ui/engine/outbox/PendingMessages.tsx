// The room's messages that wait for the connection, below the sent ones, each with a way to take
// it back before it goes.

import type { Outbox, OutboxItem } from './Outbox';
import { PENDING_TEXT } from './Outbox';

export const CANCEL_PENDING_TEXT = '취소';
export const PENDING_LIST_LABEL = '보내지 않은 메시지';

export function pendingPicturesText(count: number): string {
  return `사진 ${count}장`;
}

export interface PendingMessagesProps {
  outbox: Outbox | null;
  items: readonly OutboxItem[];
}

export function PendingMessages({ outbox, items }: PendingMessagesProps) {
  if (!outbox || items.length === 0) return null;
  return (
    <ol class="lm-pending" aria-label={PENDING_LIST_LABEL}>
      {items.map((item) => (
        <li key={item.clientMsgId} class={`lm-pending__item${item.failure ? ' lm-pending__item--failed' : ''}`}>
          {item.content !== '' && <p class="lm-pending__text">{item.content}</p>}
          {item.pictures !== undefined && item.pictures.length > 0 && (
            <p class="lm-pending__pictures">{pendingPicturesText(item.pictures.length)}</p>
          )}
          <span class="lm-pending__state">{item.failure ?? PENDING_TEXT}</span>
          <button type="button" class="lm-pending__cancel" onClick={() => void outbox.cancel(item.clientMsgId)}>
            {CANCEL_PENDING_TEXT}
          </button>
        </li>
      ))}
    </ol>
  );
}
