// What a screen reader gets from the real shell, read through the real AT-SPI registry (the same
// tree and events Orca reads): the chat list as a list of named rows, one tab stop with arrow keys,
// the room's name said on entry, messages named in reading order, the message menu, new messages
// said as they arrive, the settings button's role, log-out asking first, Tab staying in the page,
// and focus coming back to the room's row. Keys are real key events through WebDriver.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { newProfile, repoRoot, waitFor, x11 } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { nameHasOwner, Screen, startLineReporter } from './journey_support.mjs';

const KEY = { home: '\uE011', tab: '\uE004', enter: '\uE007', shift: '\uE008', alt: '\uE00A', escape: '\uE00C', left: '\uE012', up: '\uE013', down: '\uE015', f10: '\uE03A' };
const ROOM = '달빛 모임';
const PEER = '별빛';

let busLauncher;
let keyring;
let service;
let session;
let screen;
let probe;
let peer;
let groupKey;

/** The accessibility bus of the session, as a desktop starts it for its screen reader. */
async function startAccessibilityBus() {
  const child = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { stdio: 'ignore' });
  await waitFor(() => nameHasOwner('org.a11y.Bus'), { what: 'the accessibility bus' });
  return child;
}

/** The probe of atspi_probe.py for the program's process: its events, and its tree on request. */
async function startProbe(pid) {
  const events = [];
  const trees = [];
  const child = await startLineReporter('/usr/bin/python3', [join(repoRoot, 'tests', 'e2e', 'atspi_probe.py'), String(pid)], (record) => {
    if (record.kind === 'tree') trees.push(record.tree);
    else events.push(record);
  }, 'the AT-SPI probe');
  return {
    events,
    async tree() {
      const before = trees.length;
      child.stdin.write('tree\n');
      return waitFor(() => trees.length > before && trees[trees.length - 1], { timeout: 30000, what: 'the accessible tree' });
    },
    /** Waits for an event after `from` (an index into events) that `check` accepts. */
    waitEvent(from, check, what) {
      return waitFor(() => events.slice(from).find(check), { timeout: 15000, what: `${what} (events: ${JSON.stringify(events.slice(from).slice(-6))})` });
    },
    stop: () => child.kill('SIGTERM'),
  };
}

function findAll(node, check, out = []) {
  if (!node) return out;
  if (check(node)) out.push(node);
  for (const child of node.children) findAll(child, check, out);
  return out;
}

async function press(...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await session.driver.request('POST', `/session/${session.id}/actions`, { actions: [{ type: 'key', id: 'keys', actions: [...down, ...up] }] });
  await session.driver.request('DELETE', `/session/${session.id}/actions`);
}

const inRoom = (f, name) => f?.row === true && f.label.startsWith(name);

const active = () =>
  session.execute(`const el = document.activeElement;
    return el && el !== document.body
      ? { label: el.getAttribute('aria-label') ?? el.textContent.trim(), row: el.classList.contains('lm-list-row__btn'), seq: el.dataset.seq ?? null, tag: el.tagName.toLowerCase() }
      : null;`);

async function tabUntil(check, what, back = false) {
  for (let i = 0; i < 25; i += 1) {
    const now = await active();
    if (now && check(now)) return now;
    await (back ? press(KEY.shift, KEY.tab) : press(KEY.tab));
  }
  throw new Error(`Tab never reached ${what}; ended on ${JSON.stringify(await active())}`);
}

before(async () => {
  busLauncher = await startAccessibilityBus();
  keyring = await startKeyring();
  service = await ChatService.start({ demo: false });
  const me = await service.member('귀로듣기');
  peer = await service.member(PEER);
  groupKey = await service.group(ROOM, [me.userId, peer.userId]);
  for (const text of ['첫 번째 글', '두 번째 글', '세 번째 글']) await peer.send(groupKey, text);
  const profile = newProfile();
  // The session switches the toolkit's accessibility off for the other tests; a screen reader's
  // desktop has it on.
  delete profile.env.NO_AT_BRIDGE;
  ({ session } = await signedInSession(profile, service, '귀로듣기'));
  screen = new Screen(session);
  probe = await startProbe(session.pid);
});

after(async () => {
  probe?.stop();
  await session?.close();
  await service?.stop();
  await keyring?.stop();
  busLauncher?.kill('SIGTERM');
});

test('the chat list is a list of named rows with a count; settings is a button that says it opens a dialog', async () => {
  await screen.waitShown('.lm-list-row');
  const rowCount = await session.execute("return document.querySelectorAll('.lm-list-row').length");
  const tree = await probe.tree();
  const [list] = findAll(tree, (n) => n.role === 'list' && n.name === '채팅방 목록');
  assert.ok(list, 'the chat list is exposed as a list');
  assert.equal(list.children.length, rowCount);
  for (const item of list.children) {
    assert.equal(item.role, 'list item');
    const [button] = findAll(item, (n) => n.role === 'push button');
    assert.ok(button?.name, `a named row button in ${JSON.stringify(item).slice(0, 200)}`);
  }
  assert.ok(findAll(list, (n) => n.role === 'push button' && n.name.startsWith(ROOM)).length === 1);

  const [settings] = findAll(tree, (n) => n.name === '설정' && n.role !== 'heading');
  assert.equal(settings?.role, 'push button');
  assert.equal(settings.description, '설정 대화 상자를 열어요');
});

test('the list is one tab stop; Down moves to the next row, and the reader hears it', async () => {
  const first = await tabUntil((f) => f.row, 'the chat list');
  const rows = await session.execute("return [...document.querySelectorAll('.lm-list-row__btn')].map((b) => b.getAttribute('aria-label'))");
  assert.equal(first.label, rows[0], 'the first row holds the tab stop');
  const mark = probe.events.length;
  await press(KEY.down);
  const next = await waitFor(async () => {
    const now = await active();
    return now?.row && now.label !== first.label ? now : null;
  }, { what: 'the next row' });
  await probe.waitEvent(mark, (e) => e.kind === 'focus' && e.role === 'push button' && e.name === next.label, 'focus on the next row');
  await press(KEY.tab);
  const after = await active();
  assert.equal(after?.row ?? false, false, `Tab leaves the list (focus on ${JSON.stringify(after)})`);
});

test('entering a room says its name; a focused message is read as nickname, text and time', async () => {
  await tabUntil((f) => f.row, 'the chat list', true);
  await press(KEY.home);
  for (let i = 0; i < 5 && !inRoom(await active(), ROOM); i += 1) await press(KEY.down);
  assert.ok(inRoom(await active(), ROOM), 'Down reaches the room\'s row');
  const mark = probe.events.length;
  await press(KEY.enter);
  await screen.waitShown('.lm-chatroom .message-row');
  await probe.waitEvent(mark, (e) => e.kind === 'announce' && e.name === `${ROOM} 채팅방`, 'the room name said on entry');

  const focusMark = probe.events.length;
  await tabUntil((f) => f.seq !== null, 'the newest message', true);
  const newest = await probe.waitEvent(focusMark, (e) => e.kind === 'focus' && e.role === 'article', 'focus on a message');
  assert.match(newest.name, new RegExp(`^${PEER}, 세 번째 글, 오[전후] \\d{1,2}:\\d\\d`));
  const upMark = probe.events.length;
  await press(KEY.up);
  const earlier = await probe.waitEvent(upMark, (e) => e.kind === 'focus' && e.role === 'article', 'focus on the message before');
  assert.match(earlier.name, new RegExp(`^${PEER}, 두 번째 글, 오[전후] `));
});

test('the message menu and its items are named', async () => {
  const mark = probe.events.length;
  await press(KEY.shift, KEY.f10);
  const item = await probe.waitEvent(mark, (e) => e.kind === 'focus' && e.role === 'menu item', 'focus on the first menu item');
  assert.equal(item.name, '답장');
  const [menu] = findAll(await probe.tree(), (n) => n.role === 'menu' && n.name === '메시지 메뉴');
  assert.ok(menu, 'the menu is exposed');
  const items = findAll(menu, (n) => n.role === 'menu item').map((n) => n.name);
  assert.ok(items.includes('답장') && items.includes('신고'), `menu items: ${items}`);
  await press(KEY.escape);
  await waitFor(async () => (await active())?.seq !== null, { what: 'focus back on the message' });
});

test('a new message from another member is said while the room is open', async () => {
  const mark = probe.events.length;
  await peer.send(groupKey, '새로 온 글');
  await probe.waitEvent(mark, (e) => e.kind === 'announce' && e.name.startsWith(`새 메시지, ${PEER}, 새로 온 글, `), 'the new message said');
});

test('Tab from the room\'s last control stays in the page', async () => {
  if (!(await screen.shown('.lm-chatroom'))) await screen.openRoom(ROOM);
  await tabUntil((f) => f.tag === 'textarea', 'the composer');
  // X key events, as the keyboard sends them: the toolkit, not only the page, sees where Tab goes.
  const window = await screen.windowId();
  await x11('xdotool', 'windowactivate', '--sync', window);
  const mark = probe.events.length;
  for (let i = 0; i < 6; i += 1) {
    await x11('xdotool', 'key', '--clearmodifiers', 'Tab');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const now = await active();
    const kept = await session.execute('return document.hasFocus()');
    assert.ok(now && kept, `Tab ${i + 1} from the composer keeps focus on a control of the page (${JSON.stringify(now)}, page focused: ${kept})`);
  }
  // What the screen reader followed: named controls only, never the window's own unnamed widgets.
  const unnamed = probe.events.slice(mark).filter((e) => e.kind === 'focus' && !e.name);
  assert.deepEqual(unnamed, [], 'no focus on an unnamed object');
});

test('로그아웃 asks first; cancelling keeps the member signed in', async () => {
  await screen.clickButton('로그아웃');
  const text = await waitFor(() => session.driver.request('GET', `/session/${session.id}/alert/text`).then((r) => r.value), { what: 'the question' });
  assert.equal(text, '로그아웃할까요? 임시 저장된 글도 지워져요.');
  await session.driver.request('POST', `/session/${session.id}/alert/dismiss`, {});
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(await screen.shown('.lm-chatroom'), 'still in the room');
  assert.equal(await screen.textOf('.lm-logout'), '로그아웃');
});

test('Alt+Left back to the list puts focus on the row of the room just left', async () => {
  // Focus is on 로그아웃 (not a text field), where Alt+Left goes back.
  const mark = probe.events.length;
  await press(KEY.alt, KEY.left);
  await screen.waitShown('.lm-list');
  const row = await waitFor(async () => {
    const now = await active();
    return inRoom(now, ROOM) ? now : null;
  }, { what: 'focus on the room\'s row' });
  await probe.waitEvent(mark, (e) => e.kind === 'focus' && e.name === row.label, 'the reader hears the row');
});
