// Loads the room list for the chat list screen: one load at a time (a request during a load runs
// once more afterwards), coalesced reloads for live messages, and reloads on window focus.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { statusOf } from '../../services/ApiError';
import { chatApiClient, type ChatApiClient } from '../../services/ChatApiClient';
import { migrateLocalMutes as migrateLocalMutesDefault } from '../../services/migrateLocalMutes';
import { syncServerMutes as syncServerMutesDefault } from '../../services/serverMutes';
import { markStartStep } from '../../services/startMarks';
import { loadFallbackRoomList, orderRoomRows } from '../../engine/roomRows';
import { takePrefetchedRoomList } from '../../services/roomListPrefetch';
import type { ChatRoomsAnswer, RoomSummary } from '../../services/wire';
import { localCache } from '../../services/cache/cacheInstance';
import type { CachedRoomList } from '../../services/cache/cacheRecords';

export type RoomListPhase = 'loading' | 'error' | 'ready';

export interface RoomListSnapshot {
  /** "error" only while no load has ever succeeded. */
  phase: RoomListPhase;
  /** The last successful list, in display order. */
  rows: RoomSummary[];
  dmEnabled: boolean;
}

export interface RoomListLoaderDeps {
  api: Pick<ChatApiClient, 'getChatRooms' | 'getChatUnread' | 'getDmRooms'>;
  syncServerMutes: (rows: readonly RoomSummary[]) => void;
  migrateLocalMutes: (token: string, rows: readonly RoomSummary[]) => Promise<void>;
  now: () => number;
  /** The chat list asked for at start for `token`, if any (taken once). */
  takePrefetched?: (token: string) => Promise<ChatRoomsAnswer> | null;
  /** The list kept from the last run, shown until the first answer replaces it. */
  cached?: () => CachedRoomList | null;
  /**
   * Keeps each loaded list for the next start (written later, in a batch), for the member the
   * screen belongs to: the cache drops it once that member is no longer its owner.
   */
  keep?: (owner: string, rows: readonly RoomSummary[], dmEnabled: boolean) => void;
}

export const SOON_DELAY_MS = 1000;
export const FOCUS_MIN_INTERVAL_MS = 1000;

const defaultDeps: RoomListLoaderDeps = {
  api: chatApiClient,
  syncServerMutes: syncServerMutesDefault,
  migrateLocalMutes: migrateLocalMutesDefault,
  now: () => Date.now(),
  takePrefetched: takePrefetchedRoomList,
  cached: () => localCache.roomList(),
  keep: (owner, rows, dmEnabled) => localCache.saveRoomList(owner, rows, dmEnabled),
};

export const INITIAL_ROOM_LIST: RoomListSnapshot = { phase: 'loading', rows: [], dmEnabled: true };

export class RoomListLoader {
  token: string | null = null;
  /** The member whose list this is. */
  owner: string | null = null;
  active = false;
  onLoaded: () => void = () => undefined;

  private snapshot: RoomListSnapshot = INITIAL_ROOM_LIST;
  private inFlight = false;
  private again = false;
  private loadedOnce = false;
  private mounted = true;
  private soonTimer: ReturnType<typeof setTimeout> | null = null;
  private lastFocusReload = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly onChange: (snapshot: RoomListSnapshot) => void,
    private readonly deps: RoomListLoaderDeps = defaultDeps,
  ) {
    const cached = deps.cached?.() ?? null;
    if (cached !== null && cached.rows.length > 0) {
      // A list on screen at once; a failed first load then keeps it, as later failures do.
      this.snapshot = { phase: 'ready', rows: cached.rows, dmEnabled: cached.dmEnabled };
      this.loadedOnce = true;
    }
  }

  get state(): RoomListSnapshot {
    return this.snapshot;
  }

  /** The one load operation every trigger uses. */
  async load(): Promise<void> {
    const token = this.token;
    if (!token) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.inFlight = true;
    try {
      const { rows, dmEnabled } = await this.fetch(token);
      markStartStep('rooms-loaded');
      if (this.mounted) this.succeed(token, rows, dmEnabled);
    } catch {
      // Later failures keep the rows on screen without a word.
      if (this.mounted && !this.loadedOnce) this.publish({ ...this.snapshot, phase: 'error' });
    } finally {
      this.inFlight = false;
    }
    if (this.again && this.mounted) {
      this.again = false;
      await this.load();
    }
  }

  refresh(): void {
    void this.load();
  }

  /** A live message somewhere: one reload a second later, however many arrive meanwhile. */
  refreshSoon(): void {
    if (!this.active || this.soonTimer !== null || !this.mounted) return;
    this.soonTimer = setTimeout(() => {
      this.soonTimer = null;
      if (this.active && this.mounted) void this.load();
    }, SOON_DELAY_MS);
  }

  /** The window gained focus or the page became visible. */
  focusReload(): void {
    if (!this.active || !this.mounted) return;
    const now = this.deps.now();
    if (now - this.lastFocusReload < FOCUS_MIN_INTERVAL_MS) return;
    this.lastFocusReload = now;
    void this.load();
  }

  dispose(): void {
    this.mounted = false;
    if (this.soonTimer !== null) clearTimeout(this.soonTimer);
    this.soonTimer = null;
  }

  private async fetch(token: string): Promise<{ rows: RoomSummary[]; dmEnabled: boolean }> {
    const { api } = this.deps;
    try {
      // A failed early answer is asked for again, so it fails (or falls back) as any load does.
      const early = this.deps.takePrefetched?.(token);
      const answer = await (early ? early.catch(() => api.getChatRooms(token)) : api.getChatRooms(token));
      return { rows: orderRoomRows(answer.items, answer.groupRooms ?? []), dmEnabled: answer.dmEnabled === true };
    } catch (error) {
      // A service without the combined call: the list is put together from the unread totals and
      // the DM list, without group rooms.
      if (statusOf(error) !== 404) throw error;
      const fallback = await loadFallbackRoomList(
        () => api.getDmRooms(token),
        () => api.getChatUnread(token),
      );
      return { rows: orderRoomRows(fallback.rows, []), dmEnabled: fallback.dmEnabled };
    }
  }

  private succeed(token: string, rows: RoomSummary[], dmEnabled: boolean): void {
    this.deps.syncServerMutes(rows);
    this.deps.migrateLocalMutes(token, rows).catch(() => undefined);
    this.loadedOnce = true;
    this.publish({ phase: 'ready', rows, dmEnabled });
    if (this.owner !== null) this.deps.keep?.(this.owner, rows, dmEnabled);
    this.onLoaded();
  }

  private publish(next: RoomListSnapshot): void {
    this.snapshot = next;
    this.onChange(next);
  }
}

export interface RoomListLoaderHandle extends RoomListSnapshot {
  refresh(): void;
  refreshSoon(): void;
}

/**
 * The loader for a screen's lifetime. Loads whenever `active` becomes true and, while active, on
 * window focus and when the page becomes visible (at most once a second).
 */
export function useRoomListLoader(
  token: string | null,
  owner: string | null,
  active: boolean,
  onLoaded: () => void,
  deps?: RoomListLoaderDeps,
): RoomListLoaderHandle {
  const loaderRef = useRef<RoomListLoader | null>(null);
  const [snapshot, setSnapshot] = useState<RoomListSnapshot>(() => {
    loaderRef.current ??= new RoomListLoader((next) => setSnapshot(next), deps);
    return loaderRef.current.state;
  });
  const loader = loaderRef.current!;
  loader.token = token;
  loader.owner = owner;
  loader.active = active;
  loader.onLoaded = onLoaded;

  useEffect(() => () => loader.dispose(), [loader]);

  // Before the frame is painted: the list is asked for (or its early answer taken) without
  // waiting for a frame of the loading line first.
  useLayoutEffect(() => {
    if (active) loader.refresh();
  }, [loader, active]);

  useEffect(() => {
    const onFocus = () => loader.focusReload();
    const onVisibility = () => {
      if (document.visibilityState === 'visible') loader.focusReload();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [loader]);

  const handleRef = useRef({ refresh: () => loader.refresh(), refreshSoon: () => loader.refreshSoon() });
  return { ...snapshot, ...handleRef.current };
}
