// Large text, narrow windows and page zoom in the real shell: with the desktop's text at 1.5 and in
// the smallest window at 1x, the room header still shows the room's name (at least 8 characters,
// unclipped) and nothing scrolls sideways, and settings labels keep their words whole; the zoom
// keys (Ctrl+=, Ctrl+plus on the keypad, Ctrl+minus, Ctrl+0, Ctrl+wheel) scale the page and the
// level comes back after a restart. With LUMORA_SCREENSHOTS set, the room is saved at text scale
// 1.5 and at 150 % zoom, in the light and the dark theme.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { newProfile, Session, waitFor, x11 } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import { screenshot, setTheme, setWindowSize } from './a11y_support.mjs';

const ME = '큰글씨회원';
const ROOM = '주말 등산 모임 공지사항 안내방';

let keyring;
let service;

before(async () => {
  keyring = await startKeyring();
  service = await ChatService.start({ demo: false });
  const { user_id: myId } = await service.ticket(ME);
  const other = await service.member('등산대장');
  const room = await service.group(ROOM, [myId, other.userId]);
  // Unread messages elsewhere put a badge beside the way back.
  const elsewhere = await service.group('다른 방', [myId, other.userId]);
  await service.post(other.userId, room, '이번 주 토요일 아침 7시에 역 앞에서 만나요. 늦으면 연락 주세요!');
  for (const text of ['하나', '둘', '셋']) await service.post(other.userId, elsewhere, text);
});

after(async () => {
  await service?.stop();
  await keyring?.stop();
});

/**
 * The header as laid out: how many leading characters of the title are drawn whole (not under
 * the ellipsis, not cut by the edge), and every sideways overflow of the page and the header.
 */
function measureHeader(screen) {
  return screen.execute(`
    const title = document.querySelector('.lm-chat-header__title');
    const box = title.getBoundingClientRect();
    const text = title.firstChild;
    let room = box.right;
    if (title.scrollWidth > title.clientWidth) {
      // The ellipsis covers the end of the box.
      const probe = document.createElement('span');
      probe.textContent = '…';
      title.appendChild(probe);
      room -= probe.getBoundingClientRect().width;
      probe.remove();
    }
    let shown = 0;
    const range = document.createRange();
    for (let i = 0; i < text.length; i++) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const r = range.getBoundingClientRect();
      if (r.left < box.left - 0.5 || r.right > room + 0.5 || r.bottom > box.bottom + 1) break;
      shown++;
    }
    // What would scroll sideways: the page, or any box of the room that scrolls and is too wide.
    const overflowing = [...document.querySelectorAll('.lm-chatroom, .lm-chatroom *')]
      .filter((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowX) && e.scrollWidth > e.clientWidth + 1)
      .map((e) => e.className || e.tagName);
    const header = document.querySelector('.lm-chat-header').getBoundingClientRect();
    const outside = [...document.querySelectorAll('.lm-chat-header *')]
      .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && (r.left < header.left - 0.5 || r.right > header.right + 0.5); })
      .map((e) => e.className || e.tagName);
    return { shown, overflowing, outside, width: innerWidth, pageScroll: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth };
  `);
}

/** Labels of the settings panel drawn with a line that holds a single syllable. */
function brokenSettingsLabels(screen) {
  return screen.execute(`
    const broken = [];
    for (const el of document.querySelectorAll('.lm-settings span, .lm-settings legend, .lm-settings label')) {
      const text = [...el.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim().length > 1);
      if (!text) continue;
      const lines = new Map();
      const range = document.createRange();
      for (let i = 0; i < text.length; i++) {
        if (!text.textContent[i].trim()) continue;
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        const top = Math.round(range.getBoundingClientRect().top);
        lines.set(top, (lines.get(top) ?? 0) + 1);
      }
      if (lines.size > 1 && [...lines.values()].some((n) => n === 1)) broken.push(text.textContent.trim());
    }
    return broken;
  `);
}

// Through the page: what is measured here is the panel's layout, not the way to it.
const pressButton = (screen, label) =>
  screen.execute('document.querySelector(`button[aria-label="${arguments[0]}"]`).click()', [label]);

async function openSettings(screen) {
  await pressButton(screen, '설정');
  await screen.waitShown('.lm-settings', 'the settings panel');
}

async function closeSettings(screen) {
  await pressButton(screen, '설정 닫기');
  await waitFor(async () => !(await screen.shown('.lm-settings')), { what: 'settings to close' });
}

// The room from the chat list, with time to spare on a loaded machine: a press that came before
// the list was ready is made again.
async function enterRoom(screen) {
  await waitFor(
    () =>
      screen.execute(
        `if (document.querySelector('.lm-chat-header__title')?.textContent === arguments[0]) return true;
         const row = [...document.querySelectorAll('.lm-list-row')]
           .find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
         row?.querySelector('.lm-list-row__btn').click();
         return false;`,
        [ROOM],
      ),
    { timeout: 90000, interval: 3000, what: 'the room' },
  );
}

async function assertHeaderReadable(screen, what) {
  const m = await measureHeader(screen);
  assert.ok(m.shown >= 8, `${what}: the title shows ${m.shown} characters whole (${JSON.stringify(m)})`);
  assert.deepEqual(m.overflowing, [], `${what}: nothing scrolls sideways`);
  assert.deepEqual(m.outside, [], `${what}: nothing sticks out of the header`);
  assert.equal(m.pageScroll, 0, `${what}: the page does not scroll sideways`);
  return m;
}

test('with the desktop text at 1.5 the header keeps the room name and settings keep their words', async () => {
  const profile = newProfile();
  profile.env = { ...profile.env, GDK_DPI_SCALE: '1.5' };
  const { session } = await signedInSession(profile, service, ME);
  try {
    const screen = new Screen(session);
    await screen.waitShown('.lm-list-row', 'the chat list', 60000);
    await enterRoom(screen);
    await screen.waitShown('.lm-chat-back__badge', 'the unread badge beside the way back');
    const m = await assertHeaderReadable(screen, 'text at 1.5');
    // The desktop's text scale reached the page: a 420-px window is 280 CSS px wide.
    assert.ok(m.width < 300, `the page follows the text scale (${m.width} CSS px)`);
    for (const theme of ['light', 'dark']) {
      await setTheme(session, theme);
      await screenshot(session, `room-text150-${theme}`);
    }
    await setTheme(session, 'light');

    await pressButton(screen, '채팅 목록으로');
    await screen.waitShown('.lm-list-row', 'the chat list again', 60000);
    await openSettings(screen);
    assert.deepEqual(await brokenSettingsLabels(screen), []);
  } finally {
    await session.close();
  }
});

test('at the smallest window the header holds; the zoom keys scale the page and the level survives a restart', async () => {
  const profile = newProfile();
  let { session } = await signedInSession(profile, service, ME);
  try {
    let screen = new Screen(session);
    await screen.waitShown('.lm-list-row', 'the chat list', 60000);
    await setWindowSize(session, 360, 760);
    await waitFor(async () => (await session.execute('return innerWidth')) === 360, { what: 'a 360-px page' });
    await openSettings(screen);
    assert.deepEqual(await brokenSettingsLabels(screen), []);
    await closeSettings(screen);
    await enterRoom(screen);
    await assertHeaderReadable(screen, '360 px at 1x');

    const width = () => session.execute('return innerWidth');
    const zoomed = (percent) =>
      waitFor(async () => Math.abs((await width()) - 360 / (percent / 100)) <= 2, { what: `the page at ${percent} %` });
    const keys = async (...names) => {
      await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
      for (const name of names) await x11('xdotool', 'key', '--clearmodifiers', name);
    };
    await keys('ctrl+equal');
    await zoomed(110);
    await keys('ctrl+plus', 'ctrl+KP_Add');
    await zoomed(150);
    await keys('ctrl+minus');
    await zoomed(125);
    await keys('ctrl+0');
    await zoomed(100);
    // Ctrl+wheel: one notch up, one step.
    await keys('ctrl+KP_Add', 'ctrl+KP_Add');
    await zoomed(125);
    await x11('xdotool', 'keydown', 'ctrl');
    await x11('xdotool', 'click', '4');
    await x11('xdotool', 'keyup', 'ctrl');
    await zoomed(150);
    await assertHeaderReadable(screen, '150 % zoom');
    assert.deepEqual(await session.execute("return JSON.parse(localStorage.getItem('lm_page_zoom'))"), { level: 1.5 });

    // The program starts again with the member's zoom.
    await session.close();
    session = await Session.start(profile);
    screen = new Screen(session);
    await screen.waitShown('.lm-list-row', 'the chat list after the restart', 60000);
    await setWindowSize(session, 420, 760);
    await waitFor(async () => Math.abs((await width()) - 280) <= 2, { what: 'the page at 150 % after the restart' });
    await enterRoom(screen);
    await assertHeaderReadable(screen, '150 % zoom after a restart');
    for (const theme of ['light', 'dark']) {
      await setTheme(session, theme);
      await screenshot(session, `room-zoom150-${theme}`);
    }
    await setTheme(session, 'light');
  } finally {
    await session.close();
  }
});
