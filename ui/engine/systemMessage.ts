// The service posts its own notices under a fixed sender id of twenty-four zeros.

import type { ChatMessage } from '../services/wire';

export const SYSTEM_SENDER_ID = '000000000000000000000000';

export function isFromSystemSender(message: Pick<ChatMessage, 'sender_id'>): boolean {
  return message.sender_id === SYSTEM_SENDER_ID;
}

/** A system-sender message that answers another one is an ordinary message. */
export function isSystemMessage(message: Pick<ChatMessage, 'sender_id' | 'reply_to'>): boolean {
  return isFromSystemSender(message) && !message.reply_to;
}
