// The menu a right-click on a message opens: reply, copy, heart, a DM with the sender, report,
// and delete for one's own messages.

import { useEffect, useRef } from 'preact/hooks';
import { chatApiClient, type ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage } from '../../services/wire';
import { toggleReaction } from '../room/toggleReaction';
import { askInWebView, deleteMessage, type ConfirmAsk } from './deleteMessage';
import { messageMenuItems, messageMenuPlacement, type MessageMenuItem } from './menuItems';
import { useMenuKeys } from './menuKeys';
import { useEscapeKey } from './useEscapeKey';

export type MessageActionsApi = Pick<ChatApiClient, 'toggleChatReaction' | 'deleteChatMessage'>;

export interface MessageMenuProps {
  message: ChatMessage;
  /** The pointer, in window coordinates. */
  position: { x: number; y: number };
  isOwn: boolean;
  token: string;
  onClose: () => void;
  onReply: (message: ChatMessage) => void;
  /** Applies a heart state (`count`, `reacted`) to the message with that id. */
  onReacted: (messageId: string, state: { count: number; reacted: boolean }) => void;
  /** Removes the message with that `seq` from the room. */
  onDeleted: (seq: number) => void;
  onReport: (message: ChatMessage) => void;
  /** The room toast. */
  onNotice: (text: string) => void;
  /** The room's failure check. */
  onRoomError: (error: unknown) => void;
  onStartDm?: ((userId: string, nickname: string) => void) | undefined;
  api?: MessageActionsApi | undefined;
  /** The delete question; the web view's own dialog unless given. */
  confirm?: ConfirmAsk | undefined;
}

/** Puts text on the clipboard; a refusal (or no clipboard at all) is left unsaid. */
function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard access here.
  }
}

export function MessageMenu(props: MessageMenuProps) {
  const { message, position, isOwn, onStartDm } = props;
  const ref = useRef<HTMLUListElement>(null);
  const latest = useRef(props);
  latest.current = props;

  useEscapeKey(() => latest.current.onClose());

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      latest.current.onClose();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, []);

  // Keyboard users start on the first item; focus goes back to the message when the menu closes.
  useMenuKeys(ref, () => latest.current.onClose());

  const choose = (item: MessageMenuItem) => {
    const p = latest.current;
    const api = p.api ?? chatApiClient;
    p.onClose();
    switch (item.action) {
      case 'reply':
        p.onReply(p.message);
        return;
      case 'copy':
        copyText(p.message.content);
        return;
      case 'heart':
        void toggleReaction(
          {
            api,
            token: p.token,
            apply: (messageId, count, reacted) => p.onReacted(messageId, { count, reacted }),
            notice: p.onNotice,
            onRoomError: p.onRoomError,
          },
          p.message,
        );
        return;
      case 'dm':
        p.onStartDm?.(p.message.sender_id, p.message.sender_nickname);
        return;
      case 'report':
        p.onReport(p.message);
        return;
      case 'delete':
        void deleteMessage(
          {
            api,
            token: p.token,
            confirm: p.confirm ?? askInWebView,
            onDeleted: p.onDeleted,
            onNotice: p.onNotice,
            onRoomError: p.onRoomError,
          },
          p.message,
        );
        return;
    }
  };

  const items = messageMenuItems(message, isOwn, Boolean(onStartDm));
  const { left, top } = messageMenuPlacement(position.x, position.y, window.innerWidth, window.innerHeight);
  return (
    <ul ref={ref} class="msg-menu" role="menu" aria-label="메시지 메뉴" style={{ left: `${left}px`, top: `${top}px` }}>
      {items.map((item) => (
        <li key={item.action} role="none">
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            class={item.danger ? 'msg-menu__item msg-menu__item--danger' : 'msg-menu__item'}
            onClick={() => choose(item)}
          >
            {item.label}
          </button>
        </li>
      ))}
    </ul>
  );
}
