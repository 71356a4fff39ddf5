// Journeys into the moment a room is joined: another member posts while the program has read the
// room but its channel has not joined yet, so the broadcast goes out before the program listens.
// The message must still show within 3 s, not with the 20 s polling backstop; and a DM that
// appears while the program runs must raise its unread count and notification as quickly.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mainWindowId, sleep, waitFor, x11 } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen, startBusMonitor, startNotificationServer, startTrayHost } from './journey_support.mjs';

const A = '입장하는회원';
const B = '바로쓰는회원';
const LIVE_WITHIN_MS = 3000;

let desk;
let notifications;
let tray;
let monitor;
let service;
let session;
let screen;
let b;
let windowId;

// The unread count the window title carries ("(3) 루모라"), 0 without one.
async function unreadInTitle() {
  const title = await x11('xdotool', 'getwindowname', windowId);
  return Number(title.match(/^\((\d+)\) /)?.[1] ?? 0);
}

const onScreen = async (text) => (await screen.rows()).some((r) => r.text === text);

before(async () => {
  notifications = await startNotificationServer();
  tray = await startTrayHost();
  monitor = await startBusMonitor();
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  b = await service.member(B);
  session = await desk.signIn(A);
  screen = new Screen(session);
  windowId = await mainWindowId(session.pid);
  await screen.waitShown('.lm-list__items', 'the chat list');
  await waitFor(tray.registered, { what: 'the tray icon in the panel' });
});

after(async () => {
  await service?.admin('DELETE', '/faults').catch(() => {});
  await desk?.stop();
  monitor?.stop();
  await tray?.stop();
  await notifications?.stop();
});

test('the open chat: a message posted as its message field appears is on screen within 3 s', async (t) => {
  await b.send('global', '먼저 와 있던 메시지');
  // The realtime token answers late, as a slow network would: the room's page is read well before
  // its channel joins, so the next post falls between the two.
  await service.admin('POST', '/faults', { path: '/api/chat/realtime-token', method: 'POST', delay_ms: 1500 });
  try {
    await screen.openRoom('전체 채팅');
    await screen.waitShown('.composer__field', 'the message field');
    await waitFor(() => onScreen('먼저 와 있던 메시지'), { timeout: 10000, what: 'the first page' });
    assert.notEqual(await screen.textOf('.connection-indicator'), '연결됨', 'posted before the channel joined');

    const posted = Date.now();
    await b.send('global', '들어오자마자 보낸 메시지');
    await waitFor(() => onScreen('들어오자마자 보낸 메시지'), { timeout: LIVE_WITHIN_MS, interval: 50, what: 'the message posted at once' });
    t.diagnostic(`on screen after ${Date.now() - posted} ms`);
  } finally {
    await service.admin('DELETE', '/faults');
  }
  await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { what: 'the live connection' });
  const seqs = (await screen.rows()).map((r) => r.seq);
  assert.deepEqual(seqs, [...new Set(seqs)].sort((x, y) => x - y), 'each message once, in order');
});

test('a DM that appears while the program runs: unread count and notification within 3 s of its first message', async (t) => {
  await screen.clickButton('채팅 목록으로');
  await screen.waitShown('.lm-list__items', 'the chat list');
  await x11('xdotool', 'windowactivate', '--sync', windowId);
  await x11('xdotool', 'key', 'alt+F4');
  await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === false, { what: 'the window to hide' });
  const shown = monitor.notifications.length;

  // B starts the DM; the program finds it with its next look at the member's rooms. That look is
  // marked by a one-time hold on the DM listing, and B writes as soon as it has been answered.
  const { roomId } = await b.call('POST', '/chat/dm/open', { body: { targetUserId: (await service.ticket(A)).user_id } });
  assert.match(roomId, /^dm:/);
  const HOLD_MS = 300;
  await service.admin('POST', '/faults', { path: '/api/chat/dm/rooms', method: 'GET', delay_ms: HOLD_MS, count: 1 });
  await waitFor(async () => (await service.admin('GET', '/faults')).items.every((rule) => rule.count === 0), {
    timeout: 90000,
    interval: 50,
    what: 'the program to list the new DM',
  });
  await sleep(HOLD_MS);
  const unreadBefore = await unreadInTitle();
  const posted = Date.now();
  await b.send(roomId, '새 대화 첫 메시지예요');

  await waitFor(() => monitor.notifications.length > shown, { timeout: LIVE_WITHIN_MS, interval: 50, what: 'the notification' });
  t.diagnostic(`notified after ${Date.now() - posted} ms`);
  const note = monitor.notifications[shown];
  assert.equal(note.body, '새 대화 첫 메시지예요');
  await waitFor(async () => (await unreadInTitle()) === unreadBefore + 1, {
    timeout: Math.max(500, LIVE_WITHIN_MS - (Date.now() - posted)),
    interval: 50,
    what: 'the unread count in the window title',
  });
  await sleep(1500);
  assert.equal(monitor.notifications.length, shown + 1, 'one notification, no more');
});
