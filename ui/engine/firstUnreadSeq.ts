// Where the member stopped reading when the room was opened.

import type { ChatMessage } from '../services/wire';

/** Lowest `seq` above the read position among the others' messages of the page, else null. */
export function firstUnreadSeq(
  page: readonly ChatMessage[],
  readPosition: number | null | undefined,
  myId: string,
): number | null {
  if (typeof readPosition !== 'number' || Number.isNaN(readPosition)) return null;
  let first: number | null = null;
  for (const message of page) {
    if (!isNumericSeq(message.seq) || message.sender_id === myId) continue;
    if (message.seq > readPosition && (first === null || message.seq < first)) first = message.seq;
  }
  return first;
}

export function isNumericSeq(seq: unknown): seq is number {
  return typeof seq === 'number' && Number.isFinite(seq);
}
