// A member's first day on a large window and by keyboard, in the real shell with real X key events:
// the chat list and the open room side by side at 1280 × 800 (light and dark) and back to the
// single view at the default size; the new-DM sheet and Ctrl+K; Ctrl+PageDown to the next unread
// room; find-next in the in-room search; a focus ring that shows on the member's own purple
// bubble; and the first key after the window comes back from the tray reaching the page.
import { spawn, spawnSync } from 'node:child_process';
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { geometry, newProfile, Session, waitFor, x11 } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { blockingViolations, describeViolations, screenshot, setTheme, setWindowSize } from './a11y_support.mjs';
import { Screen, startTrayHost } from './journey_support.mjs';

const ME = '넓은화면';
const PEER = '산책친구';
const WALK = '저녁 산책';
const BOOKS = '책 읽는 모임';

let keyring;
let tray;
let service;
let profile;
let session;
let screen;
let me;
let peer;
let walkRoom;
let booksRoom;

before(async () => {
  keyring = await startKeyring();
  tray = await startTrayHost();
  service = await ChatService.start({ demo: false });
  me = await service.member(ME);
  peer = await service.member(PEER);
  booksRoom = await service.group(BOOKS, [me.userId, peer.userId]);
  await peer.send(booksRoom, '이번 달 책은 뭐예요');
  walkRoom = await service.group(WALK, [me.userId, peer.userId]);
  for (const text of ['walk at seven', 'long walk today', 'walk by the river', '내일 봬요']) await peer.send(walkRoom, text);
  // The member's own message with a link: a control inside a purple bubble.
  await me.send(walkRoom, 'route https://example.com/route');
  profile = newProfile();
  ({ session } = await signedInSession(profile, service, ME));
  screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list', 20000);
  await waitFor(tray.registered, { what: 'the tray icon in the panel' });
});

after(async () => {
  await session?.close();
  await service?.stop();
  await tray?.stop();
  await keyring?.stop();
});

/** Real key presses on the program's window, as the X server delivers them. */
async function keys(...names) {
  await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
  for (const name of names) await x11('xdotool', 'key', '--clearmodifiers', name);
}

const box = (css) =>
  screen.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };`,
    [css],
  );

const rowOf = (name) =>
  screen.execute(
    `const row = [...document.querySelectorAll('.lm-list-row')].find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
     if (!row) return null;
     const btn = row.querySelector('.lm-list-row__btn');
     return { current: btn.getAttribute('aria-current'), badge: row.querySelector('.lm-list-row__badge')?.textContent ?? null,
              background: getComputedStyle(btn).backgroundColor, listBackground: getComputedStyle(document.querySelector('.lm-list')).backgroundColor };`,
    [name],
  );

const header = () => screen.textOf('.lm-chat-header__title');

test('at 1280 × 800 the list and the room stand side by side; the default size is the single view', async () => {
  await setWindowSize(session, 1280, 800);
  await waitFor(() => screen.shown('.lm-home--wide'), { what: 'the wide layout' });
  const list = await box('.lm-pane--list');
  assert.deepEqual([list.left, list.top], [0, 0]);
  assert.ok(list.width >= 300 && list.width <= 340, `list pane ${list.width} px`);
  assert.equal(await screen.textOf('.lm-home__placeholder'), '왼쪽 목록에서 대화방을 골라 주세요');

  await screen.openRoom(WALK);
  const room = await box('.lm-chatroom');
  assert.equal(room.left, list.width);
  assert.ok(room.left + room.width >= 1270, `the room reaches the right edge (${room.left + room.width})`);
  assert.ok(await screen.shown('.lm-list__items'), 'the list stays beside the room');
  assert.equal((await rowOf(WALK)).current, 'true');
  assert.equal((await rowOf(BOOKS)).current, null);
  // Read on screen (the window has the focus): the open room's badge goes once the read position
  // is reported.
  await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
  await waitFor(async () => (await rowOf(WALK)).badge === null, { timeout: 30000, what: 'the open room badge to go' });

  for (const theme of ['light', 'dark']) {
    await setTheme(session, theme);
    const open = await rowOf(WALK);
    assert.notEqual(open.background, open.listBackground, `the open row stands out in the ${theme} theme`);
    await screenshot(session, `wide-room-${theme}`);
    const blocking = await blockingViolations(session);
    assert.equal(blocking.length, 0, `the two panes in the ${theme} theme:\n${describeViolations(blocking)}`);
  }

  // Search takes the list's column and the room stays beside it; settings and the sheet open there too.
  await screen.clickButton('채팅 검색');
  await screen.waitShown('.lm-chat-search');
  const search = await box('.lm-chat-search');
  assert.deepEqual([search.left, search.top], [0, 0]);
  assert.ok(Math.abs(search.width - list.width) <= 1, `search in the list's column (${search.width} px)`);
  assert.equal(await header(), WALK);
  // A search with results, as a member sees it.
  await waitFor(() => screen.execute("return document.activeElement?.tagName === 'INPUT'"), { what: 'the search field focused' });
  await x11('xdotool', 'type', '--delay', '40', 'walk');
  await keys('Return');
  await screen.waitShown('.lm-chat-search__hit', 'the search results');
  for (const theme of ['light', 'dark']) {
    await setTheme(session, theme);
    await screenshot(session, `wide-search-${theme}`);
  }
  await setTheme(session, 'light');
  await keys('Escape');
  await screen.waitShown('.lm-list__items', 'the list again');
  await screen.clickButton('설정');
  await screen.waitShown('.lm-settings-pop');
  const pop = await box('.lm-settings-pop');
  assert.ok(pop.left < list.width, `settings open at the list's column (${pop.left})`);
  for (const theme of ['light', 'dark']) {
    await setTheme(session, theme);
    await screenshot(session, `wide-settings-${theme}`);
  }
  await setTheme(session, 'light');
  await keys('Escape');
  await screen.clickButton('새 대화');
  await screen.waitShown('.lm-sheet');
  const sheet = await box('.lm-sheet');
  assert.deepEqual([sheet.left, sheet.width], [0, list.width]);
  await keys('Escape');
  await waitFor(async () => !(await screen.shown('.lm-sheet')), { what: 'the sheet to close' });

  // Back to the default size: the room alone, the same screen (not mounted again).
  await session.execute("window.__wideRoom = document.querySelector('.lm-chatroom')");
  await setWindowSize(session, 420, 760);
  await waitFor(async () => !(await screen.shown('.lm-home--wide')), { what: 'the single view' });
  assert.equal(await screen.shown('.lm-list'), false);
  assert.equal(await session.execute("return window.__wideRoom === document.querySelector('.lm-chatroom')"), true);
  const narrowRoom = await box('.lm-chatroom');
  assert.deepEqual([narrowRoom.left, narrowRoom.width], [0, 420]);
  await keys('alt+Left');
  await screen.waitShown('.lm-list__items');
  const narrowList = await box('.lm-list');
  assert.deepEqual([narrowList.left, narrowList.width], [0, 420]);
});

test('the new-DM sheet: Ctrl+K does nothing under it and Escape closes it; Ctrl+PageDown opens the next unread room', async () => {
  await screen.clickButton('새 대화');
  await waitFor(() => screen.execute("return document.activeElement?.classList.contains('lm-sheet__field')"), { what: 'the sheet field' });
  await keys('ctrl+k');
  await keys('Escape');
  await waitFor(async () => !(await screen.shown('.lm-sheet')), { what: 'the sheet to close on Escape' });
  assert.equal(await screen.shown('.lm-switcher'), false, 'no switcher opened under the sheet');
  assert.equal(await session.execute('return document.visibilityState'), 'visible');

  await peer.send(booksRoom, '다음 모임은 토요일');
  await waitFor(async () => (await rowOf(BOOKS))?.badge !== null, { timeout: 20000, what: 'the unread badge of the book room' });
  await keys('ctrl+Next');
  await waitFor(async () => (await header()) === BOOKS, { what: 'the unread room by Ctrl+PageDown' });
});

test('in-room search: Enter on the same query finds the next hit, Shift+Enter the previous', async () => {
  // The composer has the focus, where Alt+Left moves the caret: the back button leaves.
  await screen.clickButton('채팅 목록으로');
  await screen.openRoom(WALK);
  await keys('ctrl+f');
  await waitFor(() => screen.execute("return document.activeElement?.classList.contains('lm-room-search__field')"), { what: 'the search field' });
  await x11('xdotool', 'type', '--delay', '40', 'walk');
  const counter = () => screen.textOf('.lm-room-search__counter');
  await keys('Return');
  await waitFor(async () => (await counter()) === '1/3', { what: 'the first of three hits' });
  await keys('Return');
  await waitFor(async () => (await counter()) === '2/3', { what: 'the next hit on Enter' });
  await keys('Return');
  await waitFor(async () => (await counter()) === '3/3', { what: 'the third hit' });
  await keys('shift+Return');
  await waitFor(async () => (await counter()) === '2/3', { what: 'the previous hit on Shift+Enter' });
  // Hits come newest first: the second is the middle one of the three.
  assert.equal(await screen.textOf('.message-row--hit .bubble__text'), 'long walk today');
  await keys('Escape');
});

/** Relative luminance and contrast, as WCAG counts them. */
function luminance(css) {
  const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

test('the focus ring shows on the member\'s own purple bubble, reached by Tab', async () => {
  for (const theme of ['light', 'dark']) {
    await setTheme(session, theme);
    await screen.execute("document.querySelector('.composer__field').focus()");
    let ring = null;
    for (let i = 0; i < 30 && !ring; i += 1) {
      await keys('shift+Tab');
      ring = await screen.execute(`const el = document.activeElement;
        const bubble = el?.closest('.message-row[data-own="true"] .bubble');
        if (!bubble || el === bubble) return null;
        const s = getComputedStyle(el);
        return { outline: s.outlineColor, outlineWidth: s.outlineWidth, shadow: s.boxShadow, bubble: getComputedStyle(bubble).backgroundColor };`);
    }
    assert.ok(ring, `Tab reaches the link in the own bubble (${theme})`);
    assert.notEqual(ring.outlineWidth, '0px');
    const inner = ring.shadow.match(/rgba?\([^)]*\)/)?.[0];
    assert.ok(inner, `a second tone inside the ring (${ring.shadow})`);
    const best = Math.max(contrast(ring.outline, ring.bubble), contrast(inner, ring.bubble));
    assert.ok(best >= 3, `the ring shows on the purple bubble: ${best.toFixed(2)}:1 (${theme})`);
  }
  await setTheme(session, 'light');
});

test('the first key after the window comes back from the tray, or by a second launch, reaches the page', async () => {
  // Back on the list, the room's row has the focus (its ring drawn); Escape there hides the window.
  await screen.clickButton('채팅 목록으로');
  const focusedRow = () =>
    screen.execute("return [...document.querySelectorAll('.lm-list-row__btn')].indexOf(document.activeElement)");
  await waitFor(async () => (await focusedRow()) >= 0, { what: 'a list row focused' });
  const ways = [
    ['the tray icon', () => tray.activate(), 'Down', 1],
    ['a second launch', () => assert.equal(spawnSync(profile.binary, [], { env: profile.env, timeout: 20000 }).status, 0), 'Up', -1],
  ];
  // Meanwhile the member works in another program: a click there makes it the active window, so
  // the window manager weighs the program's request against that click (focus-stealing prevention).
  const other = spawn('xmessage', ['-title', 'another-program', '-geometry', '300x120+800+200', 'another program'], { stdio: 'ignore' });
  try {
    const otherId = await waitFor(async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^another-program$')).split('\n')[0], {
      what: "the other program's window",
    });
    for (const [way, bringBack, key, step] of ways) {
      const from = await focusedRow();
      await keys('Escape');
      await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === false, { what: 'the window to hide' });
      const at = await geometry(otherId);
      await x11('xdotool', 'mousemove', '--sync', String(at.x + 40), String(at.y + 20));
      await x11('xdotool', 'click', '1');
      await waitFor(async () => (await x11('xdotool', 'getactivewindow')) === otherId, { what: 'the other program active' });
      await bringBack();
      await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === true, { what: `the window back by ${way}` });
      // The key goes wherever the desktop put the focus: no activation by the test.
      const id = await screen.windowId();
      await waitFor(async () => (await x11('xdotool', 'getactivewindow')) === id, { what: `the window active after ${way}` });
      await x11('xdotool', 'key', key);
      await waitFor(async () => (await focusedRow()) === from + step, { timeout: 5000, what: `the first key (${key}) after ${way} moving the focus` });
    }
  } finally {
    other.kill();
  }
});

test("the list's edge moves by keyboard and by dragging, within bounds, and stays after a restart", async () => {
  await setWindowSize(session, 1280, 800);
  await waitFor(() => screen.shown('.lm-pane-separator'), { what: 'the edge between the panes' });
  const listWidth = async () => (await box('.lm-pane--list')).width;
  assert.equal(await listWidth(), 320);
  // By keyboard: the ends are the bounds, each arrow key 16 px.
  await screen.execute("document.querySelector('.lm-pane-separator').focus()");
  await keys('End');
  await waitFor(async () => (await listWidth()) === 480, { what: 'the widest list' });
  await keys('Home');
  await waitFor(async () => (await listWidth()) === 260, { what: 'the narrowest list' });
  await keys('Right', 'Right');
  await waitFor(async () => (await listWidth()) === 292, { what: 'the list 32 px wider by two arrow keys' });
  assert.equal(await screen.execute("return document.querySelector('[role=separator]').getAttribute('aria-label')"), '채팅 목록 너비 조절');

  // A real pointer drag: where the page sits on the screen is measured with a first move.
  const id = await screen.windowId();
  await x11('xdotool', 'windowactivate', '--sync', id);
  const win = await geometry(id);
  await screen.execute(`window.__pointer = null;
    document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, { once: true });`);
  const probe = [win.x + 700, win.y + 400];
  await x11('xdotool', 'mousemove', '--sync', String(probe[0]), String(probe[1]));
  const seen = await waitFor(() => screen.execute('return window.__pointer'), { what: 'the pointer in the page' });
  const edge = await box('.lm-pane-separator');
  const x = probe[0] - seen[0] + edge.left + 3;
  const y = probe[1] - seen[1] + 400;
  await x11('xdotool', 'mousemove', '--sync', String(x), String(y));
  await x11('xdotool', 'mousedown', '1');
  for (const dx of [10, 20, 40]) await x11('xdotool', 'mousemove', '--sync', String(x + dx), String(y));
  await x11('xdotool', 'mouseup', '1');
  await waitFor(async () => Math.abs((await listWidth()) - 332) <= 1, { what: 'the list 40 px wider by the drag' });
  const chosen = await listWidth();

  await session.close();
  session = await Session.start(profile);
  screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list after the restart', 20000);
  await setWindowSize(session, 1280, 800);
  await waitFor(async () => (await screen.shown('.lm-home--wide')) && (await listWidth()) === chosen, {
    what: `the list ${chosen} px wide after the restart`,
  });
  // Below the breakpoint: one screen at a time, no edge.
  await setWindowSize(session, 420, 760);
  await waitFor(async () => !(await screen.shown('.lm-home--wide')), { what: 'the single view' });
  assert.equal(await screen.shown('.lm-pane-separator'), false);
  const narrowList = await box('.lm-list');
  assert.deepEqual([narrowList.left, narrowList.width], [0, 420]);
});
