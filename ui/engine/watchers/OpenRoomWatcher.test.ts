import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage } from '../../services/wire';
import { message } from '../testMessages';
import type { ConnectionParams } from './connectionParams';
import { FakeRealtime } from './fakeRealtime.fixture';
import { OpenRoomWatcher, type ConnectionStatus, type OpenRoomWatcherOptions } from './OpenRoomWatcher';
import { deferred } from '../../testing/deferred';

const TOPIC = 'chat:group:g1';

function params(expiresIn = 3600): ConnectionParams {
  return { token: 'rt-token', expiresIn, url: 'ws://realtime.test/realtime/v1', key: 'publishable', topic: TOPIC };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function setup(overrides: Partial<OpenRoomWatcherOptions> = {}) {
  const rt = new FakeRealtime();
  const statuses: ConnectionStatus[] = [];
  const server: { messages: ChatMessage[] } = { messages: [] };
  const options: OpenRoomWatcherOptions = {
    fetchToken: vi.fn(async () => params()),
    drainAfter: vi.fn(async (after: number) => server.messages.filter((m) => m.seq > after)),
    onMessages: vi.fn(),
    onStatus: (status) => statuses.push(status),
    onReaction: vi.fn(),
    onModerated: vi.fn(),
    onSessionExpired: vi.fn(),
    loadClient: rt.load,
    ...overrides,
  };
  const watcher = new OpenRoomWatcher(options);
  return { rt, watcher, options, statuses, server };
}

function setVisibility(state: DocumentVisibilityState): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  setVisibility('visible');
});

describe('OpenRoomWatcher connection', () => {
  it('reports connecting, then connected once the room channel joins', async () => {
    const { rt, watcher, statuses } = setup();
    watcher.start();
    await flush();
    expect(statuses).toEqual(['connecting']);
    expect(rt.last.token).toBe('rt-token');
    rt.channel(TOPIC).status('SUBSCRIBED');
    expect(statuses).toEqual(['connecting', 'connected']);
    watcher.stop();
    expect(statuses).toEqual(['connecting', 'connected', 'offline']);
    expect(rt.last.closed).toBe(true);
  });

  it('after channel failures waits 1 s, 2 s, 4 s, and 1 s again after a SUBSCRIBED', async () => {
    const { rt, watcher, statuses } = setup();
    watcher.start();
    await flush();
    const expectReconnectAfter = async (ms: number) => {
      const before = rt.clients.length;
      rt.channel(TOPIC).status('CHANNEL_ERROR');
      expect(statuses[statuses.length - 1]).toBe('reconnecting');
      await vi.advanceTimersByTimeAsync(ms - 1);
      expect(rt.clients.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(rt.clients.length).toBe(before + 1);
    };
    await expectReconnectAfter(1000);
    await expectReconnectAfter(2000);
    await expectReconnectAfter(4000);
    rt.channel(TOPIC).status('SUBSCRIBED');
    await expectReconnectAfter(1000);
    expect(statuses.filter((s) => s === 'connecting')).toHaveLength(1);
    watcher.stop();
  });

  it('treats a 503 of the token endpoint like any other failure', async () => {
    const fetchToken = vi
      .fn<() => Promise<ConnectionParams>>()
      .mockRejectedValueOnce(new ApiError('busy', { status: 503 }))
      .mockResolvedValue(params());
    const { rt, watcher, statuses } = setup({ fetchToken });
    watcher.start();
    await flush();
    expect(statuses).toEqual(['connecting', 'reconnecting']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(rt.clients).toHaveLength(1);
    watcher.stop();
  });

  it('renews the token after max(expiresIn − 60 s, 5 s) from SUBSCRIBED', async () => {
    const fetchToken = vi.fn(async () => params(30));
    const { rt, watcher } = setup({ fetchToken });
    watcher.start();
    await flush();
    rt.channel(TOPIC).status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(4999);
    expect(rt.last.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(rt.last.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchToken).toHaveBeenCalledTimes(2);
    expect(rt.clients).toHaveLength(2);
    watcher.stop();
  });

  it('a message stored before the first join is fetched by one drain right after it, and every rejoin drains', async () => {
    const { rt, watcher, options, server } = setup();
    watcher.start();
    await flush();
    // The page on screen was read before seq 1 existed; its broadcast went out before the join.
    server.messages = [message(1)];
    rt.channel(TOPIC).status('SUBSCRIBED');
    await flush();
    expect(options.drainAfter).toHaveBeenCalledTimes(1);
    expect(options.onMessages).toHaveBeenCalledWith([server.messages[0]], 'reconnect_drain');
    rt.channel(TOPIC).status('CLOSED');
    await vi.advanceTimersByTimeAsync(1000);
    server.messages = [message(1), message(2)];
    rt.channel(TOPIC).status('SUBSCRIBED');
    await flush();
    expect(vi.mocked(options.drainAfter).mock.calls.map(([after]) => after)).toEqual([0, 1]);
    expect(vi.mocked(options.onMessages).mock.calls.map(([list]) => list.map((m) => m.seq))).toEqual([[1], [2]]);
    watcher.stop();
  });

  it('ignores statuses and broadcasts of a replaced channel', async () => {
    const { rt, watcher, options, statuses } = setup();
    watcher.start();
    await flush();
    const old = rt.channel(TOPIC);
    old.status('TIMED_OUT');
    await vi.advanceTimersByTimeAsync(1000);
    rt.channel(TOPIC).status('SUBSCRIBED');
    old.status('CHANNEL_ERROR');
    old.broadcast('new_message');
    old.broadcast('reaction', { message_id: 'm1', count: 3 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(statuses[statuses.length - 1]).toBe('connected');
    expect(rt.clients).toHaveLength(2);
    expect(options.onReaction).not.toHaveBeenCalled();
    watcher.stop();
  });
});

describe('OpenRoomWatcher draining', () => {
  it('delivers each seq once, ascending, with the reason of the trigger', async () => {
    const { rt, watcher, options, server } = setup();
    watcher.start();
    await flush();
    const channel = rt.channel(TOPIC);
    channel.status('SUBSCRIBED');
    await flush();
    server.messages = [message(3), message(1), message(2)];
    channel.broadcast('new_message');
    await flush();
    // A source that answers with what was already delivered (a stale watermark) adds nothing.
    vi.mocked(options.drainAfter).mockResolvedValueOnce([message(2), message(3), message(4)]);
    channel.broadcast('new_message');
    await flush();
    const calls = vi.mocked(options.onMessages).mock.calls.map(([list, reason]) => [list.map((m) => m.seq), reason]);
    expect(calls).toEqual([
      [[1, 2, 3], 'realtime'],
      [[4], 'realtime'],
    ]);
    expect(vi.mocked(options.drainAfter).mock.calls.map(([after]) => after)).toEqual([0, 0, 3]);
    watcher.stop();
  });

  it('two signals during one drain cause exactly one follow-up with the same reason', async () => {
    const first = deferred<ChatMessage[]>();
    const drainAfter = vi
      .fn<OpenRoomWatcherOptions['drainAfter']>()
      .mockReturnValueOnce(first.promise)
      .mockResolvedValueOnce([message(6)]);
    const { rt, watcher, options } = setup({ drainAfter });
    watcher.start();
    await flush();
    const channel = rt.channel(TOPIC);
    channel.broadcast('new_message');
    channel.broadcast('new_message');
    channel.broadcast('new_message');
    first.resolve([message(5)]);
    await flush();
    expect(drainAfter).toHaveBeenCalledTimes(2);
    expect(drainAfter).toHaveBeenLastCalledWith(5);
    expect(vi.mocked(options.onMessages).mock.calls.map(([, reason]) => reason)).toEqual(['realtime', 'realtime']);
    watcher.stop();
  });

  it('polls every 20 s while the page is visible, and catches up when it shows again or gets focus', async () => {
    const { watcher, options } = setup();
    watcher.start();
    await flush();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(options.drainAfter).toHaveBeenCalledTimes(1);
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(40_000);
    expect(options.drainAfter).toHaveBeenCalledTimes(1);
    vi.mocked(options.drainAfter).mockResolvedValueOnce([message(1)]);
    setVisibility('visible');
    await flush();
    expect(options.drainAfter).toHaveBeenCalledTimes(2);
    vi.mocked(options.drainAfter).mockResolvedValueOnce([message(2)]);
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(vi.mocked(options.onMessages).mock.calls.map(([, reason]) => reason)).toEqual([
      'reconnect_drain',
      'reconnect_drain',
    ]);
    watcher.stop();
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(options.drainAfter).toHaveBeenCalledTimes(3);
  });

  it('a drain answered 401 ends the watcher as offline and reports the refusal once', async () => {
    const drainAfter = vi.fn(async () => Promise.reject(new ApiError('expired', { status: 401 })));
    const { rt, watcher, options, statuses } = setup({ drainAfter });
    watcher.start();
    await flush();
    rt.channel(TOPIC).status('SUBSCRIBED');
    rt.channel(TOPIC).broadcast('new_message');
    await flush();
    expect(statuses).toEqual(['connecting', 'connected', 'offline']);
    expect(options.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(rt.last.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(drainAfter).toHaveBeenCalledTimes(1);
  });

  it('a token request answered 401 ends the watcher before any client exists', async () => {
    const fetchToken = vi.fn(async () => Promise.reject(new ApiError('expired', { status: 401 })));
    const { rt, watcher, options, statuses } = setup({ fetchToken });
    watcher.start();
    await flush();
    expect(statuses).toEqual(['connecting', 'offline']);
    expect(options.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(rt.loads).toBe(0);
  });

  it('a drain that answers after stop delivers nothing', async () => {
    const drain = deferred<ChatMessage[]>();
    const { rt, watcher, options, statuses } = setup({ drainAfter: () => drain.promise });
    watcher.start();
    await flush();
    rt.channel(TOPIC).broadcast('new_message');
    watcher.stop();
    drain.resolve([message(1)]);
    await flush();
    expect(options.onMessages).not.toHaveBeenCalled();
    expect(statuses).toEqual(['connecting', 'offline']);
  });
});

describe('OpenRoomWatcher broadcasts', () => {
  it('applies reactions with a floored count and removals by seq, skipping malformed payloads', async () => {
    const { rt, watcher, options } = setup();
    watcher.start();
    await flush();
    const channel = rt.channel(TOPIC);
    channel.broadcast('reaction', { message_id: 'm1', count: 2 });
    channel.broadcast('reaction', { message_id: 'm2', count: -1 });
    channel.broadcast('reaction', { message_id: 7, count: 1 });
    channel.broadcast('reaction', { message_id: 'm3', count: '1' });
    channel.broadcast('message_moderated', { seq: 9, id: 'm9', reason: 'spam' });
    channel.broadcast('message_moderated', { seq: 10 });
    channel.broadcast('message_moderated', { id: 'm11' });
    channel.broadcast('message_moderated', null);
    expect(vi.mocked(options.onReaction).mock.calls).toEqual([
      ['m1', 2],
      ['m2', 0],
    ]);
    expect(vi.mocked(options.onModerated).mock.calls).toEqual([[{ seq: 9, id: 'm9', reason: 'spam' }], [{ seq: 10 }]]);
    watcher.stop();
  });
});
