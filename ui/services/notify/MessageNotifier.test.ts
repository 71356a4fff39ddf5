import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_NOTIFY_SETTINGS, type NotifySettings } from '../NotifySettings';
import type { ChatMessage, RoomKey } from '../wire';
import { MessageNotifier, type MessageNotifierDeps } from './MessageNotifier';
import { notificationId } from './notifyGrouping';
import type { OsNotification } from './osNotification';

const ME = 'me00000000000000000000aa';
const T0 = Date.UTC(2024, 4, 1, 3, 0, 0);

function msg(seq: number, over: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: `m${seq}`,
    seq,
    room_id: 'dm:abc',
    sender_id: 'peer',
    sender_nickname: '민지',
    sender_avatar_url: null,
    content: `메시지 ${seq}`,
    created_at: '',
    client_msg_id: `c${seq}`,
    ...over,
  };
}

interface Harness {
  notifier: MessageNotifier;
  sent: OsNotification[];
  focused: { value: boolean };
  settings: { value: NotifySettings };
  muted: { value: Set<RoomKey> };
  deps: MessageNotifierDeps;
}

function harness(): Harness {
  const sent: OsNotification[] = [];
  const focused = { value: false };
  const settings = { value: { ...DEFAULT_NOTIFY_SETTINGS } };
  const muted = { value: new Set<RoomKey>() };
  const deps: MessageNotifierDeps = {
    getSettings: () => settings.value,
    mutedRoomIds: () => muted.value,
    now: () => Date.now(),
    send: (n) => sent.push(n),
    trackFocus: () => ({ isFocused: () => focused.value, dispose: vi.fn() }),
    ensurePermission: vi.fn(() => Promise.resolve()),
  };
  const notifier = new MessageNotifier(ME, deps);
  notifier.start();
  return { notifier, sent, focused, settings, muted, deps };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

describe('watermark', () => {
  it('the first unseeded batch only seeds; later batches show what lies above', () => {
    const h = harness();
    h.notifier.notify([msg(5), msg(3)]);
    expect(h.sent).toEqual([]);
    h.notifier.notify([msg(7), msg(4), msg(6)]);
    expect(h.sent.map((n) => n.body)).toEqual(['메시지 6', '새 메시지 2건']);
    h.notifier.notify([msg(7)]);
    expect(h.sent).toHaveLength(2);
  });

  it('a seeded watermark is only ever raised', () => {
    const h = harness();
    h.notifier.seedWatermark(10);
    h.notifier.seedWatermark(4);
    h.notifier.notify([msg(10), msg(11)]);
    expect(h.sent.map((n) => n.body)).toEqual(['메시지 11']);
  });

  it('an empty first page seeds 0, so the next message shows', () => {
    const h = harness();
    h.notifier.seedWatermark(0);
    h.notifier.notify([msg(1)]);
    expect(h.sent).toHaveLength(1);
  });

  it('bypassing takes the whole batch in order and leaves the watermark alone', () => {
    const h = harness();
    h.notifier.notify([msg(9), msg(8)], { bypassWatermark: true });
    expect(h.sent.map((n) => n.body)).toEqual(['메시지 8', '새 메시지 2건']);
    // Still unset: the next watermarked batch only seeds.
    h.notifier.notify([msg(20)]);
    expect(h.sent).toHaveLength(2);
  });
});

describe('focus', () => {
  it('a focused window keeps quiet unless the caller assumes it unfocused', () => {
    const h = harness();
    h.focused.value = true;
    expect(h.notifier.isFocused()).toBe(true);
    h.notifier.notify([msg(1)], { bypassWatermark: true });
    expect(h.sent).toEqual([]);
    h.notifier.notify([msg(2)], { bypassWatermark: true, assumeUnfocused: true });
    expect(h.sent).toHaveLength(1);
  });
});

describe('grouping', () => {
  const once = { bypassWatermark: true, assumeUnfocused: true };

  it('one room stacks under one id within 8 s of the previous one; a longer gap starts over', () => {
    const h = harness();
    h.notifier.notify([msg(1)], once);
    vi.advanceTimersByTime(5_000);
    h.notifier.notify([msg(2)], once);
    vi.advanceTimersByTime(5_000);
    h.notifier.notify([msg(3)], once);
    // The window slides: 7,999 ms after the last one still counts.
    vi.advanceTimersByTime(7_999);
    h.notifier.notify([msg(4)], once);
    vi.advanceTimersByTime(9_000);
    h.notifier.notify([msg(5)], once);
    vi.advanceTimersByTime(8_000);
    h.notifier.notify([msg(6)], once);
    expect(h.sent.map((n) => n.body)).toEqual([
      '메시지 1',
      '새 메시지 2건',
      '새 메시지 3건',
      '새 메시지 4건',
      '메시지 5',
      '메시지 6',
    ]);
    expect(new Set(h.sent.map((n) => n.id))).toEqual(new Set([notificationId('dm:abc')]));
    expect(h.sent.every((n) => n.title === '민지' && n.silent === false)).toBe(true);
  });

  it('another room in between starts a new group; quiet decisions do not count', () => {
    const h = harness();
    h.notifier.notify([msg(1), msg(2, { room_id: 'dm:xyz' }), msg(3)], once);
    h.notifier.notify([msg(4, { sender_id: ME }), msg(5)], once);
    expect(h.sent.map((n) => [n.id, n.body])).toEqual([
      [notificationId('dm:abc'), '메시지 1'],
      [notificationId('dm:xyz'), '메시지 2'],
      [notificationId('dm:abc'), '메시지 3'],
      [notificationId('dm:abc'), '새 메시지 2건'],
    ]);
  });

  it('reads settings once per batch and mutes anew for every message; silent follows sound', () => {
    const h = harness();
    h.settings.value = { ...DEFAULT_NOTIFY_SETTINGS, soundEnabled: false };
    const getSettings = vi.fn(h.deps.getSettings);
    let asked = 0;
    // The room is muted between the first and the second message of the batch.
    const mutedRoomIds = () => (asked++ === 0 ? new Set<RoomKey>() : new Set<RoomKey>(['dm:abc']));
    new MessageNotifier(ME, { ...h.deps, getSettings, mutedRoomIds }).notify([msg(1), msg(2)], once);
    expect(getSettings).toHaveBeenCalledTimes(1);
    expect(h.sent.map((n) => [n.body, n.silent])).toEqual([['메시지 1', true]]);
  });

  it('group titles come from the caller', () => {
    const h = harness();
    const mine = { mentions: [{ userId: ME, nickname: '나' }] };
    h.notifier.notify([msg(1, { room_id: 'group:7', ...mine })], { ...once, roomTitle: '서현점 운영' });
    expect(h.sent[0]).toMatchObject({ id: notificationId('group:7'), title: '서현점 운영' });
  });
});

describe('lifecycle', () => {
  it('asks for permission once at start and goes quiet after stop', () => {
    const h = harness();
    h.notifier.start();
    expect(h.deps.ensurePermission).toHaveBeenCalledTimes(1);
    h.notifier.stop();
    h.notifier.notify([msg(1)], { bypassWatermark: true, assumeUnfocused: true });
    expect(h.sent).toEqual([]);
  });
});

describe('notificationId', () => {
  it.each([
    ['global', 212950],
    ['group:42', 1561278290],
    ['dm:65f0c2a1b3d4e5f601234567', 1646491543],
    ['dm:😀방', 2091669046],
  ])('%s → %i (31-bit djb2 over UTF-16 units)', (key, id) => {
    expect(notificationId(key)).toBe(id);
  });
});
