import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { message } from '../testMessages';
import type { MessagePage, SearchPage } from '../../services/wire';
import { deferred, fakeRoom, range, type FakeRoom } from './fakeRoom.fixture';
import {
  GO_LIVE_FAILED_TEXT,
  JUMP_FAILED_TEXT,
  JUMP_MISSING_TEXT,
  RoomWindow,
  SEARCH_FAILED_TEXT,
  SEARCH_TOO_LONG_TEXT,
  SEARCH_TOO_SHORT_TEXT,
  currentHitOf,
  type JumpResult,
} from './RoomWindow';

const seqsOf = (win: RoomWindow) => win.state.messages.map((m) => m.seq);

function setup(seqs: number[], options: { roomId?: string; hits?: number[] } = {}) {
  const room = fakeRoom(seqs, options.hits);
  const onFailure = vi.fn();
  const showToast = vi.fn();
  const win = new RoomWindow({ api: room.api, roomId: options.roomId ?? 'group:g1', token: 'tok', onFailure, showToast });
  return { room, win, onFailure, showToast };
}

/** A window opened on the newest page, as the room screen's first load leaves it. */
async function opened(seqs: number[], options: { roomId?: string; hits?: number[] } = {}) {
  const env = setup(seqs, options);
  env.win.applyFirstPage(await env.room.api.getChatMessages('tok', { limit: 50 }));
  env.room.api.getChatMessages.mockClear();
  return env;
}

function failOnce(room: FakeRoom, error: unknown = new ApiError('x', { status: 500 })) {
  room.api.getChatMessages.mockImplementationOnce(() => Promise.reject(error));
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('RoomWindow first page and live messages', () => {
  it('takes the newest page, raises the watermark and only then gives a drain cursor', async () => {
    const { room, win } = setup(range(1, 120));
    expect(win.drainCursor()).toBeNull();
    win.applyFirstPage(await room.api.getChatMessages('tok', { limit: 50 }));
    expect(seqsOf(win)).toEqual(range(71, 120));
    expect(win.state.liveWatermark).toBe(120);
    expect(win.state.hasMoreOlder).toBe(true);
    expect(win.drainCursor()).toBe(120);
  });

  it('merges live messages by seq without duplicates, the later copy winning', async () => {
    const { win } = await opened(range(1, 10));
    const edited = { ...message(10), content: 'edited' };
    expect(win.mergeLive([message(12), edited, message(11)])).toBe(true);
    expect(seqsOf(win)).toEqual(range(1, 12));
    expect(win.state.messages[9]!.content).toBe('edited');
    expect(win.state.liveWatermark).toBe(12);
  });

  it('keeps 400 in live viewing, dropping the oldest, and knows older history exists again', async () => {
    const { win } = await opened([]);
    win.mergeLive(range(1, 400).map((s) => message(s)));
    // The room started at 1: nothing older was there before the cap dropped a message.
    win.applyFirstPage({ items: [], nextCursor: null });
    expect(win.state.hasMoreOlder).toBe(false);
    win.mergeLive([message(401)]);
    expect(win.state.messages).toHaveLength(400);
    expect(seqsOf(win)[0]).toBe(2);
    expect(win.state.hasMoreOlder).toBe(true);
  });
});

describe('RoomWindow loadOlder and the cap rule', () => {
  it('prepends 50 older messages in order, once per request, and reads has-more from the cursor', async () => {
    const { room, win } = await opened(range(1, 120));
    win.setAtBottom(false);
    const first = win.loadOlder();
    void win.loadOlder(); // in flight: ignored
    await first;
    expect(room.api.getChatMessages).toHaveBeenCalledTimes(1);
    expect(room.api.getChatMessages).toHaveBeenCalledWith('tok', { before: 71, limit: 50, room_id: 'group:g1' });
    expect(seqsOf(win)).toEqual(range(21, 120));
    expect(win.state.hasMoreOlder).toBe(true);
    await win.loadOlder();
    expect(seqsOf(win)).toEqual(range(1, 120));
    expect(win.state.hasMoreOlder).toBe(false);
    await win.loadOlder();
    expect(room.api.getChatMessages).toHaveBeenCalledTimes(2);
  });

  it('leaves out room_id for the open chat', async () => {
    const { room, win } = await opened(range(1, 120), { roomId: 'global' });
    await win.loadOlder();
    expect(room.api.getChatMessages).toHaveBeenCalledWith('tok', { before: 71, limit: 50, room_id: undefined });
  });

  it('lifts the cap while browsing up, and trims back to 400 at the bottom', async () => {
    const { room, win } = await opened(range(1, 1000));
    win.mergeLive(room.messages.slice(600));
    expect(win.state.messages).toHaveLength(400);
    win.setAtBottom(false);
    await win.loadOlder();
    expect(win.state.messages).toHaveLength(450);
    expect(win.state.expanded).toBe(true);
    win.setAtBottom(true);
    expect(seqsOf(win)).toEqual(range(601, 1000));
    expect(win.state.expanded).toBe(false);
    expect(win.state.hasMoreOlder).toBe(true);
    win.setAtBottom(false);
    await win.loadOlder();
    expect(seqsOf(win)[0]).toBe(551);
  });

  it('sends failures to the failure check and clears the in-flight mark', async () => {
    const { room, win, onFailure } = await opened(range(1, 120));
    const error = new ApiError('gone', { status: 403, code: 'not_room_member' });
    failOnce(room, error);
    await win.loadOlder();
    expect(onFailure).toHaveBeenCalledWith(error);
    expect(win.state.olderLoading).toBe(false);
    await win.loadOlder();
    expect(seqsOf(win)[0]).toBe(21);
  });

  it('drops an older page that no longer joins the window', async () => {
    const { room, win } = await opened(range(1, 300));
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const older = win.loadOlder();
    await win.jumpTo(100);
    held.resolve({ items: range(201, 250).map((s) => message(s)), nextCursor: 201 });
    await older;
    expect(seqsOf(win)).toEqual(range(75, 124));
    expect(win.state.olderLoading).toBe(false);
  });

  it('does nothing without a token', async () => {
    const { room, win } = await opened(range(1, 120));
    win.setDeps({ token: null });
    await win.loadOlder();
    expect(room.api.getChatMessages).not.toHaveBeenCalled();
  });
});

describe('RoomWindow jumps', () => {
  it('answers ok at once for a held message and sets the pending jump', async () => {
    const { room, win } = await opened(range(1, 120));
    expect(await win.jumpTo(90)).toBe('ok');
    expect(win.state.pendingJump).toBe(90);
    expect(room.api.getChatMessages).not.toHaveBeenCalled();
    win.consumePendingJump();
    expect(win.state.pendingJump).toBeNull();
  });

  it('loads the page around an unloaded message and anchors there, with the progress bar meanwhile', async () => {
    const { room, win } = await opened(range(1, 300));
    const jump = win.jumpTo(40);
    expect(win.state.jumpBusy).toBe(true);
    expect(await jump).toBe('ok');
    expect(room.api.getChatMessages).toHaveBeenCalledWith('tok', { around: 40, limit: 50, room_id: 'group:g1' });
    expect(seqsOf(win)).toEqual(range(15, 64));
    expect(win.state).toMatchObject({ mode: 'anchored', expanded: true, pendingJump: 40, jumpBusy: false, hasMoreOlder: true });
    expect(win.state.liveWatermark).toBe(300);
  });

  it('finds a deleted message missing but shows its neighbours; an empty page leaves the window', async () => {
    const { room, win } = await opened(range(1, 300).filter((s) => s !== 40));
    expect(await win.jumpTo(40)).toBe('missing');
    expect(win.state.mode).toBe('anchored');
    expect(seqsOf(win)).toContain(41);
    room.api.getChatMessages.mockResolvedValueOnce({ items: [], nextCursor: null });
    const before = win.state.messages;
    expect(await win.jumpTo(5)).toBe('missing');
    expect(win.state.messages).toBe(before);
  });

  it('gives failed after the failure check and leaves the window as it was', async () => {
    const { room, win, onFailure } = await opened(range(1, 300));
    failOnce(room);
    const before = win.state.messages;
    expect(await win.jumpTo(40)).toBe('failed');
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(win.state.messages).toBe(before);
    expect(win.state).toMatchObject({ mode: 'live', jumpBusy: false });
  });

  it('answers busy while a jump loads, and a superseding jump cancels the first', async () => {
    const { room, win } = await opened(range(1, 300));
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const first = win.jumpTo(40);
    expect(await win.jumpTo(60)).toBe('busy');
    const second = win.jumpTo(100, { supersede: true });
    expect(await second).toBe('ok');
    held.resolve({ items: range(15, 64).map((s) => message(s)), nextCursor: 15 });
    expect(await first).toBe('cancelled');
    expect(seqsOf(win)).toContain(100);
    expect(win.state.pendingJump).toBe(100);
  });

  it('forgets a loading jump whose caller no longer wants it', async () => {
    const { room, win } = await opened(range(1, 300));
    room.api.getChatMessages.mockImplementationOnce(() => new Promise(() => {}));
    let wanted = true;
    void win.jumpTo(40, { stillWanted: () => wanted });
    wanted = false;
    expect(await win.jumpTo(90)).toBe('ok');
    expect(win.state.jumpBusy).toBe(false);
  });

  it.each<[JumpResult, string | null]>([
    ['missing', JUMP_MISSING_TEXT],
    ['failed', JUMP_FAILED_TEXT],
    ['ok', null],
    ['cancelled', null],
    ['busy', null],
  ])('reports %s with the right toast', (result, text) => {
    const { win, showToast } = setup([]);
    win.reportJumpResult(result);
    expect(showToast.mock.calls).toEqual(text ? [[text]] : []);
  });

  it('jumps once per initial target and highlights it for 2000 ms', async () => {
    const { win } = await opened(range(1, 300));
    await win.initialJump(40);
    expect(currentHitOf(win.state)).toBe(40);
    await win.initialJump(40);
    vi.advanceTimersByTime(1999);
    expect(win.state.highlightedJump).toBe(40);
    vi.advanceTimersByTime(1);
    expect(win.state.highlightedJump).toBeNull();
    expect(currentHitOf(win.state)).toBeNull();
  });

  it('reports a missing initial target', async () => {
    const { win, showToast } = await opened(range(1, 30));
    await win.initialJump(500);
    expect(showToast).toHaveBeenCalledWith(JUMP_MISSING_TEXT);
    expect(win.state.highlightedJump).toBeNull();
  });
});

describe('RoomWindow anchored mode, loadNewer and goLive', () => {
  it('ignores live messages and sent ones while anchored, and gives no drain cursor', async () => {
    const { win } = await opened(range(1, 300));
    await win.jumpTo(40);
    const before = win.state.messages;
    expect(win.drainCursor()).toBeNull();
    expect(win.mergeLive([message(301)])).toBe(false);
    win.mergeSent(message(302));
    expect(win.state.messages).toBe(before);
  });

  it('loads newer pages until the newest, then returns to live with the watermark at the end', async () => {
    const { room, win } = await opened(range(1, 150));
    await win.jumpTo(40);
    await win.loadNewer();
    expect(room.api.getChatMessages).toHaveBeenLastCalledWith('tok', { after: 64, limit: 50, room_id: 'group:g1' });
    expect(win.state.mode).toBe('anchored');
    expect(seqsOf(win).at(-1)).toBe(114);
    await win.loadNewer();
    expect(seqsOf(win)).toEqual(range(15, 150));
    expect(win.state).toMatchObject({ mode: 'live', expanded: false, liveWatermark: 150 });
    const calls = room.api.getChatMessages.mock.calls.length;
    await win.loadNewer();
    expect(room.api.getChatMessages).toHaveBeenCalledTimes(calls);
  });

  it('drops a newer page that arrives after the window was replaced', async () => {
    const { room, win } = await opened(range(1, 300));
    await win.jumpTo(40);
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const newer = win.loadNewer();
    await win.goLive();
    held.resolve({ items: range(65, 114).map((s) => message(s)), nextCursor: 114 });
    await newer;
    expect(seqsOf(win)).toEqual(range(251, 300));
    expect(win.state.newerLoading).toBe(false);
  });

  it('goes live with the newest page and raises the watermark', async () => {
    const { room, win } = await opened(range(1, 300));
    await win.jumpTo(40);
    room.messages.push(message(301));
    await win.goLive();
    expect(room.api.getChatMessages).toHaveBeenLastCalledWith('tok', { limit: 50, room_id: 'group:g1' });
    expect(seqsOf(win)).toEqual(range(252, 301));
    expect(win.state).toMatchObject({ mode: 'live', expanded: false, liveWatermark: 301, hasMoreOlder: true });
    expect(win.drainCursor()).toBe(301);
  });

  it('tells the member when going live fails and stays anchored', async () => {
    const { room, win, onFailure, showToast } = await opened(range(1, 300));
    await win.jumpTo(40);
    failOnce(room);
    await win.goLive();
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(showToast).toHaveBeenCalledWith(GO_LIVE_FAILED_TEXT);
    expect(win.state.mode).toBe('anchored');
  });

  it('drops answers after dispose', async () => {
    const { room, win, onFailure } = await opened(range(1, 300));
    const listener = vi.fn();
    win.subscribe(listener);
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const jump = win.jumpTo(40);
    win.dispose();
    held.reject(new Error('late'));
    expect(await jump).toBe('cancelled');
    expect(onFailure).not.toHaveBeenCalled();
    expect(listener).toHaveBeenCalledTimes(1); // the progress bar, before dispose
  });
});

describe('RoomWindow in-room search', () => {
  const hits230 = range(1, 230).reverse().map((i) => i * 2);

  async function searching(hits: number[], roomId = 'global') {
    const env = await opened(range(1, 500), { roomId, hits });
    env.win.openSearch();
    env.win.setSearchQuery('  hello ');
    return env;
  }

  it('opens empty, refocuses when open, and closes clean', async () => {
    const { win } = await opened([]);
    win.openSearch();
    expect(win.state.search).toMatchObject({ open: true, query: '', hits: [], index: 0, searched: false, focusCounter: 1 });
    win.setSearchQuery('ab');
    win.openSearch();
    expect(win.state.search).toMatchObject({ open: true, query: 'ab', focusCounter: 2 });
    win.closeSearch();
    expect(win.state.search).toMatchObject({ open: false, query: '', hits: [], searched: false });
  });

  it.each([
    ['a', SEARCH_TOO_SHORT_TEXT],
    [' b ', SEARCH_TOO_SHORT_TEXT],
    ['x'.repeat(51), SEARCH_TOO_LONG_TEXT],
  ])('refuses the query %j', async (query, text) => {
    const { win, room, showToast } = await opened([]);
    win.openSearch();
    win.setSearchQuery(query);
    await win.submitSearch();
    expect(showToast).toHaveBeenCalledWith(text);
    expect(room.api.searchChatMessages).not.toHaveBeenCalled();
  });

  it('stops after 4 requests of 50, marks capped and jumps to the newest hit', async () => {
    const { win, room } = await searching(hits230);
    await win.submitSearch();
    const calls = room.api.searchChatMessages.mock.calls.map((c) => c[1]);
    expect(calls).toEqual([
      { q: 'hello', room_id: 'global', limit: 50 },
      { q: 'hello', room_id: 'global', limit: 50, before: 50 },
      { q: 'hello', room_id: 'global', limit: 50, before: 100 },
      { q: 'hello', room_id: 'global', limit: 50, before: 150 },
    ]);
    expect(win.state.search).toMatchObject({ hits: hits230.slice(0, 200), index: 0, capped: true, searched: true });
    expect(win.state.pendingJump).toBe(460);
    expect(currentHitOf(win.state)).toBe(460);
  });

  it('is not capped when the fourth reply ends the results, and finds nothing without a toast', async () => {
    const { win } = await searching(range(1, 200).reverse());
    await win.submitSearch();
    expect(win.state.search).toMatchObject({ capped: false, searched: true });
    expect(win.state.search.hits).toHaveLength(200);
    const empty = await searching([]);
    await empty.win.submitSearch();
    expect(empty.win.state.search).toMatchObject({ hits: [], searched: true });
    expect(empty.showToast).not.toHaveBeenCalled();
    expect(empty.win.state.mode).toBe('live');
  });

  it('Enter on the unchanged query finds the next hit, wrapping; Shift+Enter the previous; a changed query searches again', async () => {
    const { win, room } = await searching([480, 470, 460]);
    await win.submitOrStep();
    expect(room.api.searchChatMessages).toHaveBeenCalledTimes(1);
    expect(currentHitOf(win.state)).toBe(480);
    // Surrounding spaces do not make it another query.
    win.setSearchQuery('hello');
    for (const expected of [470, 460, 480]) {
      win.consumePendingJump();
      await win.submitOrStep();
      expect(currentHitOf(win.state)).toBe(expected);
    }
    win.consumePendingJump();
    await win.submitOrStep(true);
    expect(currentHitOf(win.state)).toBe(460);
    expect(room.api.searchChatMessages).toHaveBeenCalledTimes(1);

    win.setSearchQuery('hello there');
    await win.submitOrStep();
    expect(room.api.searchChatMessages).toHaveBeenCalledTimes(2);
    expect(room.api.searchChatMessages.mock.calls[1]![1]).toMatchObject({ q: 'hello there' });
    expect(win.state.search.index).toBe(0);
  });

  it('steps through hits newest first, clamped at both ends', async () => {
    const { win } = await searching([480, 470, 460]);
    await win.submitSearch();
    await win.searchNewer();
    expect(win.state.search.index).toBe(0);
    await win.searchOlder();
    await win.searchOlder();
    expect(win.state.search.index).toBe(2);
    expect(win.state.pendingJump).toBe(460);
    win.consumePendingJump();
    await win.searchOlder();
    expect(win.state.search.index).toBe(2);
    expect(win.state.pendingJump).toBeNull();
    await win.searchNewer();
    expect(currentHitOf(win.state)).toBe(470);
  });

  it('ignores a step while a jump is loading', async () => {
    const { win, room } = await searching([480, 40, 30]);
    await win.submitSearch();
    room.api.getChatMessages.mockImplementationOnce(() => new Promise(() => {}));
    void win.searchOlder();
    expect(win.state.jumpBusy).toBe(true);
    await win.searchNewer();
    expect(win.state.search.index).toBe(1);
  });

  it('drops the late answers of a superseded search', async () => {
    const { win, room } = await searching([480, 470]);
    const stale = deferred<SearchPage>();
    room.api.searchChatMessages.mockImplementationOnce(() => stale.promise);
    const first = win.submitSearch();
    room.searchHits = [460];
    win.setSearchQuery('other');
    await win.submitSearch();
    stale.resolve({ items: [{ ...message(480), has_media: false, media_kind: null }], nextCursor: null });
    await first;
    expect(win.state.search.hits).toEqual([460]);
    expect(win.state.pendingJump).toBe(460);
  });

  it('a new search supersedes a jump of the old search that is still loading', async () => {
    const { win, room, showToast } = await searching([40]);
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const old = win.submitSearch();
    await vi.waitFor(() => expect(win.state.jumpBusy).toBe(true));
    room.searchHits = [470];
    await win.submitSearch();
    expect(win.state).toMatchObject({ jumpBusy: false, pendingJump: 470, mode: 'live' });
    held.resolve({ items: range(15, 64).map((s) => message(s)), nextCursor: 15 });
    await old;
    expect(win.state.mode).toBe('live');
    expect(seqsOf(win)).toEqual(range(451, 500));
    expect(showToast).not.toHaveBeenCalled();
  });

  it('reports a failed search only while it is still the current one', async () => {
    const { win, room, onFailure, showToast } = await searching([480]);
    room.api.searchChatMessages.mockRejectedValueOnce(new ApiError('x', { status: 500 }));
    await win.submitSearch();
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(showToast).toHaveBeenCalledWith(SEARCH_FAILED_TEXT);
    const held = deferred<SearchPage>();
    room.api.searchChatMessages.mockImplementationOnce(() => held.promise);
    const pending = win.submitSearch();
    win.closeSearch();
    held.reject(new ApiError('x', { status: 500 }));
    await pending;
    expect(onFailure).toHaveBeenCalledTimes(2);
    expect(showToast).toHaveBeenCalledTimes(1);
  });

  it('closing drops a loading jump of the search and clears the progress bar', async () => {
    const { win, room, showToast } = await searching([40]);
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    const search = win.submitSearch();
    await vi.waitFor(() => expect(win.state.jumpBusy).toBe(true));
    win.closeSearch();
    expect(win.state.jumpBusy).toBe(false);
    held.resolve({ items: range(15, 64).map((s) => message(s)), nextCursor: 15 });
    await search;
    expect(win.state.mode).toBe('live');
    expect(showToast).not.toHaveBeenCalled();
  });
});

describe('RoomWindow messages kept from an earlier visit', () => {
  it('shows them at once without a drain cursor; an overlapping first page merges them', async () => {
    const { room, win } = setup(range(1, 60));
    win.applyCachedMessages(range(1, 55).map((seq) => message(seq)));
    expect(seqsOf(win)).toEqual(range(1, 55));
    expect(win.drainCursor()).toBeNull();
    win.applyFirstPage(await room.api.getChatMessages('tok', { limit: 50 }));
    expect(seqsOf(win)).toEqual(range(1, 60));
    expect(win.drainCursor()).toBe(60);
  });

  it('a first page that does not reach them replaces them, leaving no hole', async () => {
    const { room, win } = setup(range(1, 200));
    win.applyCachedMessages(range(1, 20).map((seq) => message(seq)));
    win.applyFirstPage(await room.api.getChatMessages('tok', { limit: 50 }));
    expect(seqsOf(win)).toEqual(range(151, 200));
    expect(win.state.hasMoreOlder).toBe(true);
  });
});
