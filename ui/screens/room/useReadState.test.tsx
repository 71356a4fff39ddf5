import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/preact';
import { useReadState, type ReadStateApi } from './useReadState';
import { useWindowAttention } from './useWindowAttention';
import { message } from '../../engine/testMessages';
import type { ChatMessage, ReadCounts } from '../../services/wire';

let visibility: DocumentVisibilityState = 'visible';
let hasFocus = true;

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  hasFocus = true;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.spyOn(document, 'hasFocus').mockImplementation(() => hasFocus);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function fire(target: EventTarget, type: string) {
  await act(async () => {
    target.dispatchEvent(new Event(type));
    await vi.advanceTimersByTimeAsync(0);
  });
}

interface Props {
  messages: ChatMessage[];
  settled: boolean;
}

function setup(initial: Props, roomId = 'group:7', api: Partial<ReadStateApi> = {}) {
  const reported: number[] = [];
  const counted: number[][] = [];
  const onReadReported = vi.fn();
  const onFailure = vi.fn();
  const fake: ReadStateApi = {
    setChatLastRead: vi.fn(async (_token: string, seq: number) => {
      reported.push(seq);
      return { last_read_seq: seq };
    }),
    getChatReadCounts: vi.fn(async (_token: string, seqs: number[]): Promise<ReadCounts> => {
      counted.push(seqs);
      return { counts: Object.fromEntries(seqs.map((seq) => [String(seq), 2])) };
    }),
    ...api,
  };
  const hook = renderHook(
    ({ messages, settled }: Props) =>
      useReadState({
        api: fake,
        token: 't',
        roomId,
        myId: 'me',
        messages,
        firstLoadSettled: settled,
        attention: useWindowAttention(),
        onReadReported,
        onFailure,
      }),
    { initialProps: initial },
  );
  return { hook, reported, counted, onReadReported, onFailure, api: fake };
}

const page = (from: number, to: number, fields: Partial<ChatMessage> = {}) =>
  Array.from({ length: to - from + 1 }, (_, i) => message(from + i, fields));

describe('read report', () => {
  it('reports the newest seq when the first load settles, then every 12 s while there is something new', async () => {
    const { hook, reported, onReadReported, api } = setup({ messages: page(1, 5), settled: false });
    await advance(0);
    expect(reported).toEqual([]);

    hook.rerender({ messages: page(1, 5), settled: true });
    await advance(0);
    expect(reported).toEqual([5]);
    expect(api.setChatLastRead).toHaveBeenCalledWith('t', 5, 'group:7');
    expect(onReadReported).toHaveBeenCalledTimes(1);

    hook.rerender({ messages: page(1, 7), settled: true });
    await advance(11_999);
    expect(reported).toEqual([5]);
    await advance(1);
    expect(reported).toEqual([5, 7]);
    await advance(24_000);
    expect(reported).toEqual([5, 7]);
    expect(onReadReported).toHaveBeenCalledTimes(2);
  });

  it('sends nothing while unfocused or hidden; focusing sends the newest at once', async () => {
    hasFocus = false;
    const { reported, hook } = setup({ messages: page(1, 3), settled: true });
    await advance(36_000);
    expect(reported).toEqual([]);

    await fire(window, 'focus');
    expect(reported).toEqual([3]);

    visibility = 'hidden';
    await fire(document, 'visibilitychange');
    hook.rerender({ messages: page(1, 4), settled: true });
    await advance(24_000);
    expect(reported).toEqual([3]);

    visibility = 'visible';
    await fire(document, 'visibilitychange');
    expect(reported).toEqual([3, 4]);
  });

  it('does not resend a seq whose report failed, and calls only the failure check', async () => {
    const failure = Object.assign(new Error('x'), { status: 500 });
    const { reported, hook, onReadReported, onFailure, api } = setup({ messages: page(1, 3), settled: true }, 'dm:1', {
      setChatLastRead: vi.fn(async () => {
        throw failure;
      }),
    });
    await advance(24_000);
    expect(api.setChatLastRead).toHaveBeenCalledTimes(1);
    expect(onFailure).toHaveBeenCalledWith(failure);
    expect(onReadReported).not.toHaveBeenCalled();
    hook.rerender({ messages: page(1, 4), settled: true });
    await advance(12_000);
    expect(api.setChatLastRead).toHaveBeenLastCalledWith('t', 4, 'dm:1');
    expect(reported).toEqual([]);
  });

  it('stops after the room has gone', async () => {
    const { hook, api } = setup({ messages: page(1, 3), settled: true });
    await advance(0);
    hook.unmount();
    await advance(60_000);
    expect(api.setChatLastRead).toHaveBeenCalledTimes(1);
  });
});

describe('read counts', () => {
  it('asks the new seqs when the window changes, and the counts arrive in the map', async () => {
    const { hook, counted } = setup({ messages: page(1, 3), settled: false });
    await advance(0);
    expect(counted).toEqual([[3, 2, 1]]);
    expect(hook.result.current.readCounts.get(2)).toBe(2);
    expect(hook.result.current.readMode).toBe('count');

    hook.rerender({ messages: page(1, 4), settled: false });
    await advance(0);
    expect(counted).toEqual([[3, 2, 1], [4]]);
  });

  it('in a DM asks only the member\'s own messages and shows the "dm" mode', async () => {
    const mine = page(1, 2, { sender_id: 'me' });
    const { hook, counted } = setup({ messages: [...mine, message(3, { sender_id: 'peer' })], settled: true }, 'dm:9');
    await advance(0);
    expect(counted).toEqual([[2, 1]]);
    expect(hook.result.current.readMode).toBe('dm');
  });

  it('plans around the visible range: 11 visible plus 15 each side of 400', async () => {
    const { hook, counted } = setup({ messages: page(1, 400), settled: true });
    await advance(0);
    counted.length = 0;
    hook.result.current.onViewportChange(200, 210);
    await advance(0);
    const around = Array.from({ length: 41 }, (_, i) => 225 - i);
    expect(counted).toEqual([around]);
  });

  it('refreshes every 20 s while looking; a refresh still running holds the next back for up to 60 s', async () => {
    const pending: (() => void)[] = [];
    const counted: number[][] = [];
    let hang = false;
    setup({ messages: page(1, 2), settled: true }, 'group:1', {
      getChatReadCounts: vi.fn((_t: string, seqs: number[]) => {
        counted.push(seqs);
        if (!hang) return Promise.resolve({ counts: {} });
        return new Promise<ReadCounts>((resolve) => pending.push(() => resolve({ counts: {} })));
      }),
    });
    await advance(0);
    expect(counted).toHaveLength(1);
    await advance(20_000);
    expect(counted).toHaveLength(2);

    hang = true;
    await advance(20_000); // starts a refresh that does not end
    expect(counted).toHaveLength(3);
    await advance(40_000); // 20 s and 40 s after it started: held back
    expect(counted).toHaveLength(3);
    await advance(20_000); // 60 s after: the next one goes
    expect(counted).toHaveLength(4);
    pending.forEach((resolve) => resolve());
  });

  it('asks nothing while not looking; looking again asks everything again, at most once a second', async () => {
    hasFocus = false;
    const { hook, counted } = setup({ messages: page(1, 2), settled: true });
    await advance(40_000);
    hook.rerender({ messages: page(1, 3), settled: true });
    await advance(0);
    expect(counted).toEqual([]);

    await fire(window, 'focus');
    expect(counted).toEqual([[3, 2, 1]]);
    await fire(window, 'blur');
    await fire(window, 'focus');
    expect(counted).toHaveLength(1);
    await advance(1000);
    await fire(window, 'blur');
    await fire(window, 'focus');
    expect(counted).toEqual([
      [3, 2, 1],
      [3, 2, 1],
    ]);
  });

  it('a lower count that comes back later does not lower the mark', async () => {
    let value = 5;
    const { hook } = setup({ messages: page(1, 1), settled: true }, 'group:1', {
      getChatReadCounts: vi.fn(async () => ({ counts: { '1': value } })),
    });
    await advance(0);
    value = 3;
    await advance(20_000);
    expect(hook.result.current.readCounts.get(1)).toBe(5);
  });
});
