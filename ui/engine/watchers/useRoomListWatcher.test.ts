import { cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { chatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, GetMessagesOptions } from '../../services/wire';
import { lastAt, message, room } from '../testMessages';
import { FakeRealtime } from './fakeRealtime.fixture';
import { listWatchedRooms } from './listWatchedRooms';
import { useRoomListWatcher, type RoomListWatcherHost } from './useRoomListWatcher';

const flush = () => vi.advanceTimersByTimeAsync(0);

// The service as the REST client sees it: newest open-chat message 40, one named group, one DM.
function serveRooms(drained: (options: GetMessagesOptions) => ChatMessage[]) {
  vi.spyOn(chatApiClient, 'getChatRealtimeToken').mockResolvedValue({ token: 'rt', expiresIn: 3600 });
  vi.spyOn(chatApiClient, 'getChatMessages').mockImplementation(async (_token, options = {}) => ({
    items: options.after === undefined ? [message(40)] : drained(options),
    nextCursor: null,
  }));
  vi.spyOn(chatApiClient, 'getChatRooms').mockResolvedValue({
    items: [room('global')],
    groupRooms: [room('group:g1', { name: '등산 모임', lastMessage: lastAt('2024-03-05T03:00:00Z', 5) })],
  });
  vi.spyOn(chatApiClient, 'getDmRooms').mockResolvedValue({
    items: [room('dm:d1', { lastMessage: lastAt('2024-03-05T03:00:00Z', 2), unreadCount: 1 })],
  });
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('listWatchedRooms', () => {
  it('lists the open chat, the groups and the DMs, and remembers group names', async () => {
    serveRooms(() => []);
    const names = new Map<string, string>();
    const rooms = await listWatchedRooms('session', names);
    expect(rooms).toEqual([
      { roomId: 'global', topic: 'chat:global', lastSeq: 40 },
      { roomId: 'group:g1', topic: 'chat:group:g1', lastSeq: 5, unreadCount: 0 },
      { roomId: 'dm:d1', topic: 'chat:dm:d1', lastSeq: 2, unreadCount: 1 },
    ]);
    expect(names.get('group:g1')).toBe('등산 모임');
  });

  it.each<[string, 'getChatRooms' | 'getDmRooms', number, string[] | 'fails']>([
    ['groups answering 404 are left out', 'getChatRooms', 404, ['global', 'dm:d1']],
    ['groups answering 403 are left out', 'getChatRooms', 403, ['global', 'dm:d1']],
    ['DMs answering 503 are left out', 'getDmRooms', 503, ['global', 'group:g1']],
    ['groups answering 500 fail the listing', 'getChatRooms', 500, 'fails'],
    ['DMs answering 403 fail the listing', 'getDmRooms', 403, 'fails'],
  ])('%s', async (_, call, status, expected) => {
    serveRooms(() => []);
    vi.spyOn(chatApiClient, call).mockRejectedValue(new ApiError('no', { status }));
    const listing = listWatchedRooms('session', new Map());
    if (expected === 'fails') await expect(listing).rejects.toMatchObject({ status });
    else expect((await listing).map((r) => r.roomId)).toEqual(expected);
  });
});

describe('useRoomListWatcher', () => {
  function mount(overrides: Partial<RoomListWatcherHost> = {}) {
    const rt = new FakeRealtime();
    const notifier = { notify: vi.fn(), isFocused: vi.fn(() => true) };
    const host: RoomListWatcherHost = {
      token: 'session-a',
      userId: 'me',
      visibleRoom: null,
      listShown: false,
      notifier,
      onRoomNews: vi.fn(),
      refreshUnread: vi.fn(),
      onSessionExpired: vi.fn(),
      loadClient: rt.load,
      ...overrides,
    };
    const hook = renderHook((props: RoomListWatcherHost) => useRoomListWatcher(props), { initialProps: host });
    return { rt, notifier, host, hook };
  }

  it('hands news of a room that is not open to the notifier, titled with the group name', async () => {
    serveRooms((options) => (options.room_id === 'group:g1' ? [message(6, { room_id: 'group:g1' })] : []));
    const { rt, notifier, host } = mount();
    await flush();
    expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:global', 'chat:group:g1', 'chat:dm:d1']);
    rt.channel('chat:group:g1').broadcast('new_message');
    await flush();
    expect(chatApiClient.getChatMessages).toHaveBeenLastCalledWith('session-a', {
      after: 5,
      limit: 100,
      room_id: 'group:g1',
    });
    expect(host.onRoomNews).toHaveBeenCalledWith('group:g1');
    expect(host.refreshUnread).toHaveBeenCalledTimes(1);
    expect(notifier.notify).toHaveBeenCalledWith([expect.objectContaining({ seq: 6 })], {
      assumeUnfocused: true,
      bypassWatermark: true,
      roomTitle: '등산 모임',
    });
  });

  it('stays quiet while the focused list shows the news, and for the open room', async () => {
    let next = 41;
    serveRooms(() => [message(next++)]);
    const { rt, notifier, host, hook } = mount({ listShown: true });
    await flush();
    rt.channel('chat:global').broadcast('new_message');
    await flush();
    expect(host.onRoomNews).toHaveBeenCalledTimes(1);
    expect(host.refreshUnread).toHaveBeenCalledTimes(1);
    expect(notifier.notify).not.toHaveBeenCalled();

    hook.rerender({ ...host, listShown: false, visibleRoom: 'global' });
    rt.channel('chat:global').broadcast('new_message');
    await flush();
    expect(host.onRoomNews).toHaveBeenCalledTimes(1);
    expect(notifier.notify).not.toHaveBeenCalled();

    hook.rerender({ ...host, listShown: false, visibleRoom: 'group:g1' });
    rt.channel('chat:global').broadcast('new_message');
    await flush();
    expect(notifier.notify).toHaveBeenCalledWith([expect.objectContaining({ seq: 43 })], {
      assumeUnfocused: true,
      bypassWatermark: true,
    });
  });

  it('reports a refused drain with the token in use, and starts afresh for a new token', async () => {
    serveRooms(() => {
      throw new ApiError('expired', { status: 401 });
    });
    const { rt, host, hook } = mount();
    await flush();
    const first = rt.last;
    hook.rerender({ ...host, token: 'session-b' });
    await flush();
    expect(first.closed).toBe(true);
    expect(rt.clients).toHaveLength(2);
    rt.channel('chat:global').broadcast('new_message');
    await flush();
    expect(host.onSessionExpired).toHaveBeenCalledExactlyOnceWith('session-b');
    hook.unmount();
  });
});
