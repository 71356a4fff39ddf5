import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { PREFETCH_FRESH_MS, prefetchRoomList, takePrefetchedRoomList } from '../../services/roomListPrefetch';
import type { ChatRoomsAnswer, MemberProfile, RoomSummary } from '../../services/wire';
import { RoomListLoader, type RoomListLoaderDeps, type RoomListSnapshot } from './RoomListLoader';
import { deferred, type Deferred } from '../../testing/deferred';
import { LocalCache } from '../../services/cache/LocalCache';
import { memoryCacheStore } from '../../services/cache/cacheStore';

const row = (roomId: string, fields: Partial<RoomSummary> = {}): RoomSummary => ({
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...fields,
});

/** Each getChatRooms call waits until the test answers it. */
function setup() {
  const calls: Deferred<ChatRoomsAnswer>[] = [];
  const api = {
    getChatRooms: vi.fn(() => {
      const d = deferred<ChatRoomsAnswer>();
      calls.push(d);
      return d.promise;
    }),
    getChatUnread: vi.fn(async () => ({ unread_count: 4 })),
    getDmRooms: vi.fn(async () => ({ items: [row('dm:1', { peer: { nickname: 'a', profileImage: null } })] })),
  };
  const deps: RoomListLoaderDeps = {
    api,
    syncServerMutes: vi.fn(),
    migrateLocalMutes: vi.fn(async () => undefined),
    now: () => Date.now(),
  };
  const snapshots: RoomListSnapshot[] = [];
  const loader = new RoomListLoader((s) => snapshots.push(s), deps);
  const onLoaded = vi.fn();
  loader.token = 'tok';
  loader.active = true;
  loader.onLoaded = onLoaded;
  const answer = async (i: number, value: ChatRoomsAnswer | Error) => {
    if (value instanceof Error) calls[i]!.reject(value);
    else calls[i]!.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { loader, api, deps, snapshots, onLoaded, calls, answer };
}

const OK: ChatRoomsAnswer = { items: [row('global', { kind: 'global' })], dmEnabled: true };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('RoomListLoader', () => {
  it('a first success orders rows, syncs mutes, starts the migration and reports the load', async () => {
    const t = setup();
    t.loader.refresh();
    const groupNewer = row('group:1', { kind: 'group', lastMessage: { seq: 1, created_at: '2024-05-02T00:00:00Z', excerpt: 'x', sender_nickname: 'n' } });
    const dm = row('dm:1', { kind: 'dm', lastMessage: { seq: 1, created_at: '2024-05-01T00:00:00Z', excerpt: 'y', sender_nickname: 'n' } });
    await t.answer(0, { items: [dm], groupRooms: [groupNewer], dmEnabled: true });
    expect(t.loader.state).toEqual({ phase: 'ready', rows: [groupNewer, dm], dmEnabled: true });
    expect(t.deps.syncServerMutes).toHaveBeenCalledWith([groupNewer, dm]);
    expect(t.deps.migrateLocalMutes).toHaveBeenCalledWith('tok', [groupNewer, dm]);
    expect(t.onLoaded).toHaveBeenCalledTimes(1);
  });

  it('dmEnabled is true only when the reply says exactly true', async () => {
    const t = setup();
    t.loader.refresh();
    await t.answer(0, { items: [] });
    expect(t.loader.state.dmEnabled).toBe(false);
  });

  it('first failure shows the error phase; a retry recovers; later failures keep the rows', async () => {
    const t = setup();
    t.loader.refresh();
    await t.answer(0, new ApiError('x', { status: 500 }));
    expect(t.loader.state.phase).toBe('error');
    t.loader.refresh();
    await t.answer(1, OK);
    expect(t.loader.state.phase).toBe('ready');
    t.loader.refresh();
    await t.answer(2, new ApiError('x', { status: 500 }));
    expect(t.loader.state).toEqual({ phase: 'ready', rows: OK.items, dmEnabled: true });
    expect(t.onLoaded).toHaveBeenCalledTimes(1);
  });

  it('a 404 builds the fallback list from the unread totals and the DM list', async () => {
    const t = setup();
    t.loader.refresh();
    await t.answer(0, new ApiError('x', { status: 404 }));
    expect(t.loader.state.phase).toBe('ready');
    expect(t.loader.state.rows.map((r) => r.roomId)).toEqual(['global', 'dm:1']);
    expect(t.loader.state.rows[0]!.unreadCount).toBe(4);
    expect(t.loader.state.dmEnabled).toBe(true);
  });

  it('404 with DMs switched off gives only the open chat and dmEnabled false', async () => {
    const t = setup();
    t.api.getDmRooms.mockRejectedValueOnce(new ApiError('off', { status: 503, code: 'feature_disabled' }));
    t.loader.refresh();
    await t.answer(0, new ApiError('x', { status: 404 }));
    expect(t.loader.state.rows.map((r) => r.roomId)).toEqual(['global']);
    expect(t.loader.state.dmEnabled).toBe(false);
  });

  it('404 with another failure of the DM list fails the load', async () => {
    const t = setup();
    t.api.getDmRooms.mockRejectedValueOnce(new ApiError('down', { status: 503 }));
    t.loader.refresh();
    await t.answer(0, new ApiError('x', { status: 404 }));
    expect(t.loader.state.phase).toBe('error');
  });

  it('requests during a load cause exactly one more load', async () => {
    const t = setup();
    t.loader.refresh();
    t.loader.refresh();
    t.loader.refresh();
    t.loader.focusReload();
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(1);
    await t.answer(0, OK);
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(2);
    await t.answer(1, OK);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(2);
  });

  it('two live messages 200 ms apart cause one reload a second after the first', async () => {
    const t = setup();
    t.loader.refreshSoon();
    await vi.advanceTimersByTimeAsync(200);
    t.loader.refreshSoon();
    await vi.advanceTimersByTimeAsync(799);
    expect(t.api.getChatRooms).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(1);
    await t.answer(0, OK);
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(1);
  });

  it('refreshSoon does nothing while inactive, and a pending reload is dropped when the list is left', async () => {
    const t = setup();
    t.loader.active = false;
    t.loader.refreshSoon();
    t.loader.active = true;
    t.loader.refreshSoon();
    t.loader.active = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.api.getChatRooms).not.toHaveBeenCalled();
  });

  it('focus reloads at most once a second while active', async () => {
    const t = setup();
    t.loader.focusReload();
    await t.answer(0, OK);
    await vi.advanceTimersByTimeAsync(300);
    t.loader.focusReload();
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(700);
    t.loader.focusReload();
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(2);
    t.loader.active = false;
    await t.answer(1, OK);
    await vi.advanceTimersByTimeAsync(5000);
    t.loader.focusReload();
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(2);
  });

  it('without a token nothing is loaded', async () => {
    const t = setup();
    t.loader.token = null;
    t.loader.refresh();
    expect(t.api.getChatRooms).not.toHaveBeenCalled();
  });

  it('results arriving after disposal are dropped, and no follow-up load runs', async () => {
    const t = setup();
    t.loader.refresh();
    t.loader.refresh();
    t.loader.dispose();
    await t.answer(0, OK);
    expect(t.snapshots).toEqual([]);
    expect(t.onLoaded).not.toHaveBeenCalled();
    expect(t.api.getChatRooms).toHaveBeenCalledTimes(1);
  });

  describe('the list asked for at start', () => {
    const EARLY: ChatRoomsAnswer = { items: [row('global', { kind: 'global' }), row('dm:9', { kind: 'dm' })], dmEnabled: true };
    it.each([
      { name: 'same token, answered', token: 'tok', early: 'ok', ageMs: 0, asksAgain: false },
      { name: 'another token', token: 'old', early: 'ok', ageMs: 0, asksAgain: true },
      { name: 'refused early', token: 'tok', early: 'fail', ageMs: 0, asksAgain: true },
      { name: 'too old', token: 'tok', early: 'ok', ageMs: PREFETCH_FRESH_MS + 1, asksAgain: true },
    ])('$name', async ({ token, early, ageMs, asksAgain }) => {
      const t = setup();
      t.deps.takePrefetched = takePrefetchedRoomList;
      prefetchRoomList(token, async () => {
        if (early === 'fail') throw new ApiError('busy', { status: 500 });
        return EARLY;
      });
      await vi.advanceTimersByTimeAsync(ageMs);
      t.loader.refresh();
      await vi.advanceTimersByTimeAsync(0);
      expect(t.api.getChatRooms).toHaveBeenCalledTimes(asksAgain ? 1 : 0);
      if (asksAgain) await t.answer(0, OK);
      expect(t.loader.state.rows).toEqual(asksAgain ? OK.items : EARLY.items);
      // Taken once: the next load asks the service.
      t.loader.refresh();
      expect(t.api.getChatRooms).toHaveBeenCalledTimes(asksAgain ? 2 : 1);
    });
  });
});

describe('the list kept from the last run', () => {
  it('is on screen before any answer, survives a failed load, and each loaded list is kept', async () => {
    const { deps, api } = setup();
    const kept: RoomSummary[][] = [];
    const cachedRows = [row('dm:1', { unreadCount: 3 })];
    const snapshots: RoomListSnapshot[] = [];
    const loader = new RoomListLoader((s) => snapshots.push(s), {
      ...deps,
      cached: () => ({ rows: cachedRows, dmEnabled: false }),
      keep: (_owner, rows) => kept.push([...rows]),
    });
    expect(loader.state).toEqual({ phase: 'ready', rows: cachedRows, dmEnabled: false });
    loader.token = 'tok';
    loader.owner = 'u1';
    loader.active = true;

    api.getChatRooms.mockImplementationOnce(() => Promise.reject(new TypeError('fetch failed')));
    await loader.load();
    expect(snapshots).toEqual([]); // offline: the kept list stays, no error line
    expect(kept).toEqual([]);

    api.getChatRooms.mockImplementationOnce(async () => OK);
    await loader.load();
    expect(loader.state).toMatchObject({ phase: 'ready', dmEnabled: true, rows: OK.items });
    expect(kept).toEqual([OK.items]);
  });
});

describe('an account switch while a load is on its way', () => {
  it("never keeps the previous member's list under the new member", async () => {
    const { api, calls, answer } = setup();
    const store = memoryCacheStore();
    const cache = new LocalCache(store);
    await cache.adopt({ user_id: 'u1', nickname: '하늘' } as MemberProfile);
    const loader = new RoomListLoader(() => undefined, {
      api,
      syncServerMutes: vi.fn(),
      migrateLocalMutes: vi.fn(async () => undefined),
      now: () => Date.now(),
      keep: (owner, rows, dmEnabled) => cache.saveRoomList(owner, rows, dmEnabled),
    });
    loader.token = 'tok-u1';
    loader.owner = 'u1';
    loader.active = true;
    void loader.load();
    expect(calls).toHaveLength(1);
    // The new member's session takes the cache between the request and its answer.
    await cache.adopt({ user_id: 'u2', nickname: '바다' } as MemberProfile);
    await answer(0, OK);
    expect(loader.state.rows).toEqual(OK.items);
    expect(cache.roomList()).toBeNull();
    await cache.flush();
    const next = new LocalCache(store);
    await next.load();
    expect(next.owner()).toBe('u2');
    expect(next.roomList()).toBeNull();
  });
});
