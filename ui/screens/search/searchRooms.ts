// The room rows the search screen matches names against and titles its results with.

import { loadFallbackRoomList, orderRoomRows } from '../../engine/roomRows';
import { statusOf } from '../../services/ApiError';
import { chatApiClient, type ChatApiClient } from '../../services/ChatApiClient';
import type { RoomSummary } from '../../services/wire';

export type SearchRoomsApi = Pick<ChatApiClient, 'getChatRooms' | 'getDmRooms' | 'getChatUnread'>;

/**
 * The member's rooms in list order. A service without the combined rooms call (404) gets the list
 * rebuilt from the DM list and the unread totals. Never fails: without rooms the results still show,
 * titled by their keys.
 */
export async function loadSearchRooms(token: string, api: SearchRoomsApi = chatApiClient): Promise<RoomSummary[]> {
  try {
    const answer = await api.getChatRooms(token);
    return orderRoomRows(answer.items ?? [], answer.groupRooms ?? []);
  } catch (error) {
    if (statusOf(error) !== 404) return [];
  }
  try {
    const fallback = await loadFallbackRoomList(
      () => api.getDmRooms(token),
      () => api.getChatUnread(token),
    );
    return fallback.rows;
  } catch {
    return [];
  }
}
