// The chat list's first answer, asked for as soon as the stored token is known: the session check
// and the room list then travel side by side at start, and the list's first load takes the answer
// instead of asking again. Only the first load of the same token takes it, and only once.
import { chatApiClient } from './ChatApiClient';
import type { ChatRoomsAnswer } from './wire';

// An answer older than this is no longer "at start": the first load then asks afresh.
export const PREFETCH_FRESH_MS = 10_000;

let pending: { token: string; at: number; answer: Promise<ChatRoomsAnswer> } | null = null;

export function prefetchRoomList(token: string, fetchRooms = (t: string) => chatApiClient.getChatRooms(t)): void {
  const answer = fetchRooms(token);
  // Nobody may ever take it (a dead token): a refusal is not an unhandled rejection.
  answer.catch(() => undefined);
  pending = { token, at: Date.now(), answer };
}

/** The prefetched answer for `token`, once; null when there is none for it. */
export function takePrefetchedRoomList(token: string): Promise<ChatRoomsAnswer> | null {
  const taken = pending;
  pending = null;
  if (taken === null || taken.token !== token || Date.now() - taken.at > PREFETCH_FRESH_MS) return null;
  return taken.answer;
}
