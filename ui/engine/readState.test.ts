import { describe, expect, it, vi } from 'vitest';
import { firstUnreadSeq } from './firstUnreadSeq';
import { readMarkText } from './readMarkText';
import { mergeReadCounts, planReadCounts, ReadCountFetcher, type ReadCountMap } from './readCounts';
import { ReadReporter } from './ReadReporter';
import { SYSTEM_SENDER_ID } from './systemMessage';
import { message } from './testMessages';
import type { ChatMessage, ReadCounts } from '../services/wire';

const ME = 'me';
const range = (from: number, to: number, fields: Partial<ChatMessage> = {}) =>
  Array.from({ length: to - from + 1 }, (_, i) => message(from + i, fields));
const group = { isDm: false, myId: ME };

describe('firstUnreadSeq', () => {
  it('skips the member\'s own messages above the read position', () => {
    const page = range(35, 60, { sender_id: 'peer' }).map((m) =>
      m.seq === 41 || m.seq === 42 ? { ...m, sender_id: ME } : m,
    );
    expect(firstUnreadSeq(page, 40, ME)).toBe(43);
  });

  it('is null without a read position or an unread message', () => {
    expect(firstUnreadSeq(range(1, 5), null, ME)).toBeNull();
    expect(firstUnreadSeq(range(1, 5), 5, ME)).toBeNull();
    expect(firstUnreadSeq(range(1, 5, { sender_id: ME }), 0, ME)).toBeNull();
    expect(firstUnreadSeq([message(9), message(7)], 0, ME)).toBe(7);
  });
});

describe('readMarkText', () => {
  it.each([
    ['dm', true, 1, false, null],
    ['dm', true, 0, false, '1'],
    ['dm', true, undefined, false, '1'],
    ['dm', false, 0, false, null],
    ['count', false, undefined, false, null],
    ['count', true, undefined, true, null],
    ['count', false, 2, true, '읽음 3'],
    ['count', false, 0, true, '읽음 1'],
    ['count', true, 4, false, '읽음 4'],
    ['count', false, 0, false, null],
  ] as const)('%s own=%s count=%s system=%s → %j', (mode, own, count, system, text) => {
    expect(readMarkText(mode, own, count, system)).toBe(text);
  });
});

describe('planReadCounts', () => {
  it('asks the visible seqs with 15 on each side, in one batch', () => {
    const batches = planReadCounts(range(1, 400), group, { low: 200, high: 210 });
    expect(batches).toHaveLength(1);
    expect(batches[0]).toHaveLength(41);
    expect(batches[0]![0]).toBe(225);
    expect(batches[0]![40]).toBe(185);
  });

  it('caps a wide visible range at 100 seqs in two batches, newest first', () => {
    const batches = planReadCounts(range(1, 400), group, { low: 100, high: 180 });
    expect(batches.map((b) => b.length)).toEqual([50, 50]);
    expect(batches[0]![0]).toBe(195);
    expect(batches[1]![49]).toBe(96);
  });

  it('takes the newest 50 without a range or when nothing countable is visible', () => {
    expect(planReadCounts(range(1, 80), group, null)).toEqual([range(31, 80).map((m) => m.seq).reverse()]);
    expect(planReadCounts(range(1, 80), group, { low: 500, high: 600 })[0]![0]).toBe(80);
  });

  it('counts own messages in DMs and all but system messages elsewhere', () => {
    const reply = { seq: 1, sender_id: 'x', sender_nickname: 'x', excerpt: '', has_media: false, media_kind: null };
    const window = [
      message(1, { sender_id: ME }),
      message(2, { sender_id: 'peer' }),
      message(3, { sender_id: SYSTEM_SENDER_ID }),
      message(4, { sender_id: SYSTEM_SENDER_ID, reply_to: reply }),
      message(Number.NaN),
      message(2, { sender_id: 'peer' }),
    ];
    expect(planReadCounts(window, { isDm: true, myId: ME }, null)).toEqual([[1]]);
    expect(planReadCounts(window, group, null)).toEqual([[4, 2, 1]]);
  });
});

describe('mergeReadCounts', () => {
  it('never lowers a count and keeps the same map when nothing changes', () => {
    const current: ReadCountMap = new Map([[1, 3]]);
    expect(mergeReadCounts(current, { '1': 2 })).toBe(current);
    expect(mergeReadCounts(current, { '1': 3, x: 9, '2': 'y' as unknown as number })).toBe(current);
    const next = mergeReadCounts(current, { '1': 4, '2': 0 });
    expect([...next]).toEqual([
      [1, 4],
      [2, 0],
    ]);
    expect(current.get(1)).toBe(3);
  });
});

function fetcherHarness() {
  let counts: ReadCountMap = new Map();
  let alive = true;
  let now = 0;
  const pending: { seqs: number[]; resolve: (a: ReadCounts) => void; reject: (e: Error) => void }[] = [];
  const onFailure = vi.fn();
  const fetcher = new ReadCountFetcher({
    getCounts: (seqs) => new Promise((resolve, reject) => pending.push({ seqs, resolve, reject })),
    updateCounts: (update) => {
      counts = update(counts);
    },
    onFailure,
    isAlive: () => alive,
    now: () => now,
  });
  return {
    fetcher,
    pending,
    onFailure,
    counts: () => counts,
    leave: () => {
      alive = false;
    },
    at: (time: number) => {
      now = time;
    },
  };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const answer = (seqs: number[], n: number): ReadCounts => ({
  counts: Object.fromEntries(seqs.map((s) => [String(s), n])),
});

describe('ReadCountFetcher', () => {
  it('sends batches one by one; a failed batch is asked again later, the rest still go', async () => {
    const h = fetcherHarness();
    const window = range(1, 120);
    const run = h.fetcher.fetchReadCounts(planReadCounts(window, group, { low: 1, high: 120 }));
    await settle();
    expect(h.pending).toHaveLength(1);
    h.pending[0]!.reject(new Error('500'));
    await settle();
    expect(h.onFailure).toHaveBeenCalledTimes(1);
    expect(h.pending).toHaveLength(2);
    h.pending[1]!.resolve(answer(h.pending[1]!.seqs, 2));
    await run;
    expect(h.counts().get(60)).toBe(2);
    expect(h.fetcher.requested.has(120)).toBe(false);
    expect(h.fetcher.requested.has(60)).toBe(true);

    const again = h.fetcher.fetchNewReadCounts(window, group, { low: 1, high: 120 });
    await settle();
    expect(h.pending[2]!.seqs).toEqual(range(71, 120).map((m) => m.seq).reverse());
    h.pending[2]!.resolve(answer([], 0));
    await again;
  });

  it('does nothing when every countable seq was asked', async () => {
    const h = fetcherHarness();
    const window = range(1, 10);
    const first = h.fetcher.fetchNewReadCounts(window, group, null);
    h.pending[0]!.resolve(answer(h.pending[0]!.seqs, 1));
    await first;
    await h.fetcher.fetchNewReadCounts(window, group, null);
    expect(h.pending).toHaveLength(1);
  });

  it('stops and merges nothing once the room screen has gone', async () => {
    const h = fetcherHarness();
    const run = h.fetcher.fetchReadCounts([[1], [2]]);
    h.leave();
    h.pending[0]!.resolve(answer([1], 5));
    await run;
    expect(h.counts().size).toBe(0);
    expect(h.pending).toHaveLength(1);
  });

  it('holds back a periodic refresh while the previous one runs, for up to a minute', async () => {
    const h = fetcherHarness();
    const window = range(1, 10);
    void h.fetcher.refreshAll(window, group, null);
    h.at(59_999);
    void h.fetcher.refreshAll(window, group, null);
    expect(h.pending).toHaveLength(1);
    h.at(60_000);
    const late = h.fetcher.refreshAll(window, group, null);
    expect(h.pending).toHaveLength(2);
    h.pending[1]!.resolve(answer([], 0));
    await late;
    h.at(60_001);
    void h.fetcher.refreshAll(window, group, null);
    expect(h.pending).toHaveLength(3);
  });

  it('re-asks everything in view on focus, at most once a second', async () => {
    const h = fetcherHarness();
    const window = range(1, 5);
    const first = h.fetcher.fetchNewReadCounts(window, group, null);
    h.pending[0]!.resolve(answer([5], 1));
    await first;
    h.at(5000);
    void h.fetcher.refreshOnFocus(window, group, null);
    h.at(5999);
    void h.fetcher.refreshOnFocus(window, group, null);
    expect(h.pending.map((p) => p.seqs)).toEqual([
      [5, 4, 3, 2, 1],
      [5, 4, 3, 2, 1],
    ]);
  });
});

describe('ReadReporter', () => {
  function reporter(result: () => Promise<unknown> = async () => ({})) {
    const sent: number[] = [];
    const onReadReported = vi.fn();
    const onFailure = vi.fn();
    const r = new ReadReporter({
      setLastRead: (seq) => {
        sent.push(seq);
        return result();
      },
      onReadReported,
      onFailure,
    });
    return { r, sent, onReadReported, onFailure };
  }
  const messages = range(1, 30);

  it('reports only while looking, after the first load, the newest seq once', async () => {
    const { r, sent, onReadReported } = reporter();
    await r.reportRead({ looking: false, firstLoadSettled: true, messages });
    await r.reportRead({ looking: true, firstLoadSettled: false, messages });
    await r.reportRead({ looking: true, firstLoadSettled: true, messages: [] });
    expect(sent).toEqual([]);
    await r.reportRead({ looking: true, firstLoadSettled: true, messages });
    await r.reportRead({ looking: true, firstLoadSettled: true, messages });
    expect(sent).toEqual([30]);
    expect(onReadReported).toHaveBeenCalledTimes(1);
    await r.reportRead({ looking: true, firstLoadSettled: true, messages: [...messages, message(31)] });
    expect(sent).toEqual([30, 31]);
  });

  it('does not resend a seq whose report failed', async () => {
    const { r, sent, onReadReported, onFailure } = reporter(async () => {
      throw new Error('offline');
    });
    await r.reportRead({ looking: true, firstLoadSettled: true, messages });
    await r.reportRead({ looking: true, firstLoadSettled: true, messages });
    expect(sent).toEqual([30]);
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(onReadReported).not.toHaveBeenCalled();
  });
});
