// The scrolling list of a room's message window: where it starts, how it keeps the reading
// position when history is prepended, when it follows new messages, when it asks for more, how
// it flashes a jumped-to message, and the pill back to the newest ("새 메시지" when news came,
// "최신으로" otherwise) whenever the newest message is out of view. It draws only the rows the
// member can reach soon (see drawnRows).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon } from '../Icon';
import type { MentionHandler } from '../MessageContent';
import type { SignedUrlReaders } from '../MessageMedia';
import type { ReadCountMap } from '../readCounts';
import type { ReadDisplayMode } from '../readMarkText';
import type { ViewMode } from './RoomWindow';
import { distanceToEnd, findRow, rowElements, rowOf, rowOffset, scrollToEnd, visibleSeqRange } from './listRows';
import { recordHeights, shiftAbove } from './rowHeights';
import { useTabStops } from './useTabStops';
import {
  DRAW_AHEAD_VIEWS,
  DRAW_ALL,
  DRAW_KEEP_ROWS,
  DRAWN_AT_END,
  DRAWN_MAX,
  NEWEST_ROWS,
  drawnAround,
  drawnEnd,
  drawnFurther,
  drawnFurtherDown,
  drawnIncluding,
  drawnStart,
  trimmedAbove,
  trimmedBelow,
  type DrawFrom,
  type DrawnRange,
} from './drawnRows';
import { RowRun, splitRuns } from './RowRun';
import type { ChatMessage } from '../../services/wire';

export const AT_BOTTOM_PX = 140;
export const LOAD_OLDER_PX = 60;
export const LOAD_THROTTLE_MS = 1000;
export const JUMP_OFFSET_PX = 60;
export const FLASH_MS = 1500;
export const VIEWPORT_REPORT_MS = 300;

export interface MessageListProps extends SignedUrlReaders {
  messages: readonly ChatMessage[];
  myId: string;
  readCounts: ReadCountMap;
  readMode: ReadDisplayMode;
  isDmRoom: boolean;
  onMention?: MentionHandler | undefined;
  /** The signed-URL render counter. */
  mediaVersion: number;
  /** The first unread `seq`; the list starts there once `anchorReady`. */
  anchorSeq: number | null;
  anchorReady: boolean;
  mode: ViewMode;
  pendingJump: number | null;
  onPendingJumpConsumed: () => void;
  hits: readonly number[];
  currentHit: number | null;
  onLoadOlder: () => void;
  onLoadNewer: () => void;
  onAtBottomChange: (atBottom: boolean) => void;
  onViewportChange: (low: number, high: number) => void;
  /** A quoted message the list does not hold. */
  onQuoteJump: (seq: number) => void;
  onContextMenu?: ((message: ChatMessage, point: { x: number; y: number }) => void) | undefined;
  onToggleReaction?: ((message: ChatMessage) => void) | undefined;
  onImageClick?: ((url: string) => void) | undefined;
  onVideoClick?: ((path: string) => void) | undefined;
}

interface Snapshot {
  scrollTop: number;
  scrollHeight: number;
  distance: number;
}

/** Where a menu opened from the keyboard appears: beside the row's bubble. */
function menuPointFor(row: HTMLElement): { x: number; y: number } {
  const box = (row.querySelector('.bubble, .message-media-only, .message-system') ?? row).getBoundingClientRect();
  return { x: Math.round(box.left + Math.min(box.width / 2, 24)), y: Math.round(box.top + Math.min(box.height, 24)) };
}

/** Keys that open the focused message's menu: Enter, the Menu key, Shift+F10. */
function isMenuKey(event: KeyboardEvent): boolean {
  if (event.isComposing || event.altKey || event.ctrlKey || event.metaKey) return false;
  return event.key === 'Enter' || event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
}

const ROW_MOVES: Record<string, (at: number, count: number) => number> = {
  ArrowUp: (at) => at - 1,
  ArrowDown: (at) => at + 1,
  Home: () => 0,
  End: (_at, count) => count - 1,
};

export { visibleSeqRange };

export function MessageList(props: MessageListProps) {
  const { messages, myId, readCounts, anchorSeq, anchorReady, hits, currentHit } = props;
  const listRef = useRef<HTMLDivElement>(null);
  // Event handlers, timers and effects read the newest inputs through this record.
  const latest = useRef(props);
  latest.current = props;

  const positioned = useRef(false);
  const reportedAtBottom = useRef<boolean | null>(null);
  const committed = useRef<readonly ChatMessage[]>([]);
  const committedMode = useRef<ViewMode>(props.mode);
  const snapshot = useRef<Snapshot | null>(null);
  const lastOlderAt = useRef(Number.NEGATIVE_INFINITY);
  const lastNewerAt = useRef(Number.NEGATIVE_INFINITY);
  const viewportTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastRange = useRef<string>('');
  const flashing = useRef<number | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flashFrame = useRef<number | null>(null);
  // News arrived while the member was away from the end; the newest message is out of view.
  const [news, setNews] = useState(false);
  const [away, setAway] = useState(false);
  const [flashSeq, setFlashSeq] = useState<number | null>(null);
  // The held messages the list draws: from `start` to before `end`.
  const [range, setRange] = useState<DrawnRange>(NEWEST_ROWS);
  const end = drawnEnd(messages, range.until);
  const start = Math.min(drawnStart(messages, range.from, end), Math.max(0, end - 1));
  const firstDrawn = messages[start]?.seq ?? null;
  const lastDrawn = messages[end - 1]?.seq ?? null;
  const drawn = useRef({ range, start, end });
  drawn.current = { range, start, end };
  const setDrawFrom = useCallback((from: DrawFrom) => setRange((r) => ({ ...r, from })), []);
  const committedFirst = useRef<number | null>(null);
  const committedLast = useRef<number | null>(null);
  const committedEndDrawn = useRef(true);
  // A row to show, or to focus, once it is drawn; the newest, once drawn.
  const pendingShow = useRef<number | null>(null);
  const pendingFocus = useRef<number | null>(null);
  const pendingEnd = useRef(false);
  // The row that keeps the list's tab stop; the newest drawn row until the member moves.
  const [activeSeq, setActiveSeq] = useState<number | null>(null);
  const activeAt = activeSeq !== null ? messages.findIndex((m) => m.seq === activeSeq) : -1;
  const tabStopSeq = activeAt >= start && activeAt < end ? activeSeq : (messages[end - 1]?.seq ?? null);

  // Measured before the new rows reach the page: how far from the end the member was, and the
  // content height that a prepend grows.
  const list = listRef.current;
  if (list && (committed.current !== messages || committedFirst.current !== firstDrawn || committedLast.current !== lastDrawn)) {
    snapshot.current = { scrollTop: list.scrollTop, scrollHeight: list.scrollHeight, distance: distanceToEnd(list) };
  }

  /** Draws more rows so that the held message `seq` is on the page; false when it is not held. */
  const drawTo = useCallback((seq: number): boolean => {
    const held = latest.current.messages;
    const index = held.findIndex((m) => m.seq === seq);
    if (index < 0) return false;
    const { start: first, end: after } = drawn.current;
    if (index < first && after - index <= DRAWN_MAX) setDrawFrom(drawnIncluding(held, first, index));
    else setRange(drawnAround(held, index));
    return true;
  }, [setDrawFrom]);

  /**
   * While the member reads above the end (or pages through older history) the rows drawn stay put,
   * so that a live message never takes a row away above the view; back at the newest, the list
   * draws only the newest rows again.
   */
  const wasFollowing = useRef<boolean | null>(null);
  const settleDrawn = useCallback((el: HTMLElement, atBottom: boolean) => {
    const {
      range: { from },
      start: first,
    } = drawn.current;
    const held = latest.current.messages;
    const following = atBottom && latest.current.mode === 'live';
    // A row asked for and not shown yet decides where the member is.
    if (wasFollowing.current === following || pendingShow.current !== null || pendingFocus.current !== null || pendingEnd.current) return;
    wasFollowing.current = following;
    if (from === null && !following && held.length > 0) {
      setDrawFrom(first === 0 ? DRAW_ALL : (held[first]?.seq ?? null));
    } else if (from !== null && following && held.length - first > DRAWN_AT_END) {
      // A focused row about to go keeps the rows drawn.
      const focused = document.activeElement;
      const focusedRow = focused instanceof Node && el.contains(focused) ? rowOf(el, focused) : null;
      const focusedAt = focusedRow ? held.findIndex((m) => String(m.seq) === focusedRow.dataset.seq) : -1;
      if (focusedAt < 0 || focusedAt >= held.length - DRAWN_AT_END) setRange(NEWEST_ROWS);
    }
  }, [setDrawFrom]);

  /** Re-measures after a scroll, resize or positioning: at-bottom report and pill. */
  const sync = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    // Rows held below the drawn ones: the newest message is not in view, however near the end.
    const atBottom = distanceToEnd(el) < AT_BOTTOM_PX && drawn.current.end === latest.current.messages.length;
    if (atBottom) setNews(false);
    if (positioned.current) settleDrawn(el, atBottom);
    setAway(positioned.current && !atBottom);
    if (reportedAtBottom.current !== atBottom) {
      reportedAtBottom.current = atBottom;
      latest.current.onAtBottomChange(atBottom);
    }
  }, [settleDrawn]);

  const scheduleViewport = useCallback(() => {
    if (viewportTimer.current !== null) clearTimeout(viewportTimer.current);
    viewportTimer.current = setTimeout(() => {
      viewportTimer.current = null;
      const el = listRef.current;
      const range = el ? visibleSeqRange(el) : null;
      if (!range) return;
      const key = `${range[0]}:${range[1]}`;
      if (key === lastRange.current) return;
      lastRange.current = key;
      latest.current.onViewportChange(range[0], range[1]);
    }, VIEWPORT_REPORT_MS);
  }, []);

  const startFlash = useCallback((seq: number) => {
    flashing.current = seq;
    setFlashSeq(seq);
    flashTimer.current = setTimeout(() => {
      flashTimer.current = null;
      flashing.current = null;
      setFlashSeq(null);
    }, FLASH_MS);
  }, []);

  const flash = useCallback(
    (seq: number) => {
      if (flashTimer.current !== null) clearTimeout(flashTimer.current);
      if (flashFrame.current !== null) cancelAnimationFrame(flashFrame.current);
      flashTimer.current = null;
      flashFrame.current = null;
      if (flashing.current !== seq) {
        startFlash(seq);
        return;
      }
      // The same row again: take the mark off so that the animation starts over.
      flashing.current = null;
      setFlashSeq(null);
      flashFrame.current = requestAnimationFrame(() => {
        flashFrame.current = null;
        startFlash(seq);
      });
    },
    [startFlash],
  );

  /**
   * Puts the row a little below the top and flashes it; false when the list does not hold it. A
   * held row not drawn yet is drawn first and shown on the next commit.
   */
  const focusRow = useCallback(
    (seq: number): boolean => {
      const el = listRef.current;
      const row = el ? findRow(el, seq) : null;
      if (el && !row && drawTo(seq)) {
        pendingShow.current = seq;
        return true;
      }
      if (!el || !row) return false;
      el.scrollTop = Math.max(0, rowOffset(el, row) - JUMP_OFFSET_PX);
      sync();
      scheduleViewport();
      flash(seq);
      return true;
    },
    [flash, sync, scheduleViewport, drawTo],
  );

  /** Scrolls to the newest message, drawing the newest rows first when they are not. */
  const showEnd = useCallback((el: HTMLElement) => {
    if (drawn.current.end === latest.current.messages.length) {
      scrollToEnd(el);
      return;
    }
    pendingEnd.current = true;
    setRange(NEWEST_ROWS);
  }, []);

  const onQuoteClick = useCallback(
    (seq: number) => {
      const holds = latest.current.messages.some((m) => m.seq === seq);
      if (!holds || !focusRow(seq)) latest.current.onQuoteJump(seq);
    },
    [focusRow],
  );

  // First positioning, then on every change of the window: keep a prepend steady, follow the end,
  // show the pill.
  useLayoutEffect(() => {
    const el = listRef.current;
    const before = committed.current;
    const beforeFirst = committedFirst.current;
    const beforeLast = committedLast.current;
    const endWasDrawn = committedEndDrawn.current;
    const snap = snapshot.current;
    committed.current = messages;
    committedFirst.current = firstDrawn;
    committedLast.current = lastDrawn;
    committedEndDrawn.current = end === messages.length;
    snapshot.current = null;
    if (!el) return;
    if (!positioned.current) {
      if (!anchorReady || messages.length === 0) return;
      // The first unread message above the rows drawn: draw down to it first.
      if (anchorSeq !== null && !findRow(el, anchorSeq) && drawTo(anchorSeq)) return;
      positioned.current = true;
      const row = anchorSeq !== null ? findRow(el, anchorSeq) : null;
      if (anchorSeq === null) scrollToEnd(el);
      else el.scrollTop = row ? Math.max(0, rowOffset(el, row) - JUMP_OFFSET_PX) : 0;
      sync();
      scheduleViewport();
      return;
    }
    if (before === messages && beforeFirst === firstDrawn && beforeLast === lastDrawn) return;
    if (snap) {
      const oldLast = before[before.length - 1]?.seq ?? 0;
      const newLast = messages[messages.length - 1]?.seq ?? 0;
      // Rows drawn above (older history, or rows held but not drawn before) keep the view steady;
      // rows that left the top keep the distance to the end.
      if (beforeFirst !== null && firstDrawn !== null && firstDrawn < beforeFirst) {
        el.scrollTop = snap.scrollTop + (el.scrollHeight - snap.scrollHeight);
      } else if (beforeFirst !== null && firstDrawn !== null && firstDrawn > beforeFirst && newLast === oldLast) {
        el.scrollTop = Math.max(0, el.scrollHeight - el.clientHeight - snap.distance);
      }
      // The newest seq, not the count: at the cap a new row drops the oldest and the count stays.
      // The member's own new message is always brought into view (sent while reading above).
      const ownNewest = newLast > oldLast && messages[messages.length - 1]?.sender_id === latest.current.myId;
      if (newLast > oldLast && ((endWasDrawn && snap.distance < AT_BOTTOM_PX) || ownNewest)) showEnd(el);
      // Only live messages are news; an anchored window grows by the member's own paging.
      else if (latest.current.mode === 'live' && newLast > oldLast) setNews(true);
    }
    sync();
    scheduleViewport();
  }, [messages, anchorReady, firstDrawn, lastDrawn]);

  // A row asked for before it was drawn: shown (or focused from the keyboard) now that it is.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || !positioned.current) return;
    const show = pendingShow.current;
    if (show !== null && findRow(el, show)) {
      pendingShow.current = null;
      focusRow(show);
    }
    const focus = pendingFocus.current;
    const row = focus !== null ? findRow(el, focus) : null;
    if (row) {
      pendingFocus.current = null;
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: 'nearest' });
    }
    if (pendingEnd.current && drawn.current.end === latest.current.messages.length) {
      pendingEnd.current = false;
      scrollToEnd(el);
      sync();
      scheduleViewport();
    }
  }, [firstDrawn, lastDrawn]);

  // Back to live viewing ("최신으로", or newer pages reaching the newest): show the newest.
  useLayoutEffect(() => {
    const was = committedMode.current;
    committedMode.current = props.mode;
    const el = listRef.current;
    if (!el || !positioned.current || was !== 'anchored' || props.mode !== 'live') return;
    showEnd(el);
    sync();
    scheduleViewport();
  }, [props.mode]);

  // A jump the room asked for: scroll to it and flash it when held; consumed in every case.
  useLayoutEffect(() => {
    const seq = props.pendingJump;
    if (seq === null) return;
    if (messages.some((m) => m.seq === seq)) focusRow(seq);
    latest.current.onPendingJumpConsumed();
  }, [props.pendingJump, messages]);

  // Rows that change height after they were laid out (a picture or a font arriving, the window's
  // width changing): a list that was at the end stays there, so the newest message never ends up
  // below the fold on its own; elsewhere, rows wholly above the view move the scroll position by
  // their change, so the rows being read stay still.
  const rowObserver = useRef<ResizeObserver | null>(null);
  const rowHeights = useRef(new WeakMap<Element, number>());
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    rowObserver.current ??= new ResizeObserver((entries?: ResizeObserverEntry[]) => {
      const list = listRef.current;
      const changed = recordHeights(rowHeights.current, entries ?? []);
      if (!list || !positioned.current) return;
      if (reportedAtBottom.current && distanceToEnd(list) >= 1) scrollToEnd(list);
      else if (!reportedAtBottom.current) {
        const shift = shiftAbove(list, changed);
        if (shift !== 0) list.scrollTop += shift;
      }
      sync();
      scheduleViewport();
    });
    const observer = rowObserver.current;
    for (const row of rowElements(el)) {
      if (rowHeights.current.has(row)) continue;
      rowHeights.current.set(row, row.getBoundingClientRect().height);
      observer.observe(row);
    }
  });

  // A change of the list's own size: stay at the end when it was there.
  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const onResize = () => {
      if (!positioned.current) return;
      if (reportedAtBottom.current) scrollToEnd(el);
      sync();
      scheduleViewport();
    };
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', onResize);
      return () => window.removeEventListener('resize', onResize);
    }
    const observer = new ResizeObserver(onResize);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(
    () => () => {
      rowObserver.current?.disconnect();
      if (viewportTimer.current !== null) clearTimeout(viewportTimer.current);
      if (flashTimer.current !== null) clearTimeout(flashTimer.current);
      if (flashFrame.current !== null) cancelAnimationFrame(flashFrame.current);
    },
    [],
  );

  /** Lets go of the rows far below the view, or else far above it. */
  const trimFar = useCallback((el: HTMLElement) => {
    const visible = visibleSeqRange(el);
    if (!visible) return;
    const held = latest.current.messages;
    const { range: now, start: first, end: after } = drawn.current;
    const low = held.findIndex((m) => m.seq === visible[0]);
    const high = held.findIndex((m) => m.seq === visible[1]);
    if (low < 0 || high < 0) return;
    if (after - 1 - high > DRAW_KEEP_ROWS) setRange(trimmedBelow(held, now, high));
    else if (low - first > DRAW_KEEP_ROWS) setRange(trimmedAbove(held, now, low));
  }, []);

  const onScroll = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    sync();
    scheduleViewport();
    if (!positioned.current) return;
    const { start: first, end: after } = drawn.current;
    const held = latest.current.messages;
    const ahead = DRAW_AHEAD_VIEWS * el.clientHeight;
    const now = Date.now();
    // Held rows above and below are drawn before the member reaches the edge of what is drawn, one
    // edge at a time so that each change keeps the view in its own way; older history is asked for
    // only at the top of the whole window.
    if (first > 0 && el.scrollTop < ahead) {
      setDrawFrom(drawnFurther(held, first));
    } else if (first === 0 && el.scrollTop <= LOAD_OLDER_PX && now - lastOlderAt.current >= LOAD_THROTTLE_MS) {
      lastOlderAt.current = now;
      latest.current.onLoadOlder();
    } else if (after < held.length && distanceToEnd(el) < ahead) {
      setRange((r) => ({ ...r, until: drawnFurtherDown(held, after) }));
    } else if (after - first > DRAWN_MAX) {
      trimFar(el);
    }
    if (
      after === held.length &&
      latest.current.mode === 'anchored' &&
      distanceToEnd(el) < AT_BOTTOM_PX &&
      now - lastNewerAt.current >= LOAD_THROTTLE_MS
    ) {
      lastNewerAt.current = now;
      latest.current.onLoadNewer();
    }
  }, [sync, scheduleViewport, setDrawFrom, trimFar]);

  const onPill = useCallback(() => {
    const el = listRef.current;
    if (el) showEnd(el);
    setNews(false);
    sync();
    scheduleViewport();
  }, [sync, scheduleViewport, showEnd]);

  const hitSet = useMemo(() => new Set(hits), [hits]);
  const heldRuns = useRef<ReadonlyMap<string, readonly ChatMessage[]>>(new Map());
  const runs = splitRuns(messages, heldRuns.current, start, end);
  heldRuns.current = new Map(runs.map((run) => [run.key, run.messages]));

  useTabStops(listRef, tabStopSeq);

  const openRowMenu = useCallback((row: HTMLElement) => {
    const message = latest.current.messages.find((m) => String(m.seq) === row.dataset.seq);
    if (!message || row.classList.contains('message-row--system')) return;
    latest.current.onContextMenu?.(message, menuPointFor(row));
  }, []);

  // Up and Down move between messages, Home and End to the ends; a menu key opens the message's menu.
  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      const el = listRef.current;
      const row = event.target;
      if (!el || !(row instanceof HTMLElement) || row.parentElement !== el || row.dataset.seq === undefined) return;
      if (isMenuKey(event)) {
        event.preventDefault();
        openRowMenu(row);
        return;
      }
      const move = ROW_MOVES[event.key];
      if (!move) return;
      event.preventDefault();
      const rows = rowElements(el);
      const { start: first, end: after } = drawn.current;
      const held = latest.current.messages;
      const wanted = move(rows.indexOf(row), rows.length);
      // Beyond the drawn rows: draw further and move there on the next commit.
      if (first > 0 && (wanted < 0 || event.key === 'Home')) {
        const seq = held[event.key === 'Home' ? 0 : first - 1]?.seq;
        if (seq === undefined) return;
        pendingFocus.current = seq;
        if (event.key === 'Home') setRange({ from: DRAW_ALL, until: held[Math.min(held.length, DRAWN_MAX) - 1]?.seq ?? null });
        else setDrawFrom(drawnFurther(held, first));
        return;
      }
      if (after < held.length && (wanted >= rows.length || event.key === 'End')) {
        const seq = held[event.key === 'End' ? held.length - 1 : after]?.seq;
        if (seq === undefined) return;
        pendingFocus.current = seq;
        if (event.key === 'End') setRange(NEWEST_ROWS);
        else setRange((r) => ({ ...r, until: drawnFurtherDown(held, after) }));
        return;
      }
      const target = rows[wanted];
      if (!target) return;
      target.focus({ preventScroll: true });
      target.scrollIntoView({ block: 'nearest' });
    },
    [openRowMenu],
  );

  const onFocusIn = useCallback((event: FocusEvent) => {
    const row = event.target;
    if (row instanceof HTMLElement && row.parentElement === listRef.current && row.dataset.seq !== undefined) {
      setActiveSeq(Number(row.dataset.seq));
    }
  }, []);

  // The Menu key and Shift+F10 also send a context-menu event to the focused row.
  const onRowContextMenu = useCallback(
    (event: MouseEvent) => {
      const row = event.target;
      if (!(row instanceof HTMLElement) || row.parentElement !== listRef.current || row.dataset.seq === undefined) return;
      event.preventDefault();
      openRowMenu(row);
    },
    [openRowMenu],
  );

  return (
    // The list keeps the reading position itself; the browser's own scroll anchoring would add
    // the prepend growth a second time.
    <div
      class="message-list"
      ref={listRef}
      role="log"
      aria-label="메시지 목록"
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      onFocusIn={onFocusIn}
      onContextMenu={onRowContextMenu}
      style={{ overflowAnchor: 'none' }}
    >
      {runs.map((run) => (
        <RowRun
          key={run.key}
          messages={run.messages}
          previous={run.previous}
          myId={myId}
          readCounts={readCounts}
          readMode={props.readMode}
          isDmRoom={props.isDmRoom}
          onMention={props.onMention}
          getUrl={props.getUrl}
          getThumbUrl={props.getThumbUrl}
          mediaVersion={props.mediaVersion}
          anchorSeq={anchorReady ? anchorSeq : null}
          flashSeq={flashSeq}
          currentHit={currentHit}
          hitSet={hitSet}
          onImageClick={props.onImageClick}
          onVideoClick={props.onVideoClick}
          onContextMenu={props.onContextMenu}
          onToggleReaction={props.onToggleReaction}
          onQuoteClick={onQuoteClick}
        />
      ))}
      {props.mode === 'live' && (news || away) && (
        <button type="button" class="chat-new-pill" onClick={onPill}>
          {news ? '새 메시지' : '최신으로'} <Icon name="chevron-down" size={14} />
        </button>
      )}
    </div>
  );
}
