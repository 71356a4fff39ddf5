// Local cache benchmark: in the real program's web view, the cache's IndexedDB store filled to its
// bounds (50 rooms x 200 messages of the service's shape, a 50-row chat list, the profile), then
// measured: the time of one batch as the program writes it (one room's 200 messages with the chat
// list) and of the whole cache in one batch, the time to read it all back at start, and its size
// on disk in the profile folder. Run it through bench/cache/run.sh (display and D-Bus needed).
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { newProfile, Session } from '../../tests/e2e/harness.mjs';

const ROUNDS = Number(process.env.BENCH_RUNS ?? 5);

function sizeOf(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.size;
  return readdirSync(path).reduce((sum, name) => sum + sizeOf(join(path, name)), 0);
}

const pageScript = `
const [rounds, done] = arguments;
const ROOMS = 50, MESSAGES = 200;
const message = (room, seq) => ({
  id: crypto.randomUUID(), seq, room_id: room, sender_id: 'u' + (seq % 7), sender_nickname: '회원' + (seq % 7),
  sender_avatar_url: null, sender_level: 3, sender_title: null, sender_weekly_badge: null,
  content: seq + '번째 메시지: 이번 주말 등산 일정과 준비물을 확인해 주세요. 사진은 나중에 올릴게요.',
  media: [], mentions: [], reply_to: null, created_at: new Date(1797500000000 + seq * 60000).toISOString(),
  client_msg_id: crypto.randomUUID(), reaction_count: seq % 3,
});
const room = (i) => ({ openedAt: Date.now() - i, messages: Array.from({ length: MESSAGES }, (_, s) => message('group:' + i, i * 1000 + s + 1)) });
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
(async () => {
  const db = await open();
  const all = [['meta', { format: 1, owner: 'u1' }], ['profile', { user_id: 'u1', nickname: '회원1', avatar_url: null }], ['rooms', { rows, dmEnabled: true }]];
  for (let i = 0; i < ROOMS; i++) all.push(['room:group:' + i, room(i)]);
  let t = performance.now();
  await write(db, all);
  const whole = performance.now() - t;
  const batches = [];
  for (let r = 0; r < rounds; r++) {
    const puts = [['rooms', { rows, dmEnabled: true }], ['room:group:' + r, room(r)]];
    t = performance.now();
    await write(db, puts);
    batches.push(performance.now() - t);
  }
  const reads = [];
  for (let r = 0; r < rounds; r++) { t = performance.now(); await readAll(db); reads.push(performance.now() - t); }
  const json = JSON.stringify(all).length;
  db.close();
  done({ whole, batches, reads, json });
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
  console.log(`read back whole at start: median ${median(result.reads).toFixed(1)} ms; each: ${result.reads.map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  await session.close();
}
