import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, RoomKey } from '../../services/wire';
import { realtimeTopic } from '../roomKey';
import { message } from '../testMessages';
import type { ConnectionParams } from './connectionParams';
import { FakeRealtime } from './fakeRealtime.fixture';
import { RoomListWatcher, type RoomDescriptor, type RoomListWatcherOptions } from './RoomListWatcher';
import { deferred } from '../../testing/deferred';

function params(expiresIn = 3600): ConnectionParams {
  return { token: 'rt-token', expiresIn, url: 'ws://realtime.test/realtime/v1', key: 'publishable' };
}

function desc(roomId: RoomKey, lastSeq = 0, unreadCount = 0): RoomDescriptor {
  return { roomId, topic: realtimeTopic(roomId), lastSeq, unreadCount };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function setup(overrides: Partial<RoomListWatcherOptions> = {}) {
  const rt = new FakeRealtime();
  const state = { rooms: [desc('global')], visible: null as RoomKey | null };
  const messages = new Map<RoomKey, ChatMessage[]>();
  const options: RoomListWatcherOptions = {
    fetchToken: vi.fn(async () => params()),
    listRooms: vi.fn(async () => state.rooms),
    drainAfter: vi.fn(async (room: RoomKey, after: number) => (messages.get(room) ?? []).filter((m) => m.seq > after)),
    isRoomVisible: (room) => state.visible === room,
    onMessages: vi.fn(),
    onSessionExpired: vi.fn(),
    loadClient: rt.load,
    ...overrides,
  };
  const watcher = new RoomListWatcher(options);
  return { rt, watcher, options, state, messages };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('RoomListWatcher connection', () => {
  it('subscribes every listed room with the token set, and drains a room once it is joined', async () => {
    const { rt, watcher, state, messages, options } = setup();
    state.rooms = [desc('global', 4), desc('group:g1', 2), desc('dm:d1')];
    messages.set('group:g1', [message(2), message(3, { room_id: 'group:g1' })]);
    watcher.start();
    await flush();
    const client = rt.last;
    expect(client.token).toBe('rt-token');
    expect(client.endpoint).toEqual({ url: 'ws://realtime.test/realtime/v1', key: 'publishable' });
    expect(client.open().map((c) => c.topic)).toEqual(['chat:global', 'chat:group:g1', 'chat:dm:d1']);

    rt.channel('chat:group:g1').status('SUBSCRIBED');
    await flush();
    expect(options.drainAfter).toHaveBeenCalledWith('group:g1', 2);
    expect(options.onMessages).toHaveBeenCalledWith('group:g1', [expect.objectContaining({ seq: 3 })]);
    watcher.stop();
    expect(client.closed).toBe(true);
  });

  it('waits 1 s, 2 s, 4 s … up to 30 s between reconnects and starts again at 1 s after SUBSCRIBED', async () => {
    const { rt, watcher } = setup();
    watcher.start();
    await flush();
    const expectReconnectAfter = async (ms: number) => {
      const before = rt.clients.length;
      rt.channel('chat:global').status('CHANNEL_ERROR');
      await vi.advanceTimersByTimeAsync(ms - 1);
      expect(rt.clients.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(rt.clients.length).toBe(before + 1);
    };
    for (const ms of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) await expectReconnectAfter(ms);
    rt.channel('chat:global').status('SUBSCRIBED');
    await expectReconnectAfter(1000);
    await expectReconnectAfter(2000);
    watcher.stop();
  });

  it('waits 5 minutes when the token endpoint answers 503, without growing the back-off', async () => {
    const fetchToken = vi
      .fn<() => Promise<ConnectionParams>>()
      .mockRejectedValueOnce(new ApiError('busy', { status: 503 }))
      .mockRejectedValueOnce(new ApiError('network'))
      .mockResolvedValue(params());
    const { rt, watcher } = setup({ fetchToken });
    watcher.start();
    await flush();
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
    expect(fetchToken).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchToken).toHaveBeenCalledTimes(2);
    // The failure after the wait still starts the back-off at its first step.
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchToken).toHaveBeenCalledTimes(3);
    expect(rt.clients).toHaveLength(1);
    watcher.stop();
  });

  it('retries a failed library load after the back-off', async () => {
    const { rt, watcher } = setup();
    rt.failNextLoad = true;
    watcher.start();
    await flush();
    expect(rt.clients).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(rt.loads).toBe(2);
    expect(rt.clients).toHaveLength(1);
    watcher.stop();
  });

  it.each([
    [30, 5_000],
    [3600, 3_540_000],
  ])('renews a token of %i s after %i ms with a fresh token', async (expiresIn, renewAfter) => {
    const fetchToken = vi.fn(async () => params(expiresIn));
    const { rt, watcher } = setup({ fetchToken });
    watcher.start();
    await flush();
    await vi.advanceTimersByTimeAsync(renewAfter - 1);
    expect(rt.last.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(rt.clients[0]!.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchToken).toHaveBeenCalledTimes(2);
    expect(rt.clients).toHaveLength(2);
    watcher.stop();
  });

  it('a group channel failure drops only that channel; the next room refresh subscribes it again', async () => {
    const { rt, watcher, state } = setup();
    state.rooms = [desc('global'), desc('group:g1')];
    watcher.start();
    await flush();
    const group = rt.channel('chat:group:g1');
    group.status('TIMED_OUT');
    expect(group.removed).toBe(true);
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rt.clients).toHaveLength(1);
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global', 'chat:group:g1']);
    watcher.stop();
  });
});

describe('RoomListWatcher refusals', () => {
  it.each([401, 403])('stops for good when the token endpoint answers %i and reports once', async (status) => {
    const fetchToken = vi.fn(async () => Promise.reject(new ApiError('no', { status })));
    const { rt, watcher, options } = setup({ fetchToken });
    watcher.start();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(options.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(fetchToken).toHaveBeenCalledTimes(1);
    expect(rt.clients).toHaveLength(0);
  });

  it('stops when the room listing answers 403, but keeps its rooms on other listing failures', async () => {
    const { rt, watcher, state, options } = setup();
    const listRooms = vi.mocked(options.listRooms);
    state.rooms = [desc('global'), desc('dm:d1')];
    watcher.start();
    await flush();
    listRooms.mockRejectedValueOnce(new ApiError('down', { status: 500 }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rt.last.open()).toHaveLength(2);
    listRooms.mockRejectedValueOnce(new ApiError('gone', { status: 403 }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(options.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(rt.last.closed).toBe(true);
  });

  it('a drain answered 401 ends the watcher; other drain failures are silent and retried from the same seq', async () => {
    const drainAfter = vi
      .fn<RoomListWatcherOptions['drainAfter']>()
      .mockRejectedValueOnce(new ApiError('busy', { status: 500 }))
      .mockResolvedValueOnce([message(5), message(6)])
      .mockRejectedValueOnce(new ApiError('expired', { status: 401 }));
    const { rt, watcher, state, options } = setup({ drainAfter });
    state.rooms = [desc('global', 4)];
    watcher.start();
    await flush();
    const channel = rt.channel('chat:global');
    channel.broadcast('new_message');
    await flush();
    channel.broadcast('new_message');
    await flush();
    expect(drainAfter.mock.calls.map((call) => call[1])).toEqual([4, 4]);
    expect(options.onMessages).toHaveBeenCalledTimes(1);
    channel.broadcast('new_message');
    await flush();
    expect(drainAfter.mock.calls[2]![1]).toBe(6);
    expect(options.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(rt.last.closed).toBe(true);
  });
});

describe('RoomListWatcher draining', () => {
  it('two signals during one drain cause exactly one follow-up, from the advanced seq', async () => {
    const first = deferred<ChatMessage[]>();
    const second = deferred<ChatMessage[]>();
    const drainAfter = vi
      .fn<RoomListWatcherOptions['drainAfter']>()
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    const { rt, watcher, state, options } = setup({ drainAfter });
    state.rooms = [desc('global', 10)];
    watcher.start();
    await flush();
    const channel = rt.channel('chat:global');
    channel.broadcast('new_message');
    channel.broadcast('new_message');
    channel.broadcast('new_message');
    expect(drainAfter).toHaveBeenCalledTimes(1);
    // Out of order and with stale and malformed entries: only newer numeric seqs, ascending.
    first.resolve([message(12), message(9), message(11), { ...message(13), seq: 'x' as unknown as number }]);
    await flush();
    expect(drainAfter).toHaveBeenCalledTimes(2);
    expect(drainAfter).toHaveBeenLastCalledWith('global', 12);
    second.resolve([message(12), message(13)]);
    await flush();
    expect(drainAfter).toHaveBeenCalledTimes(2);
    expect(vi.mocked(options.onMessages).mock.calls.map(([, list]) => list.map((m) => m.seq))).toEqual([
      [11, 12],
      [13],
    ]);
    watcher.stop();
  });

  it('the room on screen is drained silently: its seq advances, nothing is handed on', async () => {
    const { rt, watcher, state, messages, options } = setup();
    state.rooms = [desc('global', 1), desc('dm:d1', 1)];
    state.visible = 'dm:d1';
    messages.set('dm:d1', [message(2, { room_id: 'dm:d1' })]);
    watcher.start();
    await flush();
    rt.channel('chat:dm:d1').broadcast('new_message');
    await flush();
    expect(options.onMessages).not.toHaveBeenCalled();
    state.visible = null;
    messages.set('dm:d1', [message(2), message(3)]);
    rt.channel('chat:dm:d1').broadcast('new_message');
    await flush();
    expect(options.drainAfter).toHaveBeenLastCalledWith('dm:d1', 2);
    expect(options.onMessages).toHaveBeenCalledWith('dm:d1', [expect.objectContaining({ seq: 3 })]);
    watcher.stop();
  });

  it('drains every followed room every 120 s', async () => {
    const { watcher, state, options } = setup();
    state.rooms = [desc('global', 3), desc('group:g1', 7)];
    watcher.start();
    await flush();
    expect(options.drainAfter).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(119_999);
    expect(options.drainAfter).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(vi.mocked(options.drainAfter).mock.calls).toEqual([
      ['global', 3],
      ['group:g1', 7],
    ]);
    expect(options.listRooms).toHaveBeenCalledTimes(3);
    watcher.stop();
  });
});

describe('RoomListWatcher rooms', () => {
  it('a room that appears on a later refresh with unread messages starts one below its newest', async () => {
    const { watcher, state, messages, options } = setup();
    state.rooms = [desc('global'), desc('group:old', 10, 2)];
    const tenOf = (room: RoomKey) => [message(10, { room_id: room })];
    messages.set('group:old', tenOf('group:old'));
    messages.set('group:new', tenOf('group:new'));
    watcher.start();
    await flush();
    state.rooms = [desc('global'), desc('group:old', 10, 2), desc('group:new', 10, 2)];
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.advanceTimersByTimeAsync(60_000); // the backstop drains both rooms
    expect(options.drainAfter).toHaveBeenCalledWith('group:old', 10);
    expect(options.drainAfter).toHaveBeenCalledWith('group:new', 9);
    expect(options.onMessages).toHaveBeenCalledTimes(1);
    expect(options.onMessages).toHaveBeenCalledWith('group:new', [expect.objectContaining({ seq: 10 })]);
    watcher.stop();
  });

  it('a DM listed later: what was stored between the listing and its first SUBSCRIBED comes with one drain right then', async () => {
    const { rt, watcher, state, messages, options } = setup();
    watcher.start();
    await flush();
    rt.channel('chat:global').status('SUBSCRIBED');
    await flush();
    // The listing says the DM has seq 1, already read; seq 2 is stored before the channel joins.
    state.rooms = [desc('global'), desc('dm:new', 1, 0)];
    messages.set('dm:new', [message(1, { room_id: 'dm:new' })]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global', 'chat:dm:new']);
    messages.set('dm:new', [message(1, { room_id: 'dm:new' }), message(2, { room_id: 'dm:new' })]);
    vi.mocked(options.drainAfter).mockClear();
    rt.channel('chat:dm:new').status('SUBSCRIBED');
    await flush();
    expect(vi.mocked(options.drainAfter).mock.calls).toEqual([['dm:new', 1]]);
    expect(vi.mocked(options.onMessages).mock.calls).toEqual([['dm:new', [expect.objectContaining({ seq: 2 })]]]);
    watcher.stop();
  });

  it('follows the first 50 rooms; the 51st gets a channel once the list shrinks', async () => {
    const { rt, watcher, state } = setup();
    const many = Array.from({ length: 51 }, (_, i) => desc(`group:g${i}`));
    state.rooms = many;
    watcher.start();
    await flush();
    const topics = () => rt.last.open().map((c) => c.topic);
    expect(topics()).toHaveLength(50);
    expect(topics()).not.toContain('chat:group:g50');
    state.rooms = many.slice(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(topics()).toHaveLength(50);
    expect(topics()).not.toContain('chat:group:g0');
    expect(topics()).toContain('chat:group:g50');
    expect(rt.clients).toHaveLength(1);
    watcher.stop();
  });

  it('a DM that leaves the list loses its channel without tearing down the client', async () => {
    const { rt, watcher, state } = setup();
    state.rooms = [desc('global'), desc('dm:d1')];
    watcher.start();
    await flush();
    const dm = rt.channel('chat:dm:d1');
    state.rooms = [desc('global')];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(dm.removed).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(rt.clients).toHaveLength(1);
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global']);
    watcher.stop();
  });

  it('with no rooms at all it tries again after the back-off', async () => {
    const { rt, watcher, state } = setup();
    state.rooms = [];
    watcher.start();
    await flush();
    expect(rt.clients[0]!.closed).toBe(true);
    state.rooms = [desc('global')];
    await vi.advanceTimersByTimeAsync(1000);
    expect(rt.clients).toHaveLength(2);
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global']);
    watcher.stop();
  });
});

describe('RoomListWatcher generations', () => {
  it('a token that arrives after stop opens nothing', async () => {
    const token = deferred<ConnectionParams>();
    const { rt, watcher } = setup({ fetchToken: () => token.promise });
    watcher.start();
    watcher.stop();
    token.resolve(params());
    await flush();
    expect(rt.clients).toHaveLength(0);
  });

  it('callbacks of a replaced connection are ignored', async () => {
    const { rt, watcher, options } = setup();
    watcher.start();
    await flush();
    const old = rt.channel('chat:global');
    old.status('CHANNEL_ERROR');
    await vi.advanceTimersByTimeAsync(1000);
    expect(rt.clients).toHaveLength(2);
    old.status('CHANNEL_ERROR');
    old.broadcast('new_message');
    old.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rt.clients).toHaveLength(2);
    expect(rt.last.closed).toBe(false);
    expect(options.drainAfter).not.toHaveBeenCalled();
    watcher.stop();
  });

  it('a drain that answers after stop hands nothing on', async () => {
    const drain = deferred<ChatMessage[]>();
    const { rt, watcher, options } = setup({ drainAfter: () => drain.promise });
    watcher.start();
    await flush();
    rt.channel('chat:global').broadcast('new_message');
    watcher.stop();
    drain.resolve([message(1)]);
    await flush();
    expect(options.onMessages).not.toHaveBeenCalled();
  });
});
