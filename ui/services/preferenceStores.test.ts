import { describe, expect, it, vi } from 'vitest';
import { isAutostartBootstrapped, isMuteMigrationMarked, markAutostartBootstrapped } from './markers';
import { MemoryStorage } from './memoryStorage.fixture';
import { createNotifySettingsStore, DEFAULT_NOTIFY_SETTINGS, parseNotifySettings } from './NotifySettings';
import { parseKeywords } from './parseKeywords';
import { createRecentSearches } from './recentSearches';
import { createRoomPrefsStore, parseRoomPrefs } from './RoomPrefs';
import { createServerMutes, rowMuteState } from './serverMutes';
import { parseUpdateSettings } from './UpdateSettings';
import type { RoomSummary } from './wire';

const stored = (raw: string | null) => {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
};

describe('NotifySettings reading', () => {
  it.each([
    ['missing', null, {}],
    ['not JSON', '{oops', {}],
    ['a list', '[1,2]', {}],
    ['endless pause', '{"snoozeUntil":"inf"}', { snoozeUntil: Infinity }],
    ['a pause until a time', '{"snoozeUntil":1700000000000}', { snoozeUntil: 1700000000000 }],
    ['an unreadable pause', '{"snoozeUntil":"tomorrow"}', {}],
    ['unknown preview mode', '{"previewMode":"compact","soundEnabled":false}', { soundEnabled: false }],
    ['known preview mode', '{"previewMode":"nameOnly"}', { previewMode: 'nameOnly' }],
    ['keywords keep texts only', '{"keywords":["a",1,null]}', { keywords: ['a'] }],
    ['keywords not a list', '{"keywords":"a,b"}', {}],
    [
      'booleans of the wrong type fall back one by one',
      '{"globalToastEnabled":"no","dmToastEnabled":false,"keepMobileNotify":1}',
      { dmToastEnabled: false },
    ],
  ])('%s', (_name, raw, expected) => {
    expect(parseNotifySettings(stored(raw))).toEqual({ ...DEFAULT_NOTIFY_SETTINGS, ...expected });
  });
});

describe('record stores', () => {
  it('read once, write the whole record, tell listeners synchronously in order', () => {
    const storage = new MemoryStorage({ lm_notify_settings: '{"soundEnabled":false}' });
    const store = createNotifySettingsStore(storage);
    expect(store.getNotifySettings().soundEnabled).toBe(false);
    storage.values.set('lm_notify_settings', '{"soundEnabled":true}');
    expect(store.getNotifySettings().soundEnabled).toBe(false);
    expect(storage.reads).toBe(1);

    const calls: string[] = [];
    store.subscribeNotifySettings((s) => calls.push(`a:${String(s.snoozeUntil)}`));
    store.subscribeNotifySettings((s) => calls.push(`b:${String(s.snoozeUntil)}`));
    store.updateNotifySettings({ snoozeUntil: Infinity });
    expect(calls).toEqual(['a:Infinity', 'b:Infinity']);
    expect(JSON.parse(storage.values.get('lm_notify_settings')!)).toEqual({
      ...DEFAULT_NOTIFY_SETTINGS,
      soundEnabled: false,
      snoozeUntil: 'inf',
    });
    // A fresh start reads the endless pause back.
    expect(createNotifySettingsStore(storage).getNotifySettings().snoozeUntil).toBe(Infinity);
  });

  it('a failing write still changes the held record and notifies', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    const store = createNotifySettingsStore(storage);
    const listener = vi.fn();
    store.subscribeNotifySettings(listener);
    store.updateNotifySettings({ previewMode: 'none' });
    expect(store.getNotifySettings().previewMode).toBe('none');
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a storage that cannot be read gives the defaults', () => {
    const storage = new MemoryStorage({ lm_notify_settings: '{"soundEnabled":false}' });
    storage.failReads = true;
    expect(createNotifySettingsStore(storage).getNotifySettings()).toEqual(DEFAULT_NOTIFY_SETTINGS);
  });

  it('every subscribe yields its own unsubscribe', () => {
    const store = createRoomPrefsStore(new MemoryStorage());
    const listener = vi.fn();
    const first = store.subscribeRoomPrefs(listener);
    store.subscribeRoomPrefs(listener);
    store.togglePinned('dm:1');
    expect(listener).toHaveBeenCalledTimes(2);
    first();
    first();
    store.togglePinned('dm:1');
    expect(listener).toHaveBeenCalledTimes(3);
  });

  it('UpdateSettings: only a boolean is taken', () => {
    expect(parseUpdateSettings({ autoInstallOnLaunch: false })).toEqual({ autoInstallOnLaunch: false });
    expect(parseUpdateSettings({ autoInstallOnLaunch: 'false' })).toEqual({ autoInstallOnLaunch: true });
    expect(parseUpdateSettings(undefined)).toEqual({ autoInstallOnLaunch: true });
  });
});

describe('RoomPrefs', () => {
  it('reads only text entries of lists', () => {
    expect(parseRoomPrefs({ pinned: ['dm:1', 2, null], muted: 'dm:2' })).toEqual({ pinned: ['dm:1'], muted: [] });
    expect(parseRoomPrefs(['dm:1'])).toEqual({ pinned: [], muted: [] });
  });

  it('pin, unpin and pin again appends at the end; each toggle writes and notifies once', () => {
    const storage = new MemoryStorage({ lm_dm_room_prefs: '{"pinned":["dm:1","dm:2"],"muted":[]}' });
    const store = createRoomPrefsStore(storage);
    const listener = vi.fn();
    store.subscribeRoomPrefs(listener);
    store.togglePinned('dm:1');
    expect(store.getRoomPrefs().pinned).toEqual(['dm:2']);
    store.togglePinned('dm:1');
    expect(store.getRoomPrefs().pinned).toEqual(['dm:2', 'dm:1']);
    expect(store.isPinned('dm:1')).toBe(true);
    expect([storage.writes, listener.mock.calls.length]).toEqual([2, 2]);
    expect(JSON.parse(storage.values.get('lm_dm_room_prefs')!)).toEqual({ pinned: ['dm:2', 'dm:1'], muted: [] });
  });

  it('removeLocalMutes writes only when something was dropped', () => {
    const storage = new MemoryStorage({ lm_dm_room_prefs: '{"pinned":[],"muted":["dm:1","group:2"]}' });
    const store = createRoomPrefsStore(storage);
    const listener = vi.fn();
    store.subscribeRoomPrefs(listener);
    store.removeLocalMutes([]);
    store.removeLocalMutes(['dm:9']);
    expect([storage.writes, listener.mock.calls.length]).toEqual([0, 0]);
    store.removeLocalMutes(['group:2', 'dm:9']);
    expect(store.getRoomPrefs().muted).toEqual(['dm:1']);
    expect([storage.writes, listener.mock.calls.length]).toEqual([1, 1]);
  });
});

const row = (roomId: string, extra: Partial<RoomSummary> = {}): RoomSummary => ({
  kind: roomId === 'global' ? 'global' : roomId.startsWith('dm:') ? 'dm' : 'group',
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...extra,
});

describe('server mutes', () => {
  it('rowMuteState', () => {
    expect(rowMuteState(undefined)).toBeNull();
    expect(rowMuteState(row('global', { muted: true }))).toBeNull();
    expect(rowMuteState(row('dm:1'))).toBeNull();
    expect(rowMuteState(row('dm:1', { muted: false }))).toBe(false);
    expect(rowMuteState(row('group:1', { muted: true }))).toBe(true);
  });

  it('sync notifies only when the set changes; muted means server or local', () => {
    const prefs = createRoomPrefsStore(new MemoryStorage({ lm_dm_room_prefs: '{"muted":["dm:9"]}' }));
    const mutes = createServerMutes(prefs);
    const listener = vi.fn();
    mutes.subscribeServerMutes(listener);
    const rows = [row('global', { muted: true }), row('dm:1', { muted: true }), row('group:2', { muted: false }), row('dm:3')];
    mutes.syncServerMutes(rows);
    mutes.syncServerMutes([...rows].reverse());
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledWith();
    expect([...mutes.serverMutedRooms()]).toEqual(['dm:1']);
    expect(['dm:1', 'dm:9', 'group:2', 'global'].map(mutes.isRoomMuted)).toEqual([true, true, false, false]);
    const ids = mutes.mutedRoomIds();
    ids.add('x');
    expect([...mutes.mutedRoomIds()].sort()).toEqual(['dm:1', 'dm:9']);

    mutes.markServerMuted('dm:1', true);
    expect(listener).toHaveBeenCalledTimes(1);
    mutes.markServerMuted('dm:1', false);
    mutes.syncServerMutes([]);
    expect(listener).toHaveBeenCalledTimes(2);
  });
});

describe('markers', () => {
  it('autostart counts when non-empty or unreadable; migration counts when present at all', () => {
    const storage = new MemoryStorage({ lm_autostart_bootstrapped: '', lm_dm_room_prefs_migrated_v1: '' });
    expect(isAutostartBootstrapped(storage)).toBe(false);
    expect(isMuteMigrationMarked(storage)).toBe(true);
    markAutostartBootstrapped(storage);
    expect(storage.values.get('lm_autostart_bootstrapped')).toBe('1');
    expect(isAutostartBootstrapped(storage)).toBe(true);
    storage.failReads = true;
    expect(isAutostartBootstrapped(storage)).toBe(true);
    expect(isMuteMigrationMarked(storage)).toBe(false);
  });
});

describe('recent searches', () => {
  it('newest first, no duplicates, ten at most', () => {
    const storage = new MemoryStorage({ lm_chat_recent_searches: '["x","abc"]' });
    const recent = createRecentSearches(storage);
    expect(recent.addRecentSearch('  abc ')).toEqual(['abc', 'x']);
    expect(recent.addRecentSearch('   ')).toEqual(['abc', 'x']);
    for (let i = 1; i <= 9; i++) recent.addRecentSearch(`q${i}`);
    expect(recent.loadRecentSearches()).toEqual(['q9', 'q8', 'q7', 'q6', 'q5', 'q4', 'q3', 'q2', 'q1', 'abc']);
    expect(recent.removeRecentSearch('q5')).not.toContain('q5');
    expect(recent.loadRecentSearches()).toHaveLength(9);
  });

  it.each([
    ['missing', undefined, []],
    ['not JSON', '[x', []],
    ['not a list', '{"a":1}', []],
    ['filters and caps', JSON.stringify([' ', 'a', 3, ...Array.from({ length: 12 }, (_, i) => `s${i}`)]), ['a', 's0', 's1', 's2', 's3', 's4', 's5', 's6', 's7', 's8']],
  ])('loading: %s', (_name, raw, expected) => {
    const storage = new MemoryStorage(raw === undefined ? {} : { lm_chat_recent_searches: raw });
    expect(createRecentSearches(storage).loadRecentSearches()).toEqual(expected);
  });
});

describe('parseKeywords', () => {
  it.each([
    [' 서현점, 발주 ,, 서현점', ['서현점', '발주']],
    ['', []],
    ['A,a, A ', ['A', 'a']],
  ])('%j', (text, expected) => {
    expect(parseKeywords(text)).toEqual(expected);
  });
});
