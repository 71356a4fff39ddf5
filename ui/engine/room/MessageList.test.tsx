import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { MessageRow } from '../MessageRow';
import { message } from '../testMessages';
import { range } from './fakeRoom.fixture';
import { useListLayout } from './listLayout.fixture';
import { DRAW_STEP, DRAWN_AT_END, DRAWN_MAX } from './drawnRows';
import { MessageList, type MessageListProps } from './MessageList';

const layout = useListLayout();

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tick = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

const msgs = (from: number, to: number) => range(from, to).map((seq) => message(seq));

function baseProps(overrides: Partial<MessageListProps> = {}): MessageListProps {
  return {
    messages: msgs(1, 50),
    myId: 'me',
    readCounts: new Map(),
    readMode: 'count',
    isDmRoom: false,
    getUrl: () => null,
    getThumbUrl: () => null,
    mediaVersion: 0,
    anchorSeq: null,
    anchorReady: true,
    mode: 'live',
    pendingJump: null,
    onPendingJumpConsumed: vi.fn(),
    hits: [],
    currentHit: null,
    onLoadOlder: vi.fn(),
    onLoadNewer: vi.fn(),
    onAtBottomChange: vi.fn(),
    onViewportChange: vi.fn(),
    onQuoteJump: vi.fn(),
    ...overrides,
  };
}

function mount(overrides: Partial<MessageListProps> = {}) {
  let props = baseProps(overrides);
  const view = render(<MessageList {...props} />);
  const list = view.container.querySelector('.message-list') as HTMLElement;
  const update = (next: Partial<MessageListProps>) => {
    props = { ...props, ...next };
    view.rerender(<MessageList {...props} />);
  };
  const scrollTo = (top: number) => {
    list.scrollTop = top;
    fireEvent.scroll(list);
  };
  const row = (seq: number) => list.querySelector(`[data-seq="${seq}"]`) as HTMLElement;
  const pill = () => view.queryByRole('button', { name: '새 메시지' });
  return { ...view, list, update, scrollTo, row, pill, props: () => props };
}

/** End of a list of `rows` rows of 50 px in a 500 px view. */
const endOf = (rows: number) => rows * 50 - 500;

describe('MessageList first positioning', () => {
  it('puts the first unread row 60 px below the top, under its divider', () => {
    const { list, row, props } = mount({ anchorSeq: 10 });
    expect(list.scrollTop).toBe(9 * 50 - 60);
    expect(row(10).querySelector('.message-divider')!.textContent).toBe('여기까지 읽었어요');
    expect(props().onAtBottomChange).toHaveBeenCalledWith(false);
  });

  it.each([
    ['nothing unread', null, endOf(50), true],
    ['an anchor the list does not hold', 999, 0, false],
  ])('starts with %s at its place', (_name, anchorSeq, top, atBottom) => {
    const { list, props } = mount({ anchorSeq });
    expect(list.scrollTop).toBe(top);
    expect(props().onAtBottomChange).toHaveBeenCalledExactlyOnceWith(atBottom);
  });

  it('waits for the anchor and for messages, and positions only once', () => {
    const { list, update, props } = mount({ anchorReady: false, messages: [] });
    update({ messages: msgs(1, 50) });
    expect(props().onAtBottomChange).not.toHaveBeenCalled();
    update({ anchorReady: true, anchorSeq: 10 });
    expect(list.scrollTop).toBe(390);
    update({ anchorSeq: 20 });
    expect(list.scrollTop).toBe(390);
  });
});

describe('MessageList following the end and the new-message pill', () => {
  it.each([
    ['100 px', 100, true],
    ['300 px', 300, false],
  ])('a new message while %s above the end', (_name, above, follows) => {
    const { list, update, scrollTo, pill, props } = mount();
    scrollTo(endOf(50) - above);
    update({ messages: msgs(1, 51) });
    expect(list.scrollTop).toBe(follows ? endOf(51) : endOf(50) - above);
    expect(pill() !== null).toBe(!follows);
    expect(props().onAtBottomChange).toHaveBeenLastCalledWith(follows);
  });

  // At the 400 cap a new row drops the oldest: the count stays, the newest seq grows. The new row
  // is taller than the dropped one, so staying put is not the same as following.
  it.each([
    ['at the end', 0],
    ['100 px above the end', 100],
  ])('at the 400 cap, a new message while %s is followed', (_name, above) => {
    layout.rowHeight = (seq) => (seq === 401 ? 120 : 50);
    const { list, update, scrollTo, pill } = mount({ messages: msgs(1, 400) });
    scrollTo(list.scrollHeight - 500 - above);
    update({ messages: msgs(2, 401) });
    expect(list.scrollTop).toBe(list.scrollHeight - 500);
    expect(list.scrollHeight).toBe((DRAWN_AT_END - 1) * 50 + 120);
    expect(pill()).toBeNull();
  });

  it('hides the pill when pressed, at the end', () => {
    const { list, update, scrollTo, pill, props } = mount();
    scrollTo(100);
    update({ messages: msgs(1, 52) });
    expect(pill()!.textContent).toBe('새 메시지 ');
    expect(pill()!.querySelector('[data-icon="chevron-down"]')).not.toBeNull();
    fireEvent.click(pill()!);
    expect(list.scrollTop).toBe(endOf(52));
    expect(pill()).toBeNull();
    expect(props().onAtBottomChange).toHaveBeenLastCalledWith(true);
  });

  it('hides the pill when the member scrolls to the end', () => {
    const { update, scrollTo, pill } = mount();
    scrollTo(100);
    update({ messages: msgs(1, 51) });
    scrollTo(endOf(51) - 150);
    expect(pill()).not.toBeNull();
    scrollTo(endOf(51) - 139);
    expect(pill()).toBeNull();
  });

  it('reports at-bottom only when it changes', () => {
    const { scrollTo, props } = mount();
    scrollTo(endOf(50) - 10);
    scrollTo(endOf(50) - 100);
    scrollTo(100);
    scrollTo(90);
    expect(vi.mocked(props().onAtBottomChange).mock.calls).toEqual([[true], [false]]);
  });

  it('stays at the end when the list itself changes size', () => {
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const { list } = mount();
      layout.clientHeight = 300;
      act(() => observers.forEach((callback) => callback()));
      expect(list.scrollTop).toBe(50 * 50 - 300);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('rows that grow after the first positioning keep a list that was at the end at the end', () => {
    // Only the observers of rows are told: the list's own size does not change.
    const rowObservers: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly callback: () => void) {}
        observe(target: Element) {
          if ((target as HTMLElement).dataset.seq !== undefined && !rowObservers.includes(this.callback)) rowObservers.push(this.callback);
        }
        disconnect() {}
      },
    );
    const rowsGrew = () => act(() => rowObservers.forEach((callback) => callback()));
    try {
      const { list, scrollTo } = mount();
      expect(list.scrollTop).toBe(endOf(50));
      // Pictures arrive in the last rows: 300 px more content.
      layout.rowHeight = (seq) => (seq >= 49 ? 200 : 50);
      rowsGrew();
      expect(list.scrollTop).toBe(48 * 50 + 400 - 500);
      // Read above the end, the member stays where they are.
      scrollTo(300);
      layout.rowHeight = () => 60;
      rowsGrew();
      expect(list.scrollTop).toBe(300);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('offers the way to the newest whenever it is out of view, "새 메시지" once news came', () => {
    const { list, scrollTo, update, queryByRole } = mount();
    const control = () => list.querySelector('.chat-new-pill')?.textContent ?? null;
    expect(control()).toBeNull();
    scrollTo(endOf(50) - 300);
    expect(control()).toBe('최신으로 ');
    update({ messages: msgs(1, 51) });
    expect(control()).toBe('새 메시지 ');
    fireEvent.click(queryByRole('button', { name: '새 메시지' })!);
    expect(list.scrollTop).toBe(endOf(51));
    expect(control()).toBeNull();
    // Anchored viewing has its own "최신으로" in the room.
    update({ mode: 'anchored' });
    scrollTo(100);
    expect(control()).toBeNull();
  });

  it("brings the member's own new message into view even when reading far above", () => {
    const { list, scrollTo, update, pill } = mount();
    scrollTo(100);
    update({ messages: [...msgs(1, 50), message(51, { sender_id: 'me' })] });
    expect(list.scrollTop).toBe(endOf(51));
    expect(pill()).toBeNull();
  });

  it('shows the newest when the window returns to live viewing', () => {
    const { list, update, scrollTo } = mount({ mode: 'anchored' });
    scrollTo(200);
    update({ mode: 'live', messages: msgs(301, 350) });
    expect(list.scrollTop).toBe(endOf(50));
  });
});

describe('MessageList prepended history and load triggers', () => {
  it('keeps the row being read in place when older messages are prepended', () => {
    const { list, update, scrollTo, row, props } = mount({ messages: msgs(51, 100) });
    layout.rowHeight = (seq) => (seq % 2 ? 40 : 70);
    scrollTo(30);
    expect(props().onLoadOlder).toHaveBeenCalledTimes(1);
    const before = row(55).getBoundingClientRect().top;
    update({ messages: msgs(1, 100) });
    expect(row(55).getBoundingClientRect().top).toBe(before);
    expect(list.scrollTop).toBe(30 + 25 * 40 + 25 * 70);
  });

  it('asks for older pages at most once a second', () => {
    const { scrollTo, props } = mount();
    scrollTo(60);
    scrollTo(10);
    vi.advanceTimersByTime(999);
    scrollTo(0);
    expect(props().onLoadOlder).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    scrollTo(5);
    expect(props().onLoadOlder).toHaveBeenCalledTimes(2);
    scrollTo(61);
    vi.advanceTimersByTime(2000);
    scrollTo(61);
    expect(props().onLoadOlder).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['anchored', 1],
    ['live', 0],
  ] as const)('asks for newer pages near the end only when %s, at most once a second', (mode, calls) => {
    const { scrollTo, props } = mount({ mode, anchorSeq: 10 });
    scrollTo(endOf(50) - 100);
    scrollTo(endOf(50));
    expect(props().onLoadNewer).toHaveBeenCalledTimes(calls);
    vi.advanceTimersByTime(1000);
    scrollTo(endOf(50) - 139);
    expect(props().onLoadNewer).toHaveBeenCalledTimes(calls * 2);
  });
});

describe('MessageList jumps, quotes and flashes', () => {
  const reply = (seq: number) => ({ seq, sender_id: 'u2', sender_nickname: '둘', excerpt: 'q', has_media: false, media_kind: null });
  const withQuotes = () => [...msgs(1, 49), message(50, { reply_to: reply(12) }), message(51, { reply_to: reply(3) })];

  it('scrolls a held quote 60 px below the top and flashes it for 1500 ms', () => {
    const { list, row, props, getAllByRole } = mount({ messages: withQuotes() });
    fireEvent.click(getAllByRole('button', { name: /^원본 메시지로 이동, / })[0]!);
    expect(list.scrollTop).toBe(11 * 50 - 60);
    expect(row(12).classList.contains('message-row--flash')).toBe(true);
    expect(props().onAtBottomChange).toHaveBeenLastCalledWith(false);
    tick(1499);
    expect(row(12).classList.contains('message-row--flash')).toBe(true);
    tick(1);
    expect(row(12).classList.contains('message-row--flash')).toBe(false);
    expect(props().onQuoteJump).not.toHaveBeenCalled();
  });

  it('restarts the flash on the next frame when the flashing row is clicked again', () => {
    const { row, getAllByRole } = mount({ messages: withQuotes() });
    const quote = getAllByRole('button', { name: /^원본 메시지로 이동, / })[0]!;
    fireEvent.click(quote);
    tick(1000);
    fireEvent.click(quote);
    expect(row(12).classList.contains('message-row--flash')).toBe(false);
    tick(20);
    expect(row(12).classList.contains('message-row--flash')).toBe(true);
    tick(1400);
    expect(row(12).classList.contains('message-row--flash')).toBe(true);
  });

  it('hands a quote the list does not hold to the room', () => {
    const { list, props, getAllByRole } = mount({ messages: withQuotes().slice(5) });
    const top = list.scrollTop;
    fireEvent.click(getAllByRole('button', { name: /^원본 메시지로 이동, / })[1]!);
    expect(props().onQuoteJump).toHaveBeenCalledWith(3);
    expect(list.scrollTop).toBe(top);
  });

  it('goes to a pending jump and consumes it, held or not', () => {
    const { list, update, row, props } = mount();
    update({ pendingJump: 20 });
    expect(list.scrollTop).toBe(19 * 50 - 60);
    expect(row(20).classList.contains('message-row--flash')).toBe(true);
    expect(props().onPendingJumpConsumed).toHaveBeenCalledTimes(1);
    update({ pendingJump: null });
    update({ pendingJump: 999 });
    expect(list.scrollTop).toBe(19 * 50 - 60);
    expect(props().onPendingJumpConsumed).toHaveBeenCalledTimes(2);
  });

  it('marks the current hit and dims the other hits', () => {
    const { row } = mount({ hits: [30, 20, 10], currentHit: 20 });
    expect(row(20).classList.contains('message-row--hit')).toBe(true);
    expect(row(20).classList.contains('message-row--dim-hit')).toBe(false);
    expect([10, 30].map((s) => row(s).classList.contains('message-row--dim-hit'))).toEqual([true, true]);
    expect(row(11).className).not.toMatch(/hit/);
  });
});

describe('MessageList visible range', () => {
  it('reports the rows overlapping the view 300 ms after the last change', () => {
    const { scrollTo, props } = mount({ anchorSeq: 10 });
    const report = props().onViewportChange;
    tick(200);
    scrollTo(395); // rows 8 (top −45) to 18 (top 455)
    tick(299);
    expect(report).not.toHaveBeenCalled();
    tick(1);
    expect(report).toHaveBeenCalledExactlyOnceWith(8, 18);
    scrollTo(400); // row 8 now ends at the top edge, and row 19 starts at the bottom one
    tick(300);
    expect(report).toHaveBeenLastCalledWith(9, 18);
  });

  it('reports nothing when the list has no height', () => {
    layout.clientHeight = 0;
    const { props } = mount();
    tick(1000);
    expect(props().onViewportChange).not.toHaveBeenCalled();
  });
});

describe('MessageList rendering cost', () => {
  function countRowRenders() {
    const render = vi.spyOn(MessageRow.prototype, 'render');
    return () => {
      const seqs = render.mock.contexts.map((row) => (row as MessageRow).props.message.seq);
      render.mockClear();
      return seqs;
    };
  }

  it('renders only the new row when one live message arrives in a window of 400, at the cap too', () => {
    const rendered = countRowRenders();
    const window400 = msgs(1, 400);
    const { update } = mount({ messages: window400, onContextMenu: vi.fn(), onToggleReaction: vi.fn() });
    expect(rendered()).toHaveLength(DRAWN_AT_END);
    update({ messages: [...window400, message(401)] });
    expect(rendered()).toEqual([401]);
  });

  it('at the cap, renders only the new row: the first drawn row keeps the message before it', () => {
    const rendered = countRowRenders();
    const window400 = msgs(1, 400);
    const { update } = mount({ messages: window400 });
    rendered();
    update({ messages: [...window400.slice(1), message(401)] });
    expect(rendered()).toEqual([401]);
  });

  it('draws the first row of a run that is cut at the top of what is drawn with its true neighbour', () => {
    const { row } = mount({ messages: msgs(1, 400) });
    const first = 400 - DRAWN_AT_END + 1;
    expect(row(first - 1)).toBeNull();
    expect(row(first).classList.contains('message-row--grouped')).toBe(true);
  });

  it('groups across the runs the rows are drawn in, and draws a changed message of any run', () => {
    const rendered = countRowRenders();
    const window70 = msgs(1, 70);
    const { update, row } = mount({ messages: window70 });
    rendered();
    const grouped = (seq: number) => row(seq).classList.contains('message-row--grouped');
    expect([1, 31, 32, 64].map(grouped)).toEqual([false, true, true, true]);
    // The last message of one run changes sender: the first row of the next run reads it.
    const changed = window70.map((m) => (m.seq === 31 ? message(31, { sender_id: 'u2', sender_nickname: '둘' }) : m));
    update({ messages: changed });
    expect(rendered().sort((a, b) => a - b)).toEqual([31, 32]);
    expect([31, 32, 33].map(grouped)).toEqual([false, false, true]);
    update({ messages: changed.map((m) => (m.seq === 50 ? message(50, { content: '고친 내용' }) : m)) });
    expect(rendered()).toEqual([50]);
    expect(row(50).textContent).toContain('고친 내용');
  });

  it('renders only the row whose read count or hit mark changed', () => {
    const rendered = countRowRenders();
    const { update } = mount({ messages: msgs(1, 400) });
    rendered();
    update({ readCounts: new Map([[380, 3]]) });
    expect(rendered()).toEqual([380]);
    update({ hits: [360, 350], currentHit: 360 });
    expect(rendered().sort((a, b) => a - b)).toEqual([350, 360]);
  });
});

describe('MessageList keyboard', () => {
  const tabStops = (list: HTMLElement) => [...list.querySelectorAll<HTMLElement>('[tabindex="0"]')];

  it('is one tab stop, the newest message until the member moves; Up, Down, Home and End move it', () => {
    const withHeart = (seq: number) => message(seq, { reaction_count: 1 });
    const { list, row } = mount({ messages: [1, 2, 3].map(withHeart), onToggleReaction: vi.fn() });
    // The newest row and the heart inside it; the other rows' hearts wait until their row is reached.
    expect(tabStops(list)).toEqual([row(3), row(3).querySelector('button')]);

    row(3).focus();
    const cases: [string, number][] = [
      ['ArrowUp', 2],
      ['ArrowUp', 1],
      ['ArrowUp', 1],
      ['End', 3],
      ['Home', 1],
      ['ArrowDown', 2],
    ];
    for (const [key, seq] of cases) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement, `${key} → ${seq}`).toBe(row(seq));
    }
    expect(tabStops(list)).toEqual([row(2), row(2).querySelector('button')]);
  });

  it('keeps the one stop on the newest row as messages arrive and rows gain controls', () => {
    const withHeart = (seq: number) => message(seq, { reaction_count: 1 });
    const { list, row, update } = mount({ messages: [1, 2, 3].map(withHeart), onToggleReaction: vi.fn() });
    const unmarked = () => [...list.querySelectorAll('.message-row, .message-row button')].filter((el) => !el.hasAttribute('tabindex'));
    update({ messages: [withHeart(1), withHeart(2), withHeart(3), message(4)] });
    expect(tabStops(list)).toEqual([row(4)]);
    // The oldest row leaves, then two rows gain a heart: the stop and another.
    update({ messages: [withHeart(2), withHeart(3), message(4), message(5)] });
    update({ messages: [withHeart(2), withHeart(3), withHeart(4), withHeart(5)] });
    expect(tabStops(list)).toEqual([row(5), row(5).querySelector('button')]);
    expect(unmarked()).toEqual([]);
  });

  it.each([
    ['Enter', {}],
    ['ContextMenu', {}],
    ['F10', { shiftKey: true }],
  ])('%s opens the focused message menu; keys inside a message stay its own', (key, extra) => {
    const onContextMenu = vi.fn();
    const { row } = mount({ messages: msgs(1, 3), onContextMenu });
    row(2).focus();
    fireEvent.keyDown(row(2), { key, ...extra });
    expect(onContextMenu).toHaveBeenCalledTimes(1);
    expect(onContextMenu.mock.calls[0]![0].seq).toBe(2);

    // A key on a control inside a row (a link, the heart) is not the row's.
    const inner = document.createElement('button');
    row(2).append(inner);
    fireEvent.keyDown(inner, { key: 'Enter' });
    fireEvent.keyDown(inner, { key: 'ArrowUp' });
    expect(onContextMenu).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(row(2));
  });
});

describe('MessageList rows drawn', () => {
  const drawnSeqs = (list: HTMLElement) => [...list.querySelectorAll<HTMLElement>('.message-row')].map((r) => Number(r.dataset.seq));
  const topOf = (row: HTMLElement) => row.getBoundingClientRect().top;

  it('draws the newest rows at the end, more above as the member scrolls up with the rows being read kept still, and asks for history only at the top', () => {
    const { list, row, scrollTo, update, props } = mount({ messages: msgs(101, 400) });
    expect(drawnSeqs(list)).toEqual(range(401 - DRAWN_AT_END, 400));
    expect(list.scrollTop).toBe(endOf(DRAWN_AT_END));
    scrollTo(1100);
    expect(drawnSeqs(list)[0]).toBe(401 - DRAWN_AT_END);
    scrollTo(900);
    expect(drawnSeqs(list)[0]).toBe(401 - DRAWN_AT_END - DRAW_STEP);
    expect(topOf(row(319))).toBe(0);
    // Up to the top of the whole window: only now are older pages asked for, and they are drawn.
    while (drawnSeqs(list)[0] !== 101) scrollTo(list.scrollTop - 500);
    expect(props().onLoadOlder).not.toHaveBeenCalled();
    scrollTo(0);
    expect(props().onLoadOlder).toHaveBeenCalledTimes(1);
    const atTop = topOf(row(101));
    update({ messages: msgs(51, 400) });
    expect(drawnSeqs(list)[0]).toBe(51);
    expect(topOf(row(101))).toBe(atTop);
  });

  it('takes no row away while the member reads above; back at the end only the newest rows stay', () => {
    const { list, row, scrollTo, update, pill } = mount({ messages: msgs(1, 400) });
    scrollTo(2000);
    const first = drawnSeqs(list)[0]!;
    const read = topOf(row(341));
    update({ messages: msgs(2, 401) });
    expect(drawnSeqs(list)[0]).toBe(first);
    expect(topOf(row(341))).toBe(read);
    expect(pill()).not.toBeNull();
    scrollTo(500); // draws more above
    expect(drawnSeqs(list).length).toBeGreaterThan(DRAWN_AT_END + 1);
    scrollTo(list.scrollHeight - 500 - 100);
    expect(drawnSeqs(list)).toEqual(range(402 - DRAWN_AT_END, 401));
    expect(list.scrollHeight - list.scrollTop - 500).toBe(100);
  });

  it('keeps the rows drawn bounded through a long window, up to its first message and back, with the rows being read kept still', () => {
    const { list, row, update, pill } = mount({ messages: msgs(1, 700) });
    const firstVisible = () => drawnSeqs(list).find((seq) => row(seq).getBoundingClientRect().bottom > 0)!;
    let most = 0;
    const walk = (step: number, done: () => boolean) => {
      for (let i = 0; i < 500 && !done(); i++) {
        list.scrollTop += step;
        const seq = firstVisible();
        const top = topOf(row(seq));
        fireEvent.scroll(list);
        expect(topOf(row(seq)), `row ${seq}`).toBe(top);
        most = Math.max(most, drawnSeqs(list).length);
      }
      expect(done()).toBe(true);
    };
    walk(-600, () => drawnSeqs(list)[0] === 1 && list.scrollTop === 0);
    expect(row(700)).toBeNull();
    // A live message while the end is not drawn: news, and nothing drawn moves.
    update({ messages: msgs(1, 701) });
    expect(row(701)).toBeNull();
    expect(pill()).not.toBeNull();
    walk(600, () => list.scrollHeight - list.scrollTop - 500 === 0 && row(701) !== null);
    expect(most).toBeLessThanOrEqual(DRAWN_MAX + DRAW_STEP);
    fireEvent.scroll(list);
    expect(drawnSeqs(list)).toEqual(range(702 - DRAWN_AT_END, 701));
    expect(pill()).toBeNull();
  }, 60_000);

  it('End from far above the drawn end reaches the newest message', () => {
    const { list, row, scrollTo } = mount({ messages: msgs(1, 700) });
    for (let i = 0; i < 100 && row(700) !== null; i++) scrollTo(Math.max(0, list.scrollTop - 2000));
    expect(row(700)).toBeNull();
    const seq = drawnSeqs(list)[0]!;
    row(seq).focus();
    fireEvent.keyDown(row(seq), { key: 'End' });
    expect(document.activeElement).toBe(row(700));
  }, 30_000);

  it('Up from the first drawn row and Home reach messages not drawn yet', () => {
    const { list, row } = mount({ messages: msgs(1, 400) });
    const first = drawnSeqs(list)[0]!;
    row(first).focus();
    fireEvent.keyDown(row(first), { key: 'ArrowUp' });
    expect(document.activeElement).toBe(row(first - 1));
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(document.activeElement).toBe(row(1));
    expect(drawnSeqs(list)).toEqual(range(1, DRAWN_MAX));
  });

  it('draws and shows a first unread message, a jump and a quote above the drawn rows', () => {
    const reply = { seq: 30, sender_id: 'u2', sender_nickname: '둘', excerpt: 'q', has_media: false, media_kind: null };
    const messages = [...msgs(1, 119), message(120, { reply_to: reply }), ...msgs(121, 400)];
    const { list, row, update, props, getByRole } = mount({ messages, anchorSeq: 200 });
    expect(topOf(row(200))).toBe(60);
    expect(props().onAtBottomChange).toHaveBeenCalledExactlyOnceWith(false);
    update({ pendingJump: 100 });
    expect(topOf(row(100))).toBe(60);
    expect(row(100).classList.contains('message-row--flash')).toBe(true);
    expect(props().onPendingJumpConsumed).toHaveBeenCalledTimes(1);
    // Far from the end, the rows below the jump are not drawn; the way back draws them.
    expect(row(400)).toBeNull();
    fireEvent.click(getByRole('button', { name: /^원본 메시지로 이동, / }));
    expect(topOf(row(30))).toBe(60);
    expect(row(30).classList.contains('message-row--flash')).toBe(true);
    expect(props().onQuoteJump).not.toHaveBeenCalled();
    fireEvent.click(getByRole('button', { name: '최신으로' }));
    expect(list.scrollHeight - list.scrollTop - 500).toBe(0);
    expect(drawnSeqs(list).at(-1)).toBe(400);
    expect(props().onAtBottomChange).toHaveBeenLastCalledWith(true);
  });
});
