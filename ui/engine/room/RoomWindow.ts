// The part of a room's history that a room screen holds: normally the newest messages ("live"),
// or a page around an older message the member jumped to ("anchored"); with its page loads,
// jumps and the in-room search. Late answers are dropped by generation numbers, by checking
// that the window still ends where the request started, and after `dispose`.

import { isNumericSeq } from '../firstUnreadSeq';
import { LIVE_WINDOW_CAP, mergeMessageWindow } from '../messageWindow';
import { roomIdParam } from '../roomKey';
import { validateSearchQuery } from '../searchText';
import type { ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, MessagePage, RoomKey } from '../../services/wire';

export const PAGE_SIZE = 50;
export const INITIAL_JUMP_HIGHLIGHT_MS = 2000;
export const SEARCH_PAGE_SIZE = 50;
export const SEARCH_MAX_PAGES = 4;

export const JUMP_MISSING_TEXT = '메시지를 찾을 수 없어요';
export const JUMP_FAILED_TEXT = '메시지를 불러오지 못했어요. 잠시 후 다시 시도해주세요.';
export const GO_LIVE_FAILED_TEXT = '최신 메시지를 불러오지 못했어요. 잠시 후 다시 시도해주세요.';
export const SEARCH_TOO_SHORT_TEXT = '검색어는 2자 이상 입력해 주세요';
export const SEARCH_TOO_LONG_TEXT = '검색어는 50자까지 입력할 수 있어요';
export const SEARCH_FAILED_TEXT = '검색에 실패했어요. 잠시 후 다시 시도해 주세요';

export type ViewMode = 'live' | 'anchored';
export type JumpResult = 'ok' | 'missing' | 'failed' | 'cancelled' | 'busy';
export type SearchStep = 'older' | 'newer';

export interface JumpOptions {
  /** Replace a jump that is still loading instead of answering "busy". */
  supersede?: boolean;
  /** Checked again when the page arrives; a false answer drops the jump. */
  stillWanted?: () => boolean;
}

export interface RoomSearchState {
  open: boolean;
  query: string;
  /** `seq`s of the hits, newest first. */
  hits: readonly number[];
  index: number;
  capped: boolean;
  searched: boolean;
  /** The trimmed query whose hits are held; Enter on it again steps instead of searching. */
  searchedQuery: string | null;
  /** Advanced on every open so that the bar focuses and selects its field again. */
  focusCounter: number;
}

export interface RoomWindowState {
  /** Never changed in place: every change makes a new list. */
  messages: ChatMessage[];
  mode: ViewMode;
  /** Highest `seq` held for live catch-up; drains ask for what comes after it. */
  liveWatermark: number;
  hasMoreOlder: boolean;
  /** The live cap is lifted while older history is browsed. */
  expanded: boolean;
  atBottom: boolean;
  olderLoading: boolean;
  newerLoading: boolean;
  /** A jump to a message outside the window is loading (the progress bar shows). */
  jumpBusy: boolean;
  /** A `seq` the list scrolls to and flashes once it holds it. */
  pendingJump: number | null;
  /** The target of the initial jump, shown as the current hit for a while. */
  highlightedJump: number | null;
  search: RoomSearchState;
}

export type RoomWindowApi = Pick<ChatApiClient, 'getChatMessages' | 'searchChatMessages'>;

export interface RoomWindowDeps {
  api: RoomWindowApi;
  roomId: RoomKey;
  token: string | null;
  /** The room screen's failure check (a lost membership ends the room). */
  onFailure: (error: unknown) => void;
  /** The room toast. */
  showToast: (text: string) => void;
}

const CLOSED_SEARCH: RoomSearchState = {
  open: false,
  query: '',
  hits: [],
  index: 0,
  capped: false,
  searched: false,
  searchedQuery: null,
  focusCounter: 0,
};

export const INITIAL_ROOM_WINDOW: RoomWindowState = {
  messages: [],
  mode: 'live',
  liveWatermark: 0,
  hasMoreOlder: true,
  expanded: false,
  atBottom: true,
  olderLoading: false,
  newerLoading: false,
  jumpBusy: false,
  pendingJump: null,
  highlightedJump: null,
  search: CLOSED_SEARCH,
};

function lowestSeq(messages: readonly ChatMessage[]): number | null {
  let low: number | null = null;
  for (const m of messages) if (isNumericSeq(m.seq) && (low === null || m.seq < low)) low = m.seq;
  return low;
}

function highestSeq(messages: readonly ChatMessage[]): number | null {
  let high: number | null = null;
  for (const m of messages) if (isNumericSeq(m.seq) && (high === null || m.seq > high)) high = m.seq;
  return high;
}

function hasCursor(page: { nextCursor?: unknown }): boolean {
  return page.nextCursor !== null && page.nextCursor !== undefined;
}

function itemsOf(page: MessagePage | null | undefined): ChatMessage[] {
  return Array.isArray(page?.items) ? page.items.filter((m) => isNumericSeq(m.seq)) : [];
}

/** The hit marked as current: the search's hit at its index, else the initial jump's target. */
export function currentHitOf(state: RoomWindowState): number | null {
  const { hits, index } = state.search;
  if (hits.length > 0) return hits[index] ?? null;
  return state.highlightedJump;
}

interface LoadingJump {
  generation: number;
  wanted: () => boolean;
}

export class RoomWindow {
  private current: RoomWindowState = INITIAL_ROOM_WINDOW;
  private readonly listeners = new Set<() => void>();
  private disposed = false;
  private firstPageReceived = false;
  /** Messages kept from an earlier visit are on screen, and no page has answered yet. */
  private showingCached = false;
  private jumpGeneration = 0;
  private loadingJump: LoadingJump | null = null;
  private searchGeneration = 0;
  private initialJumpTarget: number | null = null;
  private highlightTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private deps: RoomWindowDeps) {}

  get state(): RoomWindowState {
    return this.current;
  }

  /** Token and callbacks may change while the room stays open. */
  setDeps(deps: Partial<RoomWindowDeps>): void {
    this.deps = { ...this.deps, ...deps };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The room screen is gone: nothing changes any more and late answers are dropped. */
  dispose = (): void => {
    this.disposed = true;
    this.listeners.clear();
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = null;
  };

  private set(patch: Partial<RoomWindowState>): void {
    if (this.disposed) return;
    const next = { ...this.current, ...patch };
    const changed = (Object.keys(patch) as (keyof RoomWindowState)[]).some((key) => !Object.is(this.current[key], next[key]));
    if (!changed) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }

  private setSearch(patch: Partial<RoomSearchState>): void {
    this.set({ search: { ...this.current.search, ...patch } });
  }

  private get cap(): number {
    return this.current.expanded ? Number.POSITIVE_INFINITY : LIVE_WINDOW_CAP;
  }

  /**
   * Merges under the current cap. When the cap drops the oldest messages, older history exists
   * again, even if an earlier page had reached the start of the room.
   */
  private capMerge(incoming: readonly ChatMessage[]): Partial<RoomWindowState> {
    const all = mergeMessageWindow(this.current.messages, incoming);
    const cap = this.cap;
    if (all.length <= cap) return { messages: all };
    return { messages: all.slice(all.length - cap), hasMoreOlder: true };
  }

  // ---- messages from elsewhere (first load, realtime, sending, reactions, removals) ----

  /**
   * The room as it was last seen, shown at once while the first page is on its way. It does not
   * count as a first page: live catching up waits for the service's own answer.
   */
  applyCachedMessages = (messages: readonly ChatMessage[]): void => {
    if (this.firstPageReceived || this.current.messages.length > 0) return;
    const items = messages.filter((m) => isNumericSeq(m.seq));
    if (items.length === 0) return;
    this.showingCached = true;
    this.set({ messages: mergeMessageWindow([], items, LIVE_WINDOW_CAP), hasMoreOlder: true });
  };

  /**
   * The messages after the kept ones, asked for instead of the newest page when the room opened
   * on its kept messages: together they are the room up to now, so they count as the first page.
   * False when the kept messages are no longer what the window shows (the newest page is asked
   * for then).
   */
  applyCatchUp = (messages: readonly ChatMessage[]): boolean => {
    if (this.disposed || !this.showingCached || this.firstPageReceived) return false;
    const items = messages.filter((m) => isNumericSeq(m.seq));
    this.showingCached = false;
    this.firstPageReceived = true;
    const merged = this.capMerge(items);
    this.set({
      ...merged,
      liveWatermark: Math.max(this.current.liveWatermark, highestSeq(merged.messages ?? this.current.messages) ?? 0),
    });
    return true;
  };

  /** The newest page of the first load or its retry. */
  applyFirstPage = (page: MessagePage): void => {
    const items = itemsOf(page);
    this.firstPageReceived = true;
    if (this.showingCached) {
      this.showingCached = false;
      // Kept messages that do not reach the newest page would leave a hole in the room: the
      // page alone is shown then.
      const keptTop = highestSeq(this.current.messages);
      const pageLow = lowestSeq(items);
      if (keptTop !== null && pageLow !== null && pageLow > keptTop + 1) this.set({ messages: [] });
    }
    this.set({
      ...this.capMerge(items),
      liveWatermark: Math.max(this.current.liveWatermark, highestSeq(items) ?? 0),
      hasMoreOlder: hasCursor(page),
    });
  };

  /**
   * Where a live drain starts: after the live watermark; null while anchored (drains are
   * suspended) and before the first page (asking after 0 would fetch the room's oldest messages).
   */
  drainCursor = (): number | null => {
    if (this.disposed || this.current.mode === 'anchored' || !this.firstPageReceived) return null;
    return this.current.liveWatermark;
  };

  /** Realtime and polling messages: merged in live mode only. True when they were taken. */
  mergeLive = (messages: readonly ChatMessage[]): boolean => {
    if (this.disposed || this.current.mode === 'anchored') return false;
    const items = messages.filter((m) => isNumericSeq(m.seq));
    if (items.length === 0) return true;
    this.set({
      ...this.capMerge(items),
      liveWatermark: Math.max(this.current.liveWatermark, highestSeq(items) ?? 0),
    });
    return true;
  };

  /**
   * The member's own sent message. While anchored it is left out: the window would otherwise
   * end at it and loading newer pages would skip everything between. It shows on return to live.
   */
  mergeSent = (message: ChatMessage): void => {
    if (this.current.mode === 'anchored' || !isNumericSeq(message.seq)) return;
    this.set(this.capMerge([message]));
  };

  /** Reaction counts and removals: any change of the list that keeps its order. */
  updateMessages = (change: (messages: ChatMessage[]) => ChatMessage[]): void => {
    this.set({ messages: change(this.current.messages) });
  };

  // ---- the list's reports ----

  setAtBottom = (atBottom: boolean): void => {
    if (!atBottom) {
      this.set({ atBottom });
      return;
    }
    const { messages } = this.current;
    if (messages.length > LIVE_WINDOW_CAP) {
      this.set({ atBottom, expanded: false, messages: messages.slice(messages.length - LIVE_WINDOW_CAP), hasMoreOlder: true });
    } else {
      this.set({ atBottom, expanded: false });
    }
  };

  consumePendingJump = (): void => {
    this.set({ pendingJump: null });
  };

  // ---- page loads ----

  loadOlder = async (): Promise<void> => {
    const { token, api, roomId } = this.deps;
    const state = this.current;
    const before = lowestSeq(state.messages);
    if (!token || state.olderLoading || !state.hasMoreOlder || before === null || this.disposed) return;
    this.set({ olderLoading: true });
    try {
      const page = await api.getChatMessages(token, { before, limit: PAGE_SIZE, room_id: roomIdParam(roomId) });
      // A window replaced or trimmed meanwhile no longer starts where this page ends.
      if (this.disposed || lowestSeq(this.current.messages) !== before) return;
      if (!this.current.atBottom) this.set({ expanded: true });
      this.set({ ...this.capMerge(itemsOf(page)), hasMoreOlder: hasCursor(page) });
    } catch (error) {
      if (!this.disposed) this.deps.onFailure(error);
    } finally {
      this.set({ olderLoading: false });
    }
  };

  loadAround = async (seq: number, stillWanted: () => boolean): Promise<JumpResult> => {
    const { token, api, roomId } = this.deps;
    if (!token || this.disposed) return 'cancelled';
    let page: MessagePage;
    try {
      page = await api.getChatMessages(token, { around: seq, limit: PAGE_SIZE, room_id: roomIdParam(roomId) });
    } catch (error) {
      if (this.disposed) return 'cancelled';
      this.deps.onFailure(error);
      return 'failed';
    }
    if (this.disposed || !stillWanted()) return 'cancelled';
    const items = itemsOf(page);
    if (items.length === 0) return 'missing';
    const messages = mergeMessageWindow([], items);
    this.set({
      messages,
      hasMoreOlder: hasCursor(page),
      expanded: true,
      mode: 'anchored',
      pendingJump: seq,
    });
    return messages.some((m) => m.seq === seq) ? 'ok' : 'missing';
  };

  loadNewer = async (): Promise<void> => {
    const { token, api, roomId } = this.deps;
    const state = this.current;
    if (!token || state.mode !== 'anchored' || state.newerLoading || this.disposed) return;
    const after = highestSeq(state.messages) ?? 0;
    this.set({ newerLoading: true });
    try {
      const page = await api.getChatMessages(token, { after, limit: PAGE_SIZE, room_id: roomIdParam(roomId) });
      if (this.disposed || this.current.mode !== 'anchored' || (highestSeq(this.current.messages) ?? 0) !== after) return;
      const messages = mergeMessageWindow(this.current.messages, itemsOf(page));
      if (hasCursor(page)) {
        this.set({ messages });
      } else {
        this.set({ messages, liveWatermark: highestSeq(messages) ?? 0, expanded: false, mode: 'live' });
      }
    } catch (error) {
      if (!this.disposed) this.deps.onFailure(error);
    } finally {
      this.set({ newerLoading: false });
    }
  };

  goLive = async (): Promise<void> => {
    const { token, api, roomId } = this.deps;
    if (!token || this.disposed) return;
    try {
      const page = await api.getChatMessages(token, { limit: PAGE_SIZE, room_id: roomIdParam(roomId) });
      if (this.disposed) return;
      const messages = mergeMessageWindow([], itemsOf(page));
      this.set({
        messages,
        hasMoreOlder: hasCursor(page),
        liveWatermark: Math.max(this.current.liveWatermark, highestSeq(messages) ?? 0),
        expanded: false,
        mode: 'live',
      });
    } catch (error) {
      if (this.disposed) return;
      this.deps.onFailure(error);
      this.deps.showToast(GO_LIVE_FAILED_TEXT);
    }
  };

  // ---- jumps ----

  private forgetLoadingJump(): void {
    this.loadingJump = null;
    this.set({ jumpBusy: false });
  }

  /** A loading jump whose caller no longer wants it stops holding the progress bar. */
  private dropStaleJump(): void {
    if (this.loadingJump && !this.loadingJump.wanted()) this.forgetLoadingJump();
  }

  jumpTo = async (seq: number, options: JumpOptions = {}): Promise<JumpResult> => {
    if (this.disposed) return 'cancelled';
    this.dropStaleJump();
    if (this.loadingJump && !options.supersede) return 'busy';
    const generation = ++this.jumpGeneration;
    if (this.loadingJump) this.forgetLoadingJump();
    const callerWants = options.stillWanted;
    const wanted = () => !this.disposed && generation === this.jumpGeneration && (callerWants ? callerWants() : true);
    if (!wanted()) return 'cancelled';
    if (this.current.messages.some((m) => m.seq === seq)) {
      this.set({ pendingJump: seq });
      return 'ok';
    }
    this.loadingJump = { generation, wanted };
    this.set({ jumpBusy: true });
    try {
      const result = await this.loadAround(seq, wanted);
      return wanted() ? result : 'cancelled';
    } finally {
      if (this.loadingJump?.generation === generation) this.forgetLoadingJump();
    }
  };

  reportJumpResult = (result: JumpResult): void => {
    if (this.disposed) return;
    if (result === 'missing') this.deps.showToast(JUMP_MISSING_TEXT);
    else if (result === 'failed') this.deps.showToast(JUMP_FAILED_TEXT);
  };

  /** A quote whose message the list does not hold. */
  quoteJump = async (seq: number): Promise<void> => {
    this.reportJumpResult(await this.jumpTo(seq));
  };

  /** The room was opened at a message (search result, link): jump there once per target. */
  initialJump = async (seq: number): Promise<void> => {
    if (this.initialJumpTarget === seq || this.disposed) return;
    this.initialJumpTarget = seq;
    const result = await this.jumpTo(seq, { supersede: true });
    if (result !== 'ok') {
      this.reportJumpResult(result);
      return;
    }
    if (this.disposed) return;
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.set({ highlightedJump: seq });
    this.highlightTimer = setTimeout(() => {
      this.highlightTimer = null;
      if (this.current.highlightedJump === seq) this.set({ highlightedJump: null });
    }, INITIAL_JUMP_HIGHLIGHT_MS);
  };

  // ---- in-room search ----

  openSearch = (): void => {
    const search = this.current.search;
    const focusCounter = search.focusCounter + 1;
    if (search.open) this.setSearch({ focusCounter });
    else this.set({ search: { ...CLOSED_SEARCH, open: true, focusCounter } });
  };

  closeSearch = (): void => {
    this.searchGeneration++;
    this.dropStaleJump();
    this.set({ search: { ...CLOSED_SEARCH, focusCounter: this.current.search.focusCounter } });
  };

  setSearchQuery = (query: string): void => {
    this.setSearch({ query });
  };

  submitSearch = async (): Promise<void> => {
    if (this.disposed) return;
    const checked = validateSearchQuery(this.current.search.query);
    if (!checked.ok) {
      this.deps.showToast(checked.reason === 'too_short' ? SEARCH_TOO_SHORT_TEXT : SEARCH_TOO_LONG_TEXT);
      return;
    }
    const generation = ++this.searchGeneration;
    const current = () => !this.disposed && generation === this.searchGeneration;
    this.dropStaleJump();
    const { token, api, roomId } = this.deps;
    if (!token) return;

    const hits: number[] = [];
    let capped = false;
    try {
      let before: number | string | null = null;
      for (let page = 1; page <= SEARCH_MAX_PAGES; page++) {
        // The in-room search names the room by its key even for the open chat.
        const answer = await api.searchChatMessages(token, {
          q: checked.query,
          room_id: roomId,
          limit: SEARCH_PAGE_SIZE,
          ...(before !== null ? { before } : {}),
        });
        if (!current()) return;
        for (const item of Array.isArray(answer?.items) ? answer.items : []) {
          if (isNumericSeq(item.seq)) hits.push(item.seq);
        }
        const cursor = answer?.nextCursor;
        if (cursor === null || cursor === undefined) break;
        if (page === SEARCH_MAX_PAGES) capped = true;
        before = cursor;
      }
    } catch (error) {
      if (this.disposed) return;
      this.deps.onFailure(error);
      if (current()) this.deps.showToast(SEARCH_FAILED_TEXT);
      return;
    }

    this.setSearch({ hits, index: 0, capped, searched: true, searchedQuery: checked.query });
    const first = hits[0];
    if (first === undefined) return;
    const result = await this.jumpTo(first, { supersede: true, stillWanted: current });
    if (current()) this.reportJumpResult(result);
  };

  /**
   * Enter in the field: on the query whose hits are shown, the next hit (older; with Shift the
   * previous one), wrapping at the ends as find does in desktop programs; on a changed query (or
   * one that found nothing) a new search.
   */
  submitOrStep = async (backward = false): Promise<void> => {
    if (this.disposed) return;
    const { hits, searchedQuery, query } = this.current.search;
    const checked = validateSearchQuery(query);
    if (!checked.ok || searchedQuery === null || checked.query !== searchedQuery || hits.length === 0) {
      await this.submitSearch();
      return;
    }
    await this.stepSearch(backward ? 'newer' : 'older', true);
  };

  stepSearch = async (step: SearchStep, wrap = false): Promise<void> => {
    if (this.disposed || this.current.jumpBusy) return;
    const { hits, index } = this.current.search;
    if (hits.length === 0) return;
    const moved = index + (step === 'older' ? 1 : -1);
    const next = wrap ? (moved + hits.length) % hits.length : Math.min(hits.length - 1, Math.max(0, moved));
    if (next === index) return;
    this.setSearch({ index: next });
    const generation = this.searchGeneration;
    const current = () => !this.disposed && generation === this.searchGeneration;
    const result = await this.jumpTo(hits[next]!, { stillWanted: current });
    if (current()) this.reportJumpResult(result);
  };

  /** "이전(더 과거) 결과": hits come newest first. */
  searchOlder = (): Promise<void> => this.stepSearch('older');
  /** "다음(더 최신) 결과". */
  searchNewer = (): Promise<void> => this.stepSearch('newer');
}
