import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalCache } from './LocalCache';
import { memoryCacheStore } from './cacheStore';
import { CACHE_FORMAT, MAX_CACHED_MESSAGES, MAX_CACHED_ROOMS, MAX_OUTBOX_PICTURE_BYTES, type OutboxItem } from './cacheRecords';
import type { ChatMessage, MemberProfile, RoomSummary } from '../wire';

const me: MemberProfile = { user_id: 'u1', nickname: '하늘', avatar_url: null } as MemberProfile;
const other: MemberProfile = { user_id: 'u2', nickname: '바다', avatar_url: null } as MemberProfile;

function message(seq: number, room = 'global'): ChatMessage {
  return {
    id: `m${seq}`,
    seq,
    room_id: room,
    sender_id: 'u1',
    sender_nickname: '하늘',
    sender_avatar_url: null,
    content: `글 ${seq}`,
    created_at: '2026-12-17T10:00:00Z',
    client_msg_id: `c${seq}`,
  };
}

const waitingItem: OutboxItem = { clientMsgId: 'c1', roomKey: 'global', content: '안녕', mentions: [], replyTo: null, createdAt: 1 };

const row: RoomSummary = { roomId: 'global', lastMessage: null, unreadCount: 2 } as RoomSummary;

function goodEntries(): [string, unknown][] {
  return [
    ['meta', { format: CACHE_FORMAT, owner: 'u1' }],
    ['profile', me],
    ['rooms', { rows: [row], dmEnabled: true }],
    ['opened', { global: 1 }],
    ['room:global', { messages: [message(1), message(2)] }],
  ];
}

describe('LocalCache', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads back what a session wrote, in one batch after the delay', async () => {
    const store = memoryCacheStore();
    const writes = vi.spyOn(store, 'write');
    const cache = new LocalCache(store);
    await cache.adopt(me);
    cache.saveRoomList('u1', [row], true);
    cache.saveRoomMessages('u1', 'global', [message(1), message(2)]);
    expect(writes).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(writes).toHaveBeenCalledTimes(1);

    const again = new LocalCache(store);
    expect(await again.load()).toBe('loaded');
    expect(again.profile()?.user_id).toBe('u1');
    expect(again.roomList()?.rows).toEqual([row]);
    expect((await again.loadRoom('global'))?.map((m) => m.seq)).toEqual([1, 2]);
    expect(again.roomMessages('global')?.map((m) => m.seq)).toEqual([1, 2]);
  });

  it("reads no room's messages at start, and each room once when it opens", async () => {
    const store = memoryCacheStore(goodEntries());
    const readOne = vi.spyOn(store, 'readOne');
    const cache = new LocalCache(store);
    expect(await cache.load()).toBe('loaded');
    expect(readOne).not.toHaveBeenCalled();
    expect(cache.roomMessages('global')).toBeNull();
    const [first, second] = await Promise.all([cache.loadRoom('global'), cache.loadRoom('global')]);
    expect(first?.map((m) => m.seq)).toEqual([1, 2]);
    expect(second).toEqual(first);
    expect(await cache.loadRoom('dm:unknown')).toBeNull();
    expect(readOne).toHaveBeenCalledTimes(1);
  });

  it('keeps what was written while a room was being read', async () => {
    const store = memoryCacheStore(goodEntries());
    const cache = new LocalCache(store);
    await cache.load();
    const reading = cache.loadRoom('global');
    cache.saveRoomMessages('u1', 'global', [message(1), message(2), message(3)]);
    expect((await reading)?.map((m) => m.seq)).toEqual([1, 2, 3]);
  });

  it('drops the whole cache when a room opened later is damaged, and writes back what it holds', async () => {
    const store = memoryCacheStore(goodEntries());
    store.entries.set('room:global', { messages: [message(2), message(1)] });
    store.entries.set('opened', { global: 1, 'dm:1': 2 });
    store.entries.set('room:dm:1', { messages: [message(1, 'dm:1')] });
    const cache = new LocalCache(store);
    expect(await cache.load()).toBe('loaded');
    expect(await cache.loadRoom('global')).toBeNull();
    expect(await cache.loadRoom('dm:1')).toBeNull();
    await cache.flush();
    expect([...store.entries.keys()].sort()).toEqual(['meta', 'profile', 'rooms']);
    expect(cache.roomList()?.rows).toEqual([row]);
    expect(await new LocalCache(store).load()).toBe('loaded');
  });

  const damaged: [string, (entries: Map<string, unknown>) => void][] = [
    ['another format', (e) => e.set('meta', { format: CACHE_FORMAT + 1, owner: 'u1' })],
    ['no meta', (e) => e.delete('meta')],
    ['a room no index names', (e) => e.set('room:dm:9', { messages: [] })],
    ['an index past the room bound', (e) => e.set('opened', Object.fromEntries(Array.from({ length: MAX_CACHED_ROOMS + 1 }, (_, i) => [`dm:${i}`, i])))],
    ['an index that is not a record', (e) => e.set('opened', ['global'])],
    ['a profile of another member', (e) => e.set('profile', other)],
    ['an unknown entry', (e) => e.set('stray', 1)],
    ['a broken outbox', (e) => e.set('outbox', [{ clientMsgId: 1 }])],
    ['a waiting picture that is not bytes', (e) => e.set('outbox', [{ ...waitingItem, pictures: [{ bytes: 'x', width: 1, height: 1 }] }])],
    ['waiting pictures past their bound', (e) => e.set('outbox', Array.from({ length: 7 }, (_, i) => ({ ...waitingItem, clientMsgId: `c${i}`, pictures: [{ bytes: new ArrayBuffer(MAX_OUTBOX_PICTURE_BYTES), width: 1, height: 1 }] })))],
  ];
  it.each(damaged)('drops the whole cache on %s', async (_name, damage) => {
    const store = memoryCacheStore(goodEntries());
    damage(store.entries);
    const cache = new LocalCache(store);
    expect(await cache.load()).toBe('dropped');
    expect(cache.profile()).toBeNull();
    expect(cache.roomList()).toBeNull();
    expect(store.entries.size).toBe(0);
    // And it fills again.
    await cache.adopt(me);
    cache.saveRoomList('u1', [row], false);
    await cache.flush();
    expect(await new LocalCache(store).load()).toBe('loaded');
  });

  const damagedRooms: [string, unknown][] = [
    ['a room row that is not an object', 'garbage'],
    ['messages out of order', { messages: [message(2), message(1)] }],
    ['a message without seq', { messages: [{ ...message(1), seq: 'x' }] }],
    ['too many messages', { messages: Array.from({ length: MAX_CACHED_MESSAGES + 1 }, (_, i) => message(i + 1)) }],
    ['an oversized text', { messages: [{ ...message(1), content: 'x'.repeat(100_000) }] }],
  ];
  it.each(damagedRooms)('drops the whole cache when the opened room holds %s', async (_name, value) => {
    const store = memoryCacheStore(goodEntries());
    store.entries.set('room:global', value);
    const cache = new LocalCache(store);
    await cache.load();
    expect(await cache.loadRoom('global')).toBeNull();
    await cache.flush();
    expect(store.entries.has('room:global')).toBe(false);
    expect(store.entries.has('opened')).toBe(false);
  });

  it('upgrades a cache of the earlier format: the messages waiting to be sent stay, its rooms go', async () => {
    const store = memoryCacheStore([
      ['meta', { format: 1, owner: 'u1' }],
      ['profile', me],
      ['rooms', { rows: [row], dmEnabled: true }],
      ['outbox', [waitingItem]],
      ['room:global', { openedAt: 1, messages: [message(1)] }],
    ]);
    const cache = new LocalCache(store);
    expect(await cache.load()).toBe('loaded');
    expect(cache.outbox()).toEqual([waitingItem]);
    expect(cache.roomList()?.rows).toEqual([row]);
    expect(await cache.loadRoom('global')).toBeNull();
    await cache.flush();
    expect([...store.entries.keys()].sort()).toEqual(['meta', 'outbox', 'profile', 'rooms']);
    expect(store.entries.get('meta')).toEqual({ format: CACHE_FORMAT, owner: 'u1' });
    const again = new LocalCache(store);
    expect(await again.load()).toBe('loaded');
    expect(again.outbox()).toEqual([waitingItem]);
  });

  it('starts empty when storage cannot be read', async () => {
    const store = memoryCacheStore(goodEntries());
    store.readStart = () => Promise.reject(new Error('broken'));
    const cache = new LocalCache(store);
    expect(await cache.load()).toBe('unreadable');
    expect(cache.profile()).toBeNull();
  });

  it('keeps the newest 200 messages and drops the least recently opened room past 50', async () => {
    let clock = 0;
    const store = memoryCacheStore();
    const cache = new LocalCache(store, { now: () => ++clock });
    await cache.adopt(me);
    const many = Array.from({ length: 250 }, (_, i) => message(i + 1));
    cache.saveRoomMessages('u1', 'global', many);
    expect(cache.roomMessages('global')?.[0]?.seq).toBe(51);
    for (let i = 0; i < MAX_CACHED_ROOMS; i++) cache.saveRoomMessages('u1', `dm:${i}`, [message(1, `dm:${i}`)]);
    // "global" was opened first, then dm:0 was opened again: global goes.
    expect(cache.roomMessages('global')).toBeNull();
    cache.markOpened('u1', 'dm:0');
    cache.saveRoomMessages('u1', 'dm:new', [message(1, 'dm:new')]);
    expect(cache.roomMessages('dm:0')).not.toBeNull();
    expect(cache.roomMessages('dm:1')).toBeNull();
    await cache.flush();
    const keys = [...store.entries.keys()].filter((key) => key.startsWith('room:'));
    expect(keys).toHaveLength(MAX_CACHED_ROOMS);
    // Opening a room whose messages were never read keeps them as stored.
    const again = new LocalCache(store, { now: () => ++clock });
    await again.load();
    again.markOpened('u1', 'dm:5');
    await again.flush();
    const third = new LocalCache(store);
    await third.load();
    expect((await third.loadRoom('dm:5'))?.length).toBe(1);
  });

  it('belongs to one member: another member clears it, clear forgets everything', async () => {
    const store = memoryCacheStore(goodEntries());
    const cache = new LocalCache(store);
    await cache.adopt(other);
    expect(cache.roomList()).toBeNull();
    expect(cache.roomMessages('global')).toBeNull();
    await cache.flush();
    expect(store.entries.get('meta')).toEqual({ format: CACHE_FORMAT, owner: 'u2' });
    expect(store.entries.has('room:global')).toBe(false);

    await cache.clear();
    cache.saveRoomList('u2', [row], true); // no member: not written
    await vi.runAllTimersAsync();
    expect(store.entries.size).toBe(0);
  });

  it('writes the outbox at once', async () => {
    const store = memoryCacheStore();
    const cache = new LocalCache(store);
    await cache.adopt(me);
    const item: OutboxItem = { clientMsgId: 'c1', roomKey: 'global', content: '안녕', mentions: [], replyTo: null, createdAt: 1 };
    await cache.saveOutbox('u1', [item, { ...item, clientMsgId: 'c2', pictures: [{ bytes: new ArrayBuffer(5), width: 2, height: 3 }] }]);
    expect(store.entries.get('outbox')).toHaveLength(2);
    const again = new LocalCache(store);
    expect(await again.load()).toBe('loaded');
    expect(again.outbox()[1]?.pictures?.[0]?.bytes.byteLength).toBe(5);
  });

  it("drops every write that names a member other than the cache's owner", async () => {
    const store = memoryCacheStore();
    const cache = new LocalCache(store);
    await cache.adopt(me);
    // The switch: the new member's session has taken the cache; the old screens still write.
    await cache.adopt(other);
    const item: OutboxItem = { clientMsgId: 'c1', roomKey: 'global', content: '안녕', mentions: [], replyTo: null, createdAt: 1 };
    cache.saveRoomList('u1', [row], true);
    cache.saveRoomMessages('u1', 'global', [message(1)]);
    cache.markOpened('u1', 'global');
    await cache.saveOutbox('u1', [item]);
    await vi.runAllTimersAsync();
    expect(cache.roomList()).toBeNull();
    expect(cache.roomMessages('global')).toBeNull();
    expect(cache.outbox()).toEqual([]);
    expect([...store.entries.keys()].sort()).toEqual(['meta', 'profile']);
  });
});
