// The heart toggle: shown at once, then settled by the service's answer, or put back as it was.

import { reactionErrorText, toggleReactionLocally } from '../../engine/reactions';
import { codeOf } from '../../services/ApiError';
import type { ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage } from '../../services/wire';

export interface ReactionToggleHost {
  api: Pick<ChatApiClient, 'toggleChatReaction'>;
  token: string;
  /** Applies a count and heart state to the message with that id in the room's window. */
  apply: (messageId: string, count: number, reacted: boolean) => void;
  notice: (text: string) => void;
  onRoomError: (error: unknown) => void;
}

export async function toggleReaction(host: ReactionToggleHost, message: ChatMessage): Promise<void> {
  const before = {
    count: typeof message.reaction_count === 'number' ? message.reaction_count : 0,
    reacted: message.reacted === true,
  };
  const optimistic = toggleReactionLocally(message);
  host.apply(message.id, optimistic.reaction_count, optimistic.reacted);
  try {
    const answer = await host.api.toggleChatReaction(host.token, message.id);
    host.apply(message.id, answer.count, answer.reacted);
  } catch (error) {
    host.apply(message.id, before.count, before.reacted);
    host.notice(reactionErrorText(codeOf(error)));
    host.onRoomError(error);
  }
}
