// Journeys with the window hidden: desktop notifications on the bus of a real notification server,
// the unread count in the window title, the tray tooltip and the launcher badge, and the tray's
// snooze. The desktop around the program is real: dunst, a keyring, a panel hosting the tray icon.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mainWindowId, sleep, waitFor, wayland, x11 } from './harness.mjs';
import { api, ChatDesk } from './chat_support.mjs';
import { Screen, keychainToken, startBusMonitor, startNotificationServer, startTrayHost } from './journey_support.mjs';

const A = '알림받는회원';
const B = '알림보내는회원';

let desk;
let notifications;
let tray;
let monitor;
let service;
let session;
let screen;
let windowId;
let a;
let b;
const GROUP = '저녁 산책 모임';
const QUIET_GROUP = '주말 등산 모임';
let groupKey;
let quietGroupKey;

const mentionA = (text) => [`@${A} ${text}`, { mentions: [{ userId: a, nickname: A }] }];

const visible = async () => (await session.invoke('plugin:window|is_visible')).value;
// Under Wayland only the compositor knows window titles and only it can press the close button:
// there the window's own title is read, and its close request (the close button's road) made.
const windowTitle = async () =>
  wayland ? (await session.invoke('plugin:window|title')).value : x11('xdotool', 'getwindowname', windowId);
const lastBadge = () => monitor.badges[monitor.badges.length - 1] ?? null;
const displayed = () => notifications.displayed();

// The close button as the window manager passes it on (openbox closes the active window on Alt+F4).
async function closeWindow() {
  if (wayland) {
    await session.invoke('plugin:window|close');
  } else {
    await x11('xdotool', 'windowactivate', '--sync', windowId);
    await x11('xdotool', 'key', 'alt+F4');
  }
  await waitFor(async () => (await visible()) === false, { what: 'the window to hide' });
  assert.ok(session.pid && (await session.execute('return true')), 'the program lives on');
}

// What the member sees of the unread count outside the window.
async function indicators() {
  const badge = lastBadge();
  return {
    title: await windowTitle(),
    tooltip: await tray.tooltip(),
    badge: badge && { count: badge.count, visible: badge.visible },
  };
}

// Waits until title, tooltip and badge all show what is expected; a timeout tells what they showed.
async function showsIndicators(expected) {
  let last;
  try {
    await waitFor(async () => {
      last = await indicators();
      return JSON.stringify(last) === JSON.stringify(expected);
    }, { timeout: 40000, what: 'the unread indicators' });
  } catch {
    assert.deepEqual(last, expected, 'the unread indicators');
  }
}

before(async () => {
  notifications = await startNotificationServer();
  tray = await startTrayHost();
  monitor = await startBusMonitor();
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  a = (await service.ticket(A)).user_id;
  b = await service.member(B);
  // Groups made before the sign-in: the list shows them from its first load.
  groupKey = await service.group(GROUP, [a, b.userId]);
  quietGroupKey = await service.group(QUIET_GROUP, [a, b.userId]);
  session = await desk.signIn(A);
  screen = new Screen(session);
  if (!wayland) windowId = await mainWindowId(session.pid);
  await screen.waitShown('.lm-list__items', 'the chat list');
  await waitFor(tray.registered, { what: 'the tray icon in the panel' });
});

after(async () => {
  await desk?.stop();
  monitor?.stop();
  await tray?.stop();
  await notifications?.stop();
});

test('hidden window: one notification per group, replaced with the count; title, tooltip and badge until read', async () => {
  const group = GROUP;
  await waitFor(() => screen.execute(
    "return [...document.querySelectorAll('.lm-list-row__name')].some((n) => n.textContent === arguments[0])", [group]),
  { timeout: 20000, what: 'the group in the chat list' });
  await closeWindow();

  await b.send(groupKey, ...mentionA('오늘 저녁 7시에 공원 입구에서 만나요'));
  await waitFor(() => monitor.notifications.length === 1, { timeout: 15000, what: 'the first notification' });
  const first = monitor.notifications[0];
  assert.equal(first.summary, group);
  assert.equal(first.body, `@${A} 오늘 저녁 7시에 공원 입구에서 만나요`);
  assert.equal(first.replacesId, 0);

  // Three more within the grouping window: each replaces the one shown, with the count.
  for (const text of ['우산 챙겨 오세요', '간식은 제가 살게요', '늦으면 연락 주세요']) {
    await sleep(1000);
    await b.send(groupKey, ...mentionA(text));
  }
  await waitFor(() => monitor.notifications.length === 4, { timeout: 15000, what: 'four notifications' });
  await sleep(1000); // nothing more may follow
  assert.equal(monitor.notifications.length, 4);
  assert.deepEqual(monitor.notifications.slice(1).map((n) => [n.summary, n.body, n.replacesId, n.id]), [
    [group, '새 메시지 2건', first.id, first.id],
    [group, '새 메시지 3건', first.id, first.id],
    [group, '새 메시지 4건', first.id, first.id],
  ]);
  assert.equal(await displayed(), 1, 'one notification on screen');

  await showsIndicators({ title: '(4) 루모라', tooltip: '루모라 채팅 — 안 읽은 메시지 4개', badge: { count: 4, visible: true } });
  assert.equal(lastBadge().uri, 'application://kr.lumora.desktopchat.desktop');

  // The panel's icon brings the window back; reading the room clears the count everywhere.
  await tray.activate();
  await waitFor(visible, { what: 'the window to show' });
  await screen.openRoom(group);
  if (wayland) {
    // Weston's headless output has no seat, so no window ever holds the focus that reading in the
    // program needs: the member reads the room on another device instead.
    const token = await keychainToken();
    const page = await api('GET', '/chat/messages', { token, query: { room_id: groupKey, limit: 10 } });
    const last = Math.max(...page.items.map((m) => m.seq));
    await api('PATCH', '/chat/last-read', { token, body: { room_id: groupKey, last_read_seq: last } });
  }
  await showsIndicators({ title: '루모라', tooltip: '루모라 채팅', badge: { count: 0, visible: false } });
  assert.equal(monitor.notifications.length, 4, 'reading raises nothing');
});

test('the tray\'s "30분" snoozes notifications and "알림 다시 켜기" resumes them', async () => {
  const group = QUIET_GROUP;
  await screen.clickButton('채팅 목록으로');
  await waitFor(() => screen.execute(
    "return [...document.querySelectorAll('.lm-list-row__name')].some((n) => n.textContent === arguments[0])", [group]),
  { timeout: 20000, what: 'the group in the chat list' });
  await closeWindow();
  const before = monitor.notifications.length;

  await tray.click('snooze:30m');
  const snoozed = await waitFor(() => screen.execute(
    "return JSON.parse(localStorage.getItem('lm_notify_settings') ?? '{}').snoozeUntil ?? null"), { what: 'the snooze' });
  assert.ok(Math.abs(snoozed - (Date.now() + 30 * 60_000)) < 60_000, `snoozed until ${new Date(snoozed).toISOString()}`);

  // The message arrives (the count shows it) but raises nothing.
  await b.send(quietGroupKey, ...mentionA('토요일 아침 8시 출발이에요'));
  await waitFor(async () => (await windowTitle()) === '(1) 루모라', { timeout: 40000, what: 'the unread count of the snoozed message' });
  await sleep(1500);
  assert.equal(monitor.notifications.length, before, 'no notification while snoozed');

  await tray.click('snooze:off');
  await waitFor(() => screen.execute(
    "return JSON.parse(localStorage.getItem('lm_notify_settings') ?? '{}').snoozeUntil === null"), { what: 'the snooze to end' });
  await b.send(quietGroupKey, ...mentionA('도시락은 각자 준비해요'));
  await waitFor(() => monitor.notifications.length === before + 1, { timeout: 15000, what: 'a notification again' });
  const resumed = monitor.notifications[before];
  assert.equal(resumed.summary, group);
  assert.equal(resumed.body, `@${A} 도시락은 각자 준비해요`);
});
