// The room's first load: the newest page and the member's read position, asked together. The
// first-unread anchor is fixed once both have answered; the retry asks for the page again.
// A room opened on messages kept from an earlier visit catches up from the newest kept `seq`
// instead, with one drain page as after a reconnect; a gap of a whole drain page or more may hold
// more than one page, so the newest page is shown then, as for a room seen for the first time.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { firstUnreadSeq } from '../../engine/firstUnreadSeq';
import { roomIdParam, roomKindOf } from '../../engine/roomKey';
import type { ChatApiClient } from '../../services/ChatApiClient';
import { DRAIN_LIMIT, newerBySeq } from '../../engine/watchers/drainAfter';
import type { ChatMessage, MessagePage, RoomKey } from '../../services/wire';

export const ROOM_PAGE_SIZE = 50;

export type FirstLoadApi = Pick<ChatApiClient, 'getChatMessages' | 'setChatLastRead' | 'getChatUnread'>;

export interface FirstLoadOptions {
  api: FirstLoadApi;
  token: string;
  roomId: RoomKey;
  myId: string;
  /** Puts a page of newest messages into the window (first page and retry alike). */
  applyPage: (page: MessagePage) => void;
  /** The room's failure check; true when the failure ended the room. */
  check: (error: unknown) => boolean;
  /** The messages kept from the last visit, as the window shows them (ascending), or null. */
  cached?: () => Promise<readonly ChatMessage[] | null>;
  /** Puts the messages after the kept ones into the window; false when it took none. */
  applyCatchUp?: (items: readonly ChatMessage[]) => boolean;
}

function itemsOf(answer: MessagePage | null | undefined): ChatMessage[] {
  return Array.isArray(answer?.items) ? answer.items : [];
}

/** The top `seq` of kept messages, or null. */
function keptTop(kept: readonly ChatMessage[] | null): number | null {
  const last = kept?.at(-1);
  return last !== undefined && typeof last.seq === 'number' && Number.isFinite(last.seq) ? last.seq : null;
}

export interface FirstLoad {
  settled: boolean;
  loadError: boolean;
  /** The first unread `seq`, fixed once settled; null without a read position. */
  anchor: number | null;
  retry: () => void;
  /** Messages arrived some other way (live, sent): the error line has nothing left to say. */
  clearLoadError: () => void;
}

function readPositionOf(answer: unknown): number | null {
  const value = (answer as { last_read_seq?: unknown } | null | undefined)?.last_read_seq;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/**
 * Puts the room up to now into the window: the messages after the kept ones when the room shows
 * kept messages and the gap fits one drain page, else the newest page. Yields the messages the
 * window was given (for the first-unread anchor).
 */
async function catchUpOrNewest(options: FirstLoadOptions, alive: { current: boolean }): Promise<readonly ChatMessage[]> {
  const { api, token, roomId } = options;
  const room = roomIdParam(roomId);
  const newestPage = async (): Promise<readonly ChatMessage[]> => {
    const answer = await api.getChatMessages(token, { limit: ROOM_PAGE_SIZE, room_id: room });
    if (alive.current) options.applyPage(answer);
    return itemsOf(answer);
  };
  const kept = (await options.cached?.().catch(() => null)) ?? null;
  const top = keptTop(kept);
  if (kept === null || top === null || !alive.current) return newestPage();
  const after: { after: number; limit: number; room_id?: RoomKey } = { after: top, limit: DRAIN_LIMIT };
  if (room !== undefined) after.room_id = room;
  const drained = itemsOf(await api.getChatMessages(token, after));
  if (!alive.current) return [];
  const newer = newerBySeq(drained, top);
  // A full page may not reach the newest message: the newest page then, without a hole.
  if (drained.length >= DRAIN_LIMIT || !options.applyCatchUp?.(newer)) return newestPage();
  return [...kept, ...newer];
}

export function useFirstLoad(options: FirstLoadOptions): FirstLoad {
  const [settled, setSettled] = useState(false);
  const [loadError, setLoadError] = useState(false);
  const [anchor, setAnchor] = useState<number | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const alive = useRef(true);
  const retrying = useRef(false);

  useEffect(() => {
    alive.current = true;
    const { api, token, roomId, myId } = latest.current;
    const room = roomIdParam(roomId);
    const asked = roomKindOf(roomId) === 'global' ? api.getChatUnread(token) : api.setChatLastRead(token, 0, room);
    const position = asked.then(readPositionOf, (error: unknown) => {
      if (alive.current) latest.current.check(error);
      return null;
    });
    const page = catchUpOrNewest(latest.current, alive).catch((error: unknown): readonly ChatMessage[] => {
      if (alive.current && !latest.current.check(error)) setLoadError(true);
      return [];
    });
    void Promise.all([position, page]).then(([readPosition, items]) => {
      if (!alive.current) return;
      setAnchor(firstUnreadSeq(items, readPosition, myId));
      setSettled(true);
    });
    return () => {
      alive.current = false;
    };
  }, []);

  const clearLoadError = useCallback(() => setLoadError(false), []);

  const retry = useCallback(() => {
    if (retrying.current) return;
    retrying.current = true;
    // A room still showing its kept messages (its first load found no connection) catches up
    // from them now, as the first load would have.
    catchUpOrNewest(latest.current, alive)
      .then(
        () => {
          if (alive.current) setLoadError(false);
        },
        (error: unknown) => {
          // A not-member failure replaces the error line with its own; any other keeps it.
          if (alive.current) latest.current.check(error);
        },
      )
      .finally(() => {
        retrying.current = false;
      });
  }, []);

  return { settled, loadError, anchor, retry, clearLoadError };
}
