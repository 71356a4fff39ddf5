// The messages a room screen holds, merged and ordered by `seq` alone.

import type { ChatMessage } from '../services/wire';

/** Size of the window while the member follows the newest messages. */
export const LIVE_WINDOW_CAP = 400;

/**
 * Merges by `seq`, the incoming copy winning, sorted ascending, keeping the newest `cap`.
 * This is the only de-duplication: a sent copy and its realtime echo collapse into one.
 */
export function mergeMessageWindow(
  current: readonly ChatMessage[],
  incoming: readonly ChatMessage[],
  cap: number = Number.POSITIVE_INFINITY,
): ChatMessage[] {
  // Live messages come after everything held: appended as they are, with no map and no sort.
  const newest = current.length > 0 ? current[current.length - 1]!.seq : Number.NEGATIVE_INFINITY;
  if (ascendingAfter(current, Number.NEGATIVE_INFINITY) && ascendingAfter(incoming, newest)) {
    const merged = current.concat(incoming);
    return merged.length > cap ? merged.slice(merged.length - cap) : merged;
  }
  const bySeq = new Map<number, ChatMessage>();
  for (const message of current) bySeq.set(message.seq, message);
  for (const message of incoming) bySeq.set(message.seq, message);
  const merged = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
  return merged.length > cap ? merged.slice(merged.length - cap) : merged;
}

/** Whether every `seq` is above `after` and above the one before it. */
function ascendingAfter(messages: readonly ChatMessage[], after: number): boolean {
  let last = after;
  for (const message of messages) {
    if (!(message.seq > last)) return false;
    last = message.seq;
  }
  return true;
}

/** The same list back when no message has that `seq`, so nothing re-renders. */
export function removeMessageBySeq(list: ChatMessage[], seq: number): ChatMessage[] {
  return list.some((message) => message.seq === seq) ? list.filter((message) => message.seq !== seq) : list;
}
