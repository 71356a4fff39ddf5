// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ChatApiClient } from './ChatApiClient';
import { MemoryStorage } from './memoryStorage.fixture';
import { createMuteMigration } from './migrateLocalMutes';
import { createRoomPrefsStore } from './RoomPrefs';
import { createServerMutes } from './serverMutes';
import { setRoomMuted } from './setRoomMuted';
import { startTestServer, type Reply, type TestServer } from './testServer.fixture';
import type { RoomSummary } from './wire';

let server: TestServer;
let api: ChatApiClient;
/** What the service answers per room key on POST /chat/rooms/mute. */
let answers: Record<string, Reply>;

beforeAll(async () => {
  server = await startTestServer();
  api = new ChatApiClient(server.baseUrl);
  server.handle((request) => {
    const { roomId, muted } = JSON.parse(request.body) as { roomId: string; muted: boolean };
    return answers[roomId] ?? { body: { muted } };
  });
});
afterAll(() => server.close());
beforeEach(() => {
  server.seen.length = 0;
  answers = {};
});

const muteCalls = () => server.seen.map((r) => (JSON.parse(r.body) as { roomId: string }).roomId);

const row = (roomId: string, muted?: boolean): RoomSummary => ({
  kind: roomId === 'global' ? 'global' : roomId.startsWith('dm:') ? 'dm' : 'group',
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...(muted === undefined ? {} : { muted }),
});

function setUp(localMutes: string[], extra: Record<string, string> = {}) {
  const storage = new MemoryStorage({ lm_dm_room_prefs: JSON.stringify({ pinned: [], muted: localMutes }), ...extra });
  const prefs = createRoomPrefsStore(storage);
  const mutes = createServerMutes(prefs);
  const migrate = createMuteMigration({ api, prefs, mutes, storage });
  return { storage, prefs, mutes, migrate };
}

describe('setRoomMuted', () => {
  it('the service answer wins and the local mute goes', async () => {
    const { prefs, mutes } = setUp(['dm:1']);
    answers['dm:1'] = { body: { muted: false } };
    await expect(setRoomMuted('t', 'dm:1', true, { api, prefs, mutes })).resolves.toBe('ok');
    expect(mutes.serverMutedRooms().has('dm:1')).toBe(false);
    expect(prefs.getRoomPrefs().muted).toEqual([]);
    expect(server.seen[0]!.url).toBe('/api/chat/rooms/mute');
    answers['dm:1'] = { body: {} };
    await setRoomMuted('t', 'dm:1', true, { api, prefs, mutes });
    expect(mutes.isRoomMuted('dm:1')).toBe(true);
  });

  it.each([
    [{ status: 409, body: { error: 'mute_limit' } }, 'limit'],
    [{ status: 409, body: { error: 'conflict' } }, 'error'],
    [{ status: 400, body: { error: 'mute_limit' } }, 'error'],
    [{ status: 500, raw: 'boom' }, 'error'],
  ])('failure %j gives %s and changes nothing', async (reply, result) => {
    const { prefs, mutes } = setUp(['dm:1']);
    answers['dm:1'] = reply;
    await expect(setRoomMuted('t', 'dm:1', true, { api, prefs, mutes })).resolves.toBe(result);
    expect(prefs.getRoomPrefs().muted).toEqual(['dm:1']);
    expect(mutes.serverMutedRooms().size).toBe(0);
  });
});

describe('migrateLocalMutes', () => {
  it('moves each local mute by its row, keeps what cannot move, and marks when done', async () => {
    const { storage, prefs, mutes, migrate } = setUp([
      'legacy-key', // neither dm nor group: dropped
      'dm:on-server', // row already muted: dropped without a call
      'dm:no-state', // row without mute state: stays local, no call
      'dm:off', // row not muted: muted on the service
      'group:gone', // 404: dropped
      'group:foreign', // 403: dropped
      'dm:invalid', // 400 invalid_room: dropped
      'dm:bad', // 400 other: stays
      'group:flaky', // 500: stays
      'dm:missing', // no row: muted on the service, answer without `muted`
    ]);
    answers['group:gone'] = { status: 404, body: { error: 'not_found' } };
    answers['group:foreign'] = { status: 403, raw: 'no' };
    answers['dm:invalid'] = { status: 400, body: { error: 'invalid_room' } };
    answers['dm:bad'] = { status: 400, body: { error: 'bad' } };
    answers['group:flaky'] = { status: 500, raw: 'down' };
    answers['dm:missing'] = { body: {} };
    const rows = [row('global', false), row('dm:on-server', true), row('dm:no-state'), row('dm:off', false)];

    await migrate('t', rows);

    expect(muteCalls()).toEqual(['dm:off', 'group:gone', 'group:foreign', 'dm:invalid', 'dm:bad', 'group:flaky', 'dm:missing']);
    expect(prefs.getRoomPrefs().muted).toEqual(['dm:no-state', 'dm:bad', 'group:flaky']);
    expect([...mutes.serverMutedRooms()].sort()).toEqual(['dm:missing', 'dm:off']);
    expect(storage.values.has('lm_dm_room_prefs_migrated_v1')).toBe(false);

    // Once per start of the app, even when entries stayed.
    await migrate('t', rows);
    expect(server.seen).toHaveLength(7);

    // The next start retries what stayed; the 500 now goes through.
    const retry = createMuteMigration({ api, prefs, mutes, storage });
    answers = { 'dm:bad': { status: 404, raw: '' } };
    await retry('t', [row('dm:x', false), row('dm:no-state')]);
    expect(prefs.getRoomPrefs().muted).toEqual(['dm:no-state']);
    expect(storage.values.has('lm_dm_room_prefs_migrated_v1')).toBe(false);
  });

  it('waits for a list in which the service keeps mute state', async () => {
    const { storage, prefs, migrate } = setUp(['dm:1']);
    await migrate('t', [row('global', true), row('dm:1'), row('group:2')]);
    expect(server.seen).toHaveLength(0);
    await migrate('t', [row('dm:2', false)]);
    expect(muteCalls()).toEqual(['dm:1']);
    expect(prefs.getRoomPrefs().muted).toEqual([]);
    expect(storage.values.get('lm_dm_room_prefs_migrated_v1')).toBe('1');
  });

  it('stops at the marker, and marks at once when nothing is muted locally', async () => {
    const marked = setUp(['dm:1'], { lm_dm_room_prefs_migrated_v1: '' });
    await marked.migrate('t', [row('dm:1', false)]);
    expect(server.seen).toHaveLength(0);
    expect(marked.prefs.getRoomPrefs().muted).toEqual(['dm:1']);

    const empty = setUp([]);
    await empty.migrate('t', []);
    expect(empty.storage.values.get('lm_dm_room_prefs_migrated_v1')).toBe('1');
  });

  it('keeps mutes toggled while it runs, and a second call during the run does nothing', async () => {
    const { prefs, migrate } = setUp(['dm:1', 'dm:2']);
    const running = migrate('t', [row('dm:1', false), row('dm:2', false)]);
    prefs.toggleMuted('dm:3');
    await migrate('t', [row('dm:1', false)]);
    await running;
    expect(muteCalls()).toEqual(['dm:1', 'dm:2']);
    expect(prefs.getRoomPrefs().muted).toEqual(['dm:3']);
  });
});
