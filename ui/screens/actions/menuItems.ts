// What the message menu offers for one message, and where it opens.

import { takesReactions } from '../../engine/reactions';
import { isFromSystemSender } from '../../engine/systemMessage';
import type { ChatMessage } from '../../services/wire';

export type MessageMenuAction = 'reply' | 'copy' | 'heart' | 'dm' | 'report' | 'delete';

export interface MessageMenuItem {
  action: MessageMenuAction;
  label: string;
  danger: boolean;
}

/** The menu's items for this message, in display order. */
export function messageMenuItems(
  message: Pick<ChatMessage, 'content' | 'reaction_count' | 'reacted' | 'sender_id'>,
  isOwn: boolean,
  dmAvailable: boolean,
): MessageMenuItem[] {
  const items: MessageMenuItem[] = [{ action: 'reply', label: '답장', danger: false }];
  if (typeof message.content === 'string' && message.content !== '') {
    items.push({ action: 'copy', label: '복사', danger: false });
  }
  if (takesReactions(message)) {
    items.push({ action: 'heart', label: message.reacted === true ? '하트 취소' : '하트', danger: false });
  }
  if (!isOwn && dmAvailable && !isFromSystemSender(message)) {
    items.push({ action: 'dm', label: '1:1 대화', danger: false });
  }
  items.push({ action: 'report', label: '신고', danger: false });
  if (isOwn) items.push({ action: 'delete', label: '삭제', danger: true });
  return items;
}

/** The box the placement keeps inside the window, whatever the menu holds. */
export const MENU_BOX = { width: 168, height: 232 } as const;

/** Top-left corner for a menu opened at the pointer, so that the whole box stays in the window. */
export function messageMenuPlacement(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, windowWidth - MENU_BOX.width)),
    top: Math.max(8, Math.min(y, windowHeight - MENU_BOX.height)),
  };
}
