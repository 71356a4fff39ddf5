// Deleting one's own message: asked first, then removed from the room by the seq the service
// names.

import { codeOf } from '../../services/ApiError';
import type { ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage } from '../../services/wire';

export const DELETE_CONFIRM_TEXT = '이 메시지를 삭제할까요?';

export function deleteErrorText(code: string | undefined): string {
  switch (code) {
    case 'not_message_owner':
      return '본인이 보낸 메시지만 삭제할 수 있어요.';
    case 'message_not_found':
      return '이미 삭제된 메시지예요.';
    default:
      return '삭제하지 못했어요. 잠시 후 다시 시도해주세요.';
  }
}

/** An OK/Cancel question; true for OK. */
export type ConfirmAsk = (text: string) => boolean | Promise<boolean>;

/** Resolves once the page has painted what changed before the call (a closed menu). */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    // The first frame callback runs before that paint, the second after it.
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

/**
 * The web view's own blocking dialog, asked once the closed menu has been painted away: the
 * dialog blocks the page, so anything still drawn would stay behind it.
 */
export const askInWebView: ConfirmAsk = async (text) => {
  await afterPaint();
  return window.confirm(text);
};

export interface DeleteHost {
  api: Pick<ChatApiClient, 'deleteChatMessage'>;
  token: string;
  confirm: ConfirmAsk;
  onDeleted: (seq: number) => void;
  onNotice: (text: string) => void;
  onRoomError: (error: unknown) => void;
}

/** Resolves true when the message was deleted. */
export async function deleteMessage(host: DeleteHost, message: Pick<ChatMessage, 'id'>): Promise<boolean> {
  if (!(await host.confirm(DELETE_CONFIRM_TEXT))) return false;
  try {
    const answer = await host.api.deleteChatMessage(host.token, message.id);
    host.onDeleted(answer.seq);
    return true;
  } catch (error) {
    host.onNotice(deleteErrorText(codeOf(error)));
    host.onRoomError(error);
    return false;
  }
}
