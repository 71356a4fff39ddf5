import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { chatApiClient } from '../../services/ChatApiClient';
import { message } from '../testMessages';
import { FakeRealtime } from './fakeRealtime.fixture';
import { useOpenRoomWatcher, type OpenRoomWatcherHost } from './useOpenRoomWatcher';

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(chatApiClient, 'getChatRealtimeToken').mockResolvedValue({ token: 'rt', expiresIn: 3600 });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function mount(view: { watermark: number; anchored: boolean }) {
  const rt = new FakeRealtime();
  const host: OpenRoomWatcherHost = {
    token: 'session',
    roomId: 'dm:d1',
    liveWatermark: () => view.watermark,
    isAnchored: () => view.anchored,
    onDrainSkipped: vi.fn(),
    onMessages: vi.fn(),
    onReaction: vi.fn(),
    onModerated: vi.fn(),
    onSessionExpired: vi.fn(),
    loadClient: rt.load,
  };
  const hook = renderHook(() => useOpenRoomWatcher(host));
  return { rt, host, hook };
}

it('catches up from the live watermark of the room screen and shows the status', async () => {
  const getMessages = vi
    .spyOn(chatApiClient, 'getChatMessages')
    .mockResolvedValue({ items: [message(21, { room_id: 'dm:d1' })], nextCursor: null });
  const { rt, host, hook } = mount({ watermark: 20, anchored: false });
  await flush();
  expect(hook.result.current).toBe('connecting');
  expect(rt.last.open().map((c) => c.topic)).toEqual(['chat:dm:d1']);
  // The join catches up on what was posted since the page on screen.
  act(() => rt.channel('chat:dm:d1').status('SUBSCRIBED'));
  expect(hook.result.current).toBe('connected');
  await flush();
  expect(getMessages).toHaveBeenCalledExactlyOnceWith('session', { after: 20, limit: 100, room_id: 'dm:d1' });
  expect(host.onMessages).toHaveBeenCalledWith([expect.objectContaining({ seq: 21 })], 'reconnect_drain');
  getMessages.mockResolvedValue({ items: [message(22, { room_id: 'dm:d1' })], nextCursor: null });
  rt.channel('chat:dm:d1').broadcast('new_message');
  await flush();
  expect(host.onMessages).toHaveBeenLastCalledWith([expect.objectContaining({ seq: 22 })], 'realtime');
  hook.unmount();
  expect(rt.last.closed).toBe(true);
});

it('while anchored on older messages, signals and polls ask for nothing; live viewing resumes from the watermark', async () => {
  const getMessages = vi.spyOn(chatApiClient, 'getChatMessages').mockResolvedValue({ items: [], nextCursor: null });
  const view = { watermark: 50, anchored: true };
  const { rt, host } = mount(view);
  await flush();
  rt.channel('chat:dm:d1').broadcast('new_message');
  await act(async () => {
    await vi.advanceTimersByTimeAsync(20_000);
  });
  expect(getMessages).not.toHaveBeenCalled();
  expect(host.onDrainSkipped).toHaveBeenCalled();
  view.anchored = false;
  view.watermark = 80;
  getMessages.mockResolvedValue({ items: [message(81)], nextCursor: null });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(20_000);
  });
  expect(getMessages).toHaveBeenCalledExactlyOnceWith('session', { after: 80, limit: 100, room_id: 'dm:d1' });
  expect(host.onMessages).toHaveBeenCalledWith([expect.objectContaining({ seq: 81 })], 'polling');
});

it('a join before the first page asks for nothing; the page arriving after it catches up once', async () => {
  const getMessages = vi.spyOn(chatApiClient, 'getChatMessages').mockResolvedValue({ items: [], nextCursor: null });
  const view = { watermark: 0, anchored: true };
  const { rt, host, hook } = mount(view);
  await flush();
  act(() => rt.channel('chat:dm:d1').status('SUBSCRIBED'));
  await flush();
  expect(getMessages).not.toHaveBeenCalled();
  // The page was read before seq 31 existed and arrives after the join.
  view.anchored = false;
  view.watermark = 30;
  getMessages.mockResolvedValue({ items: [message(31)], nextCursor: null });
  hook.rerender();
  await flush();
  hook.rerender();
  await flush();
  expect(getMessages).toHaveBeenCalledExactlyOnceWith('session', { after: 30, limit: 100, room_id: 'dm:d1' });
  expect(host.onMessages).toHaveBeenCalledWith([expect.objectContaining({ seq: 31 })], 'reconnect_drain');
});
