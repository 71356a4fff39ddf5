// Rows change height after they were laid out (pictures arriving, fonts, the window's width): the
// rows being read must not move when that happens above them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { message } from '../testMessages';
import { range } from './fakeRoom.fixture';
import { useListLayout } from './listLayout.fixture';
import { MessageList, type MessageListProps } from './MessageList';

const layout = useListLayout();

// The rows' observer, told which rows changed height as a browser tells it.
let rowsChanged: (rows: readonly Element[]) => void = () => {};

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly callback: (entries: ResizeObserverEntry[]) => void) {}
      observe(target: Element) {
        if ((target as HTMLElement).dataset.seq !== undefined) {
          rowsChanged = (rows) => act(() => this.callback(rows.map((row) => ({ target: row }) as unknown as ResizeObserverEntry)));
        }
      }
      disconnect() {}
    },
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const msgs = (from: number, to: number) => range(from, to).map((seq) => message(seq));

function mount(overrides: Partial<MessageListProps> = {}) {
  let props: MessageListProps = {
    messages: msgs(101, 150),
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
  const rowsOf = (from: number, to: number) => range(from, to).map(row);
  /** Where the row's top is inside the visible area. */
  const onScreen = (seq: number) => row(seq).getBoundingClientRect().top;
  return { list, update, scrollTo, row, rowsOf, onScreen };
}

describe('MessageList rows that change height after they were laid out', () => {
  it('keeps the row being read still when pictures arrive in history prepended above it', () => {
    const { list, update, scrollTo, rowsOf, onScreen } = mount();
    scrollTo(1000); // seq 121 at the top of the view
    expect(onScreen(121)).toBe(0);
    // Fifty older rows arrive, laid out before their pictures are there.
    update({ messages: msgs(51, 150) });
    expect(onScreen(121)).toBe(0);
    // With their pictures they are taller; the nearest ones first, then the rest.
    const pictured = new Set<number>();
    layout.rowHeight = (seq) => (pictured.has(seq) ? 90 : 50);
    const arrive = (from: number, to: number) => {
      for (const seq of range(from, to)) pictured.add(seq);
      rowsChanged(rowsOf(from, to));
    };
    arrive(91, 100);
    expect(onScreen(121)).toBe(0);
    arrive(51, 90);
    expect(onScreen(121)).toBe(0);
    expect(list.scrollTop).toBe(50 * 90 + 1000);
  });

  it.each([
    ['wholly above the view: the view follows it', 110, -40],
    ['partly in view: it grows downwards in place', 120, 0],
    ['below the view', 135, 0],
  ])('a picture arriving in a row %s', (_name, seq, moved) => {
    const { list, scrollTo, row, onScreen } = mount();
    scrollTo(975); // seq 120 half in view at the top
    const before = onScreen(125);
    layout.rowHeight = (s) => (s === seq ? 90 : 50);
    rowsChanged([row(seq)]);
    expect(onScreen(125) - before).toBe(seq === 120 ? 40 : 0);
    expect(list.scrollTop).toBe(975 - moved);
  });

  it('keeps a row jumped to far away 60 px below the top when pictures arrive in the rows above it', () => {
    const { update, rowsOf, onScreen } = mount({ messages: msgs(1, 400) });
    update({ pendingJump: 30 });
    expect(onScreen(30)).toBe(60);
    layout.rowHeight = (seq) => (seq < 40 ? 120 : 50);
    rowsChanged(rowsOf(1, 39));
    // Rows 1-27 lay wholly above the view; 28 and 29, in view above the jumped-to row, grow in place.
    expect(onScreen(30)).toBe(60 + 2 * 70);
  });

  it('a narrower window reflows every row and the top row of the view stays at the top', () => {
    const { rowsOf, scrollTo, onScreen } = mount();
    scrollTo(1500); // seq 131 at the top
    layout.clientHeight = 400;
    layout.rowHeight = () => 70;
    rowsChanged(rowsOf(101, 150));
    expect(onScreen(131)).toBe(0);
  });

  it('at the end the list stays at the end, whatever grew', () => {
    const { list, rowsOf } = mount();
    layout.rowHeight = () => 80;
    rowsChanged(rowsOf(101, 150));
    expect(list.scrollTop).toBe(50 * 80 - 500);
  });
});
