// Journey: the program starts before the service is reachable. It opens on the rooms and messages
// kept from the last run, readable offline; messages written meanwhile wait, survive a restart and
// (pictures too) are stored once, in order, when the service is back, and the room catches up on
// what others wrote meanwhile. A damaged cache is dropped and rebuilt, the profile folder is the
// member's alone, and a service that refuses the token ends on the login screen with the cache
// gone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newProfile, Session, waitFor } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { ENTER, keychainToken, Screen } from './journey_support.mjs';

const A = '먼저켜는회원';
const B = '기다리는회원';
const GROUP = '새벽 시작 모임';
const WRITTEN_OFFLINE = ['연결 없이 쓴 첫째', '연결 없이 쓴 둘째', '연결 없이 쓴 셋째'];
const WITH_PICTURE = '연결 없이 보낸 사진';
const WHILE_AWAY = ['없는 동안 온 하나', '없는 동안 온 둘'];

// The cache's entries as the page's own IndexedDB holds them: key -> value.
function cacheEntries(screen) {
  return screen.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const open = indexedDB.open('lumora-cache');
    open.onerror = () => done({ error: String(open.error) });
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('entries')) { db.close(); done({}); return; }
      const store = db.transaction('entries', 'readonly').objectStore('entries');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => { const out = {}; keys.result.forEach((k, i) => (out[k] = values.result[i])); db.close(); done(out); };
    };`);
}

function damageEntry(screen, key, value) {
  return screen.session.executeAsync(`
    const [key, value, done] = arguments;
    const open = indexedDB.open('lumora-cache');
    open.onsuccess = () => {
      const tx = open.result.transaction('entries', 'readwrite');
      tx.objectStore('entries').put(value, key);
      tx.oncomplete = () => { open.result.close(); done(true); };
    };`, [key, value]);
}

// Picks a file through the composer's file input, as the file chooser would.
async function attachFile(screen, path) {
  const { session } = screen;
  const found = await session.driver.request('POST', `/session/${session.id}/element`, {
    using: 'css selector',
    value: '.composer input[type=file]',
  });
  const input = Object.values(found.value)[0];
  await session.driver.request('POST', `/session/${session.id}/element/${input}/value`, { text: path });
  await waitFor(() => screen.execute("return document.querySelectorAll('.composer__preview').length === 1"), {
    timeout: 30000,
    what: 'the preview in the composer',
  });
}

async function startProgram(profile) {
  const session = await Session.start(profile);
  return { session, screen: new Screen(session) };
}

const groupRow = (screen) =>
  screen.execute(
    `return [...document.querySelectorAll('.lm-list-row__name')].some((n) => n.textContent === arguments[0])`,
    [GROUP],
  );

test('offline start: cached rooms readable, offline messages stored once in order, damage and refusal handled', async () => {
  const keyring = await startKeyring();
  const dataDir = mkdtempSync(join(tmpdir(), 'lumora-offline-service-'));
  let service = await ChatService.start({ demo: false, dataDir });
  const profile = newProfile();
  let session;
  try {
    const a = (await service.ticket(A)).user_id;
    const b = await service.member(B);
    const groupKey = await service.group(GROUP, [a, b.userId]);
    const earlier = ['어제 쓴 하나', '어제 쓴 둘', '어제 쓴 셋'];
    for (const text of earlier) await b.send(groupKey, text);

    // 1. A normal run: the list and the room are seen, and so kept.
    let screen;
    ({ session } = await signedInSession(profile, service, A));
    screen = new Screen(session);
    await screen.openRoom(GROUP);
    await waitFor(async () => (await screen.rows()).length === 3, { timeout: 15000, what: 'the room\'s messages' });
    const roomKey = `room:${groupKey}`;
    await waitFor(async () => (await cacheEntries(screen))[roomKey]?.messages?.length === 3, { timeout: 15000, what: 'the room in the cache' });
    await session.close();

    // 2. The service is down at start: the kept list and room show, marked offline.
    await service.stop();
    ({ session, screen } = await startProgram(profile));
    await waitFor(() => groupRow(screen), { timeout: 15000, what: 'the cached chat list' });
    await waitFor(async () => (await screen.textOf('.lm-offline__state')) === '오프라인', { what: '"오프라인" on the home screen' });
    await screen.openRoom(GROUP);
    // Read from the cache as the room opens (a few milliseconds).
    await waitFor(async () => (await screen.rows()).length > 0, { what: 'the cached room' });
    assert.deepEqual((await screen.rows()).map((r) => r.text), earlier, 'the cached room is readable offline');

    // Three messages written offline wait in the room, with our own words only.
    const field = await screen.element('.composer__field');
    for (const text of WRITTEN_OFFLINE) {
      await screen.type(field, text + ENTER);
      await waitFor(async () => (await screen.texts('.lm-pending__text')).includes(text), { what: `"${text}" pending` });
      await waitFor(() => screen.execute("return document.querySelector('.composer__field').value === ''"), { what: 'the composer emptied' });
    }
    // A picture waits with its message too.
    const picture = join(dataDir, 'offline.jpg');
    execFileSync('convert', ['-size', '64x48', '-seed', '5', 'plasma:fractal', picture]);
    await attachFile(screen, picture);
    await screen.type(field, WITH_PICTURE + ENTER);
    await waitFor(async () => (await screen.texts('.lm-pending__pictures')).includes('사진 1장'), { what: 'the picture pending' });
    await waitFor(() => screen.execute("return document.querySelectorAll('.composer__preview').length === 0"), { what: 'the composer emptied of the picture' });
    assert.deepEqual(await screen.texts('.lm-pending__state'), [...WRITTEN_OFFLINE, WITH_PICTURE].map(() => '연결되면 보낼게요'));
    const shown = await screen.execute('return document.body.innerText');
    assert.ok(!/connect|refused|127\.0\.0\.1/i.test(shown), `no transport text on screen: ${shown}`);
    await waitFor(async () => (await cacheEntries(screen)).outbox?.length === 4, { what: 'the outbox kept on disk' });
    await session.close();

    // 3. Restarted while still offline; then the service comes back.
    ({ session, screen } = await startProgram(profile));
    // The offline note moves the rows when it comes: the room is pressed once it is there.
    await waitFor(async () => (await screen.textOf('.lm-offline__state')) === '오프라인', { what: '"오프라인" after the restart' });
    await screen.openRoom(GROUP);
    await waitFor(async () => (await screen.texts('.lm-pending__text')).length === 4, { what: 'the pending messages after a restart' });
    assert.deepEqual(await screen.texts('.lm-pending__pictures'), ['사진 1장']);
    await service.restart();
    const back = Date.now();
    // News while the program was away: the room catches up on it after its kept messages.
    for (const text of WHILE_AWAY) await b.send(groupKey, text);
    await waitFor(async () => !(await screen.shown('.lm-offline')), { timeout: 40000, what: 'the offline note to go' });
    await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { timeout: 40000, what: 'the room live again' });
    const liveAfter = (Date.now() - back) / 1000;
    console.log(`live again ${liveAfter.toFixed(1)} s after the service was back`);
    await waitFor(async () => (await screen.texts('.lm-pending__text')).length === 0, { timeout: 40000, what: 'the outbox to empty' });
    const total = earlier.length + WRITTEN_OFFLINE.length + 1 + WHILE_AWAY.length;
    await waitFor(async () => (await screen.rows()).length === total, { timeout: 15000, what: `${total} messages in the room` });
    const rows = await screen.rows();
    const stored = await b.call('GET', '/chat/messages', { query: { room_id: groupKey, limit: 50 } });
    const bySeq = [...stored.items].sort((x, y) => x.seq - y.seq);
    assert.deepEqual(rows.map((r) => [r.seq, r.text]), bySeq.map((m) => [m.seq, m.content]), 'each shown once, in order');
    const texts = stored.items.map((m) => m.content);
    for (const text of [...WRITTEN_OFFLINE, WITH_PICTURE, ...WHILE_AWAY]) assert.equal(texts.filter((t) => t === text).length, 1, `"${text}" stored once`);
    const order = [...WRITTEN_OFFLINE, WITH_PICTURE].map((text) => stored.items.find((m) => m.content === text).seq);
    assert.deepEqual(order, [...order].sort((x, y) => x - y), 'stored in the order written');
    const withPicture = stored.items.find((m) => m.content === WITH_PICTURE);
    assert.deepEqual(withPicture.media.map(({ width, height }) => ({ width, height })), [{ width: 64, height: 48 }], 'the picture went with it');

    // 4. A damaged row (one the running program does not write again): the cache is dropped
    // whole at the next start and built again from the service.
    await waitFor(async () => (await cacheEntries(screen))[roomKey]?.messages?.length === total, { timeout: 15000, what: 'the room kept again' });
    await damageEntry(screen, 'profile', { user_id: 42, nickname: ['not', 'a', 'name'] });
    await session.close();
    ({ session, screen } = await startProgram(profile));
    await waitFor(() => groupRow(screen), { timeout: 20000, what: 'the chat list after a damaged cache' });
    await waitFor(async () => {
      const entries = await cacheEntries(screen);
      return entries.profile?.user_id === a && entries.rooms !== undefined && entries[roomKey] === undefined;
    }, { timeout: 15000, what: 'the cache dropped and rebuilt' });

    // Nothing of it is readable by other users of the machine.
    const folder = join(profile.data, 'kr.lumora.desktopchat');
    assert.equal(statSync(folder).mode & 0o077, 0, 'the profile folder is private');
    assert.ok(readdirSync(join(folder, 'webview')).length > 0, 'the web view keeps its storage inside it');
    await session.close();

    // 5. A service that refuses the token (another signing secret): login screen, cache cleared.
    await service.stop();
    service = await ChatService.start({ demo: false });
    ({ session, screen } = await startProgram(profile));
    await screen.waitShown('.lm-login', 'the login screen', 20000);
    await waitFor(async () => Object.keys(await cacheEntries(screen)).length === 0, { what: 'the cache cleared' });
    assert.equal(await keychainToken(), null, 'the refused token is gone');
    assert.ok(!(await screen.shown('.lm-home')));
  } finally {
    await session?.close();
    await service.stop();
    await keyring.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
