// Local cache benchmark: in the real program's web view, the cache's IndexedDB store filled to its
// bounds (50 rooms x 200 messages of the service's shape, a 50-row chat list, the profile), then
// measured: the time of one batch as the program writes it (one room's 200 messages with the chat
// list) and of the whole cache in one batch, the time to read it all back, the time of what a
// start reads (everything but the rooms' messages) and of what opening a room reads, and its size
// on disk in the profile folder. Run it through bench/cache/run.sh (display and D-Bus needed).
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { newProfile, Session } from '../../tests/e2e/harness.mjs';
import { cachedMessageSource } from '../common/cachedMessage.mjs';

const ROUNDS = Number(process.env.BENCH_RUNS ?? 5);

function sizeOf(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.size;
  return readdirSync(path).reduce((sum, name) => sum + sizeOf(join(path, name)), 0);
}

const pageScript = `
const [rounds, done] = arguments;
const ROOMS = 50, MESSAGES = 200;
${cachedMessageSource}
const room = (i) => ({ messages: Array.from({ length: MESSAGES }, (_, s) => message('group:' + i, i * 1000 + s + 1)) });
const opened = Object.fromEntries(Array.from({ length: ROOMS }, (_, i) => ['group:' + i, Date.now() - i]));
const rows = Array.from({ length: ROOMS }, (_, i) => ({ roomId: 'group:' + i, kind: 'group', name: '모임 ' + i, lastMessage: { seq: i * 1000 + MESSAGES, created_at: new Date().toISOString(), excerpt: '마지막 메시지', sender_nickname: '회원1' }, unreadCount: i % 4 }));
const open = () => new Promise((res, rej) => { const r = indexedDB.open('lumora-cache'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
const write = (db, puts) => new Promise((res, rej) => {
  const tx = db.transaction('entries', 'readwrite'); const store = tx.objectStore('entries');
  for (const [k, v] of puts) store.put(v, k);
  tx.oncomplete = res; tx.onerror = () => rej(tx.error);
});
const readAll = (db) => new Promise((res, rej) => {
  const store = db.transaction('entries', 'readonly').objectStore('entries');
  const keys = store.getAllKeys(); const values = store.getAll();
  values.onsuccess = () => res(values.result.length); values.onerror = () => rej(values.error);
});
// What a start reads: the small entries by key, and every key.
const readStart = (db) => new Promise((res, rej) => {
  const store = db.transaction('entries', 'readonly').objectStore('entries');
  const gets = ['meta', 'profile', 'rooms', 'outbox', 'opened'].map((k) => store.get(k));
  const keys = store.getAllKeys();
  keys.onsuccess = () => res(keys.result.length + gets.length); keys.onerror = () => rej(keys.error);
});
// What opening a room reads: its 200 messages.
const readRoom = (db, i) => new Promise((res, rej) => {
  const r = db.transaction('entries', 'readonly').objectStore('entries').get('room:group:' + i);
  r.onsuccess = () => res(r.result.messages.length); r.onerror = () => rej(r.error);
});
(async () => {
  const db = await open();
  const all = [['meta', { format: 2, owner: 'u1' }], ['profile', { user_id: 'u1', nickname: '회원1', avatar_url: null }], ['rooms', { rows, dmEnabled: true }], ['opened', opened]];
  for (let i = 0; i < ROOMS; i++) all.push(['room:group:' + i, room(i)]);
  let t = performance.now();
  await write(db, all);
  const whole = performance.now() - t;
  const batches = [];
  for (let r = 0; r < rounds; r++) {
    const puts = [['rooms', { rows, dmEnabled: true }], ['room:group:' + r, room(r)], ['opened', opened]];
    t = performance.now();
    await write(db, puts);
    batches.push(performance.now() - t);
  }
  const reads = [];
  for (let r = 0; r < rounds; r++) { t = performance.now(); await readAll(db); reads.push(performance.now() - t); }
  const starts = [], rooms = [];
  for (let r = 0; r < rounds; r++) { t = performance.now(); await readStart(db); starts.push(performance.now() - t); }
  for (let r = 0; r < rounds; r++) { t = performance.now(); await readRoom(db, r); rooms.push(performance.now() - t); }
  const json = JSON.stringify(all).length;
  db.close();
  done({ whole, batches, reads, starts, rooms, json });
})().catch((e) => done({ error: String(e) }));`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const profile = newProfile();
const session = await Session.start(profile);
try {
  const result = await session.executeAsync(pageScript, [ROUNDS]);
  if (result.error) throw new Error(result.error);
  // Give WebKit's storage process a moment to settle its files before measuring them.
  await new Promise((r) => setTimeout(r, 2000));
  const folder = join(profile.data, 'kr.lumora.desktopchat', 'webview');
  const onDisk = sizeOf(folder);
  console.log(`local cache at its bounds: 50 rooms x 200 messages, 50 list rows, profile (${ROUNDS} rounds, a shared machine)`);
  console.log(`serialized as JSON: ${(result.json / 1024 / 1024).toFixed(2)} MiB; web view storage folder on disk: ${(onDisk / 1024 / 1024).toFixed(2)} MiB`);
  console.log(`whole cache in one batch: ${result.whole.toFixed(1)} ms`);
  console.log(`one batch as written after a merge (chat list + one room's 200 messages): median ${median(result.batches).toFixed(1)} ms; each: ${result.batches.map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`read back whole: median ${median(result.reads).toFixed(1)} ms; each: ${result.reads.map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`read at start (list, profile, outbox, room index, keys): median ${median(result.starts).toFixed(1)} ms; each: ${result.starts.map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`read as a room opens (its 200 messages): median ${median(result.rooms).toFixed(1)} ms; each: ${result.rooms.map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  await session.close();
}
