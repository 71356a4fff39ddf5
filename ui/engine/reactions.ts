// Reaction (heart) state of messages.

import type { ChatMessage } from '../services/wire';

/** A message takes reactions when the service sends a count for it. */
export function takesReactions(message: Pick<ChatMessage, 'reaction_count'>): boolean {
  return typeof message.reaction_count === 'number';
}

export interface ReactionState {
  reaction_count: number;
  reacted: boolean;
}

/** The state to show at once, before the service answers. */
export function toggleReactionLocally(message: Pick<ChatMessage, 'reaction_count' | 'reacted'>): ReactionState {
  const reacted = message.reacted !== true;
  const current = typeof message.reaction_count === 'number' ? message.reaction_count : 0;
  return { reacted, reaction_count: Math.max(0, current + (reacted ? 1 : -1)) };
}

/** Updates the message with that id; the same list back when none has it. */
export function applyReaction(
  list: ChatMessage[],
  messageId: string,
  count: number,
  reacted?: boolean,
): ChatMessage[] {
  const index = list.findIndex((message) => message.id === messageId);
  if (index < 0) return list;
  const updated: ChatMessage = { ...list[index]!, reaction_count: count };
  if (reacted !== undefined) updated.reacted = reacted;
  const next = list.slice();
  next[index] = updated;
  return next;
}

export function reactionErrorText(code: string | null | undefined): string {
  switch (code) {
    case 'message_not_available':
    case 'message_not_found':
      return '삭제된 메시지예요.';
    case 'not_room_member':
      return '참여 중인 채팅방에서만 가능해요.';
    case 'rate_limited':
      return '좋아요가 너무 빨라요. 잠시 후 다시 시도해주세요.';
    default:
      return '잠시 후 다시 시도해주세요.';
  }
}
