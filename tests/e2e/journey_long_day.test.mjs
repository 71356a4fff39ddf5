// Journey: a member at the desk for ten minutes (the pointer moves every 10 s, so presence reports
// "active" every minute) while another member writes in three rooms. Inside that one session the
// day's disturbances happen in turn: the service is stopped for 90 s and started again on the
// same data, the program is paused longer than its realtime token lives, the keyring daemon, the
// notification server and the tray host are restarted. Every message the other member posted is
// shown once and in order, the member's own sends are stored once, the header returns to "연결됨",
// and at the end every call is still answered and a new start of the program is still signed in.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { Session, mainWindowId, newProfile, sleep, waitFor, x11 } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { ENTER, Screen, keychainToken, startBusMonitor, startNotificationServer, startTrayHost } from './journey_support.mjs';

const A = '하루종일회원';
const B = '세방에쓰는회원';
const ROOMS = ['아침 회의 모임', '점심 메뉴 모임', '퇴근길 모임'];
const AT_DESK_MS = Number(process.env.LUMORA_AT_DESK_MINUTES ?? 10) * 60_000;
const OUTAGE_MS = 90_000;
const REALTIME_TTL_S = 20;
const POST_EVERY_MS = 10_000;
const CONNECTED = '연결됨';

// The program's processes: the shell and the web engine's processes under it.
function processTree(pid) {
  const children = (() => {
    try {
      return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  })();
  return [pid, ...children.flatMap(processTree)];
}

test('a long day at the desk: outage, suspend, desktop services restarting; nothing lost, nothing twice', { timeout: AT_DESK_MS + 8 * 60_000 }, async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'lumora-long-day-'));
  let keyring = await startKeyring();
  let notifications = await startNotificationServer();
  let tray = await startTrayHost();
  const monitor = await startBusMonitor();
  const service = await ChatService.start({ demo: false, dataDir });
  const shortTokens = () => service.admin('POST', '/config', { realtime_ttl_s: REALTIME_TTL_S });
  let session;
  let atDesk = true;
  try {
    await shortTokens();
    const a = (await service.ticket(A)).user_id;
    const b = await service.member(B);
    const keys = [];
    for (const name of ROOMS) keys.push(await service.group(name, [a, b.userId]));
    const profile = newProfile();
    ({ session } = await signedInSession(profile, service, A));
    const screen = new Screen(session);
    const started = Date.now();
    const windowId = await mainWindowId(session.pid);
    await waitFor(tray.registered, { what: 'the tray icon in the panel' });
    await screen.waitShown('.lm-list__items', 'the chat list');
    await screen.openRoom(ROOMS[0]);
    await waitFor(async () => (await screen.textOf('.connection-indicator')) === CONNECTED, { timeout: 20000, what: 'the live connection' });
    await screen.recordConnectionTexts();

    // The member at the desk: a nudge of the pointer every 10 s keeps the idle clock near zero.
    const pointer = (async () => {
      while (atDesk) {
        await x11('xdotool', 'mousemove_relative', '--', '3', '0').catch(() => {});
        await x11('xdotool', 'mousemove_relative', '--', '-3', '0').catch(() => {});
        await sleep(10_000);
      }
    })();

    // The other member: a message every 10 s, in the three rooms in turn, while the service is up.
    const posted = ROOMS.map(() => []);
    let serviceUp = true;
    let count = 0;
    const post = async (room, text) => {
      await b.send(keys[room], text);
      posted[room].push(text);
    };
    const traffic = (async () => {
      while (atDesk) {
        if (serviceUp) {
          const room = count % ROOMS.length;
          await post(room, `${ROOMS[room]} 소식 ${++count}번`).catch(() => {});
        }
        await sleep(POST_EVERY_MS);
      }
    })();

    const own = [];
    const sendOwn = async (text) => {
      const field = await screen.element('.composer__field');
      await screen.type(field, text + ENTER);
      own.push(text);
      await waitFor(async () => (await screen.rows()).some((r) => r.own && r.text === text), { timeout: 20000, what: `own "${text}" on screen` });
    };
    const shownInOpenRoom = async (what) => {
      await waitFor(async () => {
        const others = (await screen.rows()).filter((r) => !r.own).map((r) => r.text);
        return posted[0].every((t) => others.includes(t));
      }, { timeout: 60000, what });
      await waitFor(async () => (await screen.textOf('.connection-indicator')) === CONNECTED, { timeout: 60000, what: `"${CONNECTED}" after ${what}` });
    };

    await sleep(30_000);
    await sendOwn('출근했어요');

    // 1. The service goes away for 90 s and comes back on the same data; news posted right after
    // the restart, before the program is back, must still arrive.
    serviceUp = false;
    await service.stop();
    await sleep(OUTAGE_MS);
    await service.restart();
    await shortTokens();
    for (const room of [0, 1, 2]) await post(room, `${ROOMS[room]} 재시작 직후 소식`);
    serviceUp = true;
    await shownInOpenRoom('the service outage');
    await sendOwn('서버가 돌아왔네요');

    // 2. Suspend: every process of the program stops for longer than the realtime token lives.
    const paused = processTree(session.pid);
    for (const pid of paused) process.kill(pid, 'SIGSTOP');
    try {
      await sleep((REALTIME_TTL_S + 15) * 1000);
      await post(0, '잠든 사이에 온 소식');
    } finally {
      for (const pid of paused) process.kill(pid, 'SIGCONT');
    }
    await shownInOpenRoom('the pause');
    await sendOwn('다시 깨어났어요');

    // 3. The desktop's services restart under the running program.
    const token = await keychainToken();
    assert.ok(token, 'the session token is in the keychain');
    await keyring.restart();
    assert.equal(await keychainToken(), token, 'the keyring came back with the token');
    await notifications.stop();
    notifications = await startNotificationServer();
    await tray.stop();
    tray = await startTrayHost();
    await waitFor(tray.registered, { timeout: 20000, what: 'the tray icon back in the restarted panel' });
    await sendOwn('데스크톱이 다시 떴어요');

    // The rest of the ten minutes at the desk.
    while (Date.now() - started < AT_DESK_MS) await sleep(5_000);
    await sleep(POST_EVERY_MS);
    atDesk = false;
    await traffic;
    await pointer;
    await shownInOpenRoom('ten minutes at the desk');

    // Notifications still show with the window hidden, and the tray item brings the window back.
    const before = monitor.notifications.length;
    await x11('xdotool', 'windowactivate', '--sync', windowId);
    await x11('xdotool', 'key', 'alt+F4');
    await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === false, { what: 'the window to hide' });
    const mention = `@${A} 마지막으로 확인 부탁해요`;
    await b.send(keys[2], mention, { mentions: [{ userId: a, nickname: A }] });
    posted[2].push(mention);
    await waitFor(() => monitor.notifications.slice(before).some((n) => n.body === mention), { timeout: 20000, what: 'the notification after the server restart' });
    assert.ok((await notifications.displayed()) >= 1, 'the restarted server shows it');
    await tray.activate();
    await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === true, { what: 'the window back from the tray' });

    // Every room, as the member opens it now: the other member's messages once, in order.
    const rowsOf = async (room) => {
      await screen.clickButton('채팅 목록으로');
      await screen.waitShown('.lm-list__items', 'the chat list');
      if (room > 0) {
        const badge = () => screen.execute(
          `const row = [...document.querySelectorAll('.lm-list-row')].find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
           return row?.querySelector('.lm-list-row__badge')?.textContent ?? null;`, [ROOMS[room]]);
        await waitFor(async () => (await badge()) === String(posted[room].length), { timeout: 40000, what: `the unread count of ${ROOMS[room]} (${await badge()})` });
      }
      await screen.openRoom(ROOMS[room]);
      await waitFor(async () => (await screen.rows()).filter((r) => !r.own).length >= posted[room].length, { timeout: 30000, what: `the messages of ${ROOMS[room]}` });
      return screen.rows();
    };
    for (const room of [1, 2, 0]) {
      const rows = await rowsOf(room);
      const theirs = rows.filter((r) => !r.own);
      assert.deepEqual(theirs.map((r) => r.text), posted[room], `${ROOMS[room]}: every message once, in order`);
      const seqs = rows.map((r) => r.seq);
      assert.deepEqual(seqs, [...new Set(seqs)].sort((x, y) => x - y), `${ROOMS[room]}: rows by seq, none twice`);
      if (room === 0) assert.deepEqual(rows.filter((r) => r.own).map((r) => r.text), own, 'own sends shown once');
    }
    const stored = await b.call('GET', '/chat/messages', { query: { room_id: keys[0], limit: 100 } });
    assert.deepEqual(stored.items.filter((m) => m.sender_id === a).map((m) => m.content).sort(), [...own].sort(), 'own sends stored once');
    // The room just opened joins its channel anew: it settles on connected.
    await waitFor(async () => (await screen.textOf('.connection-indicator')) === CONNECTED, { timeout: 30000, what: 'the room connected' });
    const seen = await screen.connectionTexts();
    assert.ok(seen.some((t) => t !== CONNECTED), `the header showed the disturbances: ${JSON.stringify(seen)}`);

    // Presence kept reporting "active" to the end.
    const presence = execFileSync('/usr/bin/python3', ['-c',
      'import sqlite3, sys; row = sqlite3.connect(sys.argv[1]).execute("SELECT state, updated_at FROM presence WHERE member_id = ?", (sys.argv[2],)).fetchone(); print("|".join(map(str, row or ())))',
      join(dataDir, 'service.db'), a], { encoding: 'utf8' }).trim();
    const [state, at] = presence.split('|');
    assert.equal(state, 'active', `presence: ${presence}`);
    assert.ok(Date.now() - Number(at) < 90_000, `the last presence report is ${Date.now() - Number(at)} ms old`);

    // A new start of the program finds the session in the restarted keyring.
    await session.close();
    session = await Session.start(profile);
    await waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 20000, what: 'the signed-in frame after a new start' });
  } finally {
    atDesk = false;
    await session?.close();
    await service.stop();
    monitor.stop();
    await tray.stop();
    await notifications.stop();
    await keyring.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
