import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UnreadTotals } from '../../services/wire';
import { UnreadCounter, type UnreadCounterOptions } from './UnreadCounter';
import { unreadValuesOf } from './unreadValues';
import { deferred } from '../../testing/deferred';

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('unreadValuesOf', () => {
  it.each<[string, UnreadTotals, ReturnType<typeof unreadValuesOf>]>([
    [
      'older service: unread_count, fractional groups',
      { unread_count: 5, group_unread_count: 2.7 },
      { unread: 7, dmUnread: 0, groupUnread: 2, capped: false },
    ],
    [
      'the total wins over unread_count',
      { total_unread_count: 10, unread_count: 4, dm_unread_count: 3, group_unread_count: 2, unread_capped: true },
      { unread: 12, dmUnread: 3, groupUnread: 2, capped: true },
    ],
    [
      'nonsense values count as 0; capped only when exactly true',
      {
        total_unread_count: Number.NaN,
        group_unread_count: -4,
        unread_capped: 'yes' as unknown as boolean,
      },
      { unread: 0, dmUnread: 0, groupUnread: 0, capped: false },
    ],
    ['nothing at all', {}, { unread: 0, dmUnread: 0, groupUnread: 0, capped: false }],
  ])('%s', (_, totals, expected) => {
    expect(unreadValuesOf(totals)).toEqual(expected);
  });
});

function setup(fetchUnread: UnreadCounterOptions['fetchUnread']) {
  const options = {
    fetchUnread: vi.fn(fetchUnread),
    applyIndicators: vi.fn<UnreadCounterOptions['applyIndicators']>(),
    onChange: vi.fn<UnreadCounterOptions['onChange']>(),
  };
  return { counter: new UnreadCounter(options), options };
}

describe('UnreadCounter', () => {
  it('refreshes at once and every 30 s, pushing the indicators only when the total or cap changes', async () => {
    const answers: UnreadTotals[] = [
      { total_unread_count: 3 },
      { total_unread_count: 3, dm_unread_count: 1 },
      { total_unread_count: 3, unread_capped: true },
    ];
    const { counter, options } = setup(async () => answers.shift() ?? { total_unread_count: 0 });
    counter.start();
    await flush();
    expect(options.applyIndicators.mock.calls).toEqual([[3, false]]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(options.fetchUnread).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(options.fetchUnread).toHaveBeenCalledTimes(2);
    expect(options.onChange).toHaveBeenLastCalledWith({ unread: 3, dmUnread: 1, groupUnread: 0, capped: false });
    expect(options.applyIndicators).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(options.applyIndicators.mock.calls).toEqual([
      [3, false],
      [3, true],
    ]);
    counter.stop();
    expect(options.applyIndicators).toHaveBeenLastCalledWith(0, false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(options.fetchUnread).toHaveBeenCalledTimes(3);
  });

  it('a failed refresh leaves the values as they were', async () => {
    const fetchUnread = vi
      .fn<UnreadCounterOptions['fetchUnread']>()
      .mockResolvedValueOnce({ total_unread_count: 4 })
      .mockRejectedValueOnce(new Error('offline'));
    const { counter, options } = setup(fetchUnread);
    counter.start();
    await flush();
    await counter.refresh();
    expect(counter.current.unread).toBe(4);
    expect(options.onChange).toHaveBeenCalledTimes(1);
    counter.stop();
  });

  it('requests during a refresh share exactly one follow-up, and every caller can wait for it', async () => {
    const replies = [deferred<UnreadTotals>(), deferred<UnreadTotals>()];
    let call = 0;
    const { counter, options } = setup(() => replies[call++]!.promise);
    counter.start();
    const joined = [counter.refresh(), counter.refresh(), counter.refresh()];
    let settled = 0;
    for (const wait of joined) void wait.then(() => settled++);
    // The first one failing still starts the follow-up.
    replies[0]!.reject(new Error('offline'));
    await flush();
    expect(options.fetchUnread).toHaveBeenCalledTimes(2);
    expect(settled).toBe(0);
    replies[1]!.resolve({ total_unread_count: 9 });
    await flush();
    expect(settled).toBe(3);
    expect(counter.current.unread).toBe(9);
    expect(options.fetchUnread).toHaveBeenCalledTimes(2);
    // With nothing in flight a request starts a fresh one.
    options.fetchUnread.mockResolvedValueOnce({ total_unread_count: 1 });
    await counter.refresh();
    expect(options.fetchUnread).toHaveBeenCalledTimes(3);
    counter.stop();
  });

  it('an answer that arrives after stop changes nothing', async () => {
    const reply = deferred<UnreadTotals>();
    const { counter, options } = setup(() => reply.promise);
    counter.start();
    counter.stop();
    reply.resolve({ total_unread_count: 5 });
    await flush();
    expect(options.onChange).not.toHaveBeenCalled();
    expect(options.applyIndicators.mock.calls).toEqual([[0, false]]);
  });
});
