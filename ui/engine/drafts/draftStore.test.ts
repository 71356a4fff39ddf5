import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../services/memoryStorage.fixture';
import { message } from '../testMessages';
import { createDraftStore, DRAFT_ROOM_CAP, DRAFTS_KEY, DRAFT_TEXT_LIMIT, type DraftInput } from './draftStore';

const text = (value: string): DraftInput => ({ text: value, replyTo: null, mentions: [], hadPictures: false });

function storeWithClock(storage = new MemoryStorage()) {
  let clock = 1_000;
  const store = createDraftStore(storage, () => clock++);
  return { store, storage };
}

describe('draft store', () => {
  it('keeps drafts per room and per member, and a new store on the same storage finds them', () => {
    const { store, storage } = storeWithClock();
    const reply = message(7, { content: 'x'.repeat(2_000), media: [{ type: 'video', path: 'v.mp4' }], sender_title: '회장' });
    store.put('me', 'group:1', { ...text('모임 얘기'), replyTo: reply, mentions: [{ userId: 'u1', nickname: '가나' }], hadPictures: true });
    store.put('me', 'dm:2', text('안녕'));
    store.put('other', 'group:1', text('남의 글'));

    const restarted = createDraftStore(storage);
    const group = restarted.get('me', 'group:1')!;
    expect(group).toMatchObject({ text: '모임 얘기', mentions: [{ userId: 'u1', nickname: '가나' }], hadPictures: true });
    // The reply is cut down to what the reply bar and the reply summary read.
    expect(group.replyTo).toMatchObject({ seq: 7, sender_id: reply.sender_id, media: [{ type: 'video', path: '' }] });
    expect(group.replyTo!.content).toHaveLength(500);
    expect(group.replyTo!.sender_title).toBeUndefined();
    expect(restarted.get('me', 'dm:2')!.text).toBe('안녕');
    expect(restarted.get('other', 'group:1')!.text).toBe('남의 글');
    expect([...restarted.rooms('me')].sort()).toEqual(['dm:2', 'group:1']);
    expect([...restarted.rooms('nobody')]).toEqual([]);
  });

  it('removes a room whose draft is emptied or sent, but keeps a reply without text', () => {
    const { store } = storeWithClock();
    store.put('me', 'dm:1', text('곧 보낼 글'));
    store.put('me', 'dm:1', text('   '));
    expect(store.get('me', 'dm:1')).toBeNull();
    store.put('me', 'dm:1', { ...text(''), replyTo: message(3) });
    expect(store.get('me', 'dm:1')!.replyTo!.seq).toBe(3);
    store.remove('me', 'dm:1');
    expect(store.rooms('me').size).toBe(0);
  });

  it('drops the least recently written room past the cap', () => {
    const { store, storage } = storeWithClock();
    for (let i = 0; i < DRAFT_ROOM_CAP; i++) store.put('me', `dm:${i}`, text(`글 ${i}`));
    // Writing room 0 again makes room 1 the oldest.
    store.put('me', 'dm:0', text('다시'));
    store.put('me', 'dm:new', text('새 방'));
    const rooms = createDraftStore(storage).rooms('me');
    expect(rooms.size).toBe(DRAFT_ROOM_CAP);
    expect(rooms.has('dm:0')).toBe(true);
    expect(rooms.has('dm:1')).toBe(false);
    expect(rooms.has('dm:new')).toBe(true);
  });

  it('clears every member at once and tells listeners', () => {
    const { store, storage } = storeWithClock();
    let told = 0;
    store.subscribe(() => told++);
    store.put('me', 'dm:1', text('a'));
    store.put('other', 'dm:1', text('b'));
    const before = store.generation();
    store.clearAll();
    expect(store.generation()).toBe(before + 1);
    expect(told).toBe(3);
    expect(createDraftStore(storage).rooms('me').size).toBe(0);
    expect(createDraftStore(storage).rooms('other').size).toBe(0);
  });

  it.each([
    ['not JSON', '{'],
    ['not a record', '[1,2]'],
    ['drafts not a list', '{"drafts":{}}'],
  ])('reads an unreadable record (%s) as no drafts', (_name, raw) => {
    const store = createDraftStore(new MemoryStorage({ [DRAFTS_KEY]: raw }));
    expect(store.rooms('me').size).toBe(0);
  });

  it('skips malformed and oversized entries one by one and keeps the rest', () => {
    const good = { user: 'me', room: 'dm:1', text: '남는 글', at: 5 };
    const raw = JSON.stringify({
      drafts: [
        good,
        { user: 'me', room: 'dm:2', text: 'x'.repeat(DRAFT_TEXT_LIMIT + 1), at: 6 },
        { user: 'me', room: 'dm:3', text: 42 },
        { user: 'me', room: 'dm:4', text: '답장 깨짐', replyTo: { seq: 'x' }, mentions: [{ userId: 1 }, 'x'] },
        null,
        { ...good, text: '같은 방 두 번째' },
      ],
    });
    const store = createDraftStore(new MemoryStorage({ [DRAFTS_KEY]: raw }));
    expect([...store.rooms('me')].sort()).toEqual(['dm:1', 'dm:4']);
    expect(store.get('me', 'dm:1')!.text).toBe('남는 글');
    expect(store.get('me', 'dm:4')).toMatchObject({ replyTo: null, mentions: [] });
  });

  it('keeps working in memory when the storage refuses writes', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    const store = createDraftStore(storage);
    store.put('me', 'dm:1', text('메모리에만'));
    expect(store.get('me', 'dm:1')!.text).toBe('메모리에만');
  });
});
