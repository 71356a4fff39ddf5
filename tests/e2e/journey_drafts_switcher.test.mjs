// Journeys in the real shell: a draft typed in a group room survives leaving the room and a restart
// of the program, comes back in the composer and goes once sent; the quick switcher is driven by
// real key presses (Ctrl+K, initial consonants, Down, Enter, Escape) and Alt+Shift+Down jumps to
// the room with unread messages.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { newProfile, waitFor, x11 } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { ENTER, Screen } from './journey_support.mjs';

const ME = '임시저장회원';
const HIKE = '주말 등산 모임';
const LUNCH = '점심 메뉴';
const DRAFT = '토요일 7시에 역 앞에서 만나요';

let desk;
let service;
let profile;
let session;
let screen;
let other;
let hikeRoom;

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  profile = newProfile();
  // The rooms exist before the member signs in, so the first chat list holds them.
  const { user_id: myId } = await service.ticket(ME);
  other = await service.member('등산대장');
  // The lunch room has the older message, so the hiking room ranks first for a tie in quality.
  const lunch = await service.group(LUNCH, [myId, other.userId]);
  await service.post(other.userId, lunch, '오늘 뭐 먹지');
  hikeRoom = await service.group(HIKE, [myId, other.userId]);
  await service.post(other.userId, hikeRoom, '이번 주 코스 정해요');
  session = await desk.signIn(ME, profile);
  screen = new Screen(session);
  await screen.waitShown('.lm-list', 'the chat list', 20000);
});

after(async () => {
  await desk?.stop();
});

/** The chat list's row for a room: its draft mark and unread badge. */
const row = (name) =>
  screen.execute(
    `const row = [...document.querySelectorAll('.lm-list-row')]
       .find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
     if (!row) return null;
     return {
       draft: row.querySelector('.lm-list-row__draft')?.textContent ?? null,
       badge: row.querySelector('.lm-list-row__badge')?.textContent ?? null,
       label: row.querySelector('.lm-list-row__btn').getAttribute('aria-label'),
     };`,
    [name],
  );

const composer = () =>
  screen.execute(`const f = document.querySelector('.composer__field');
    return f ? { value: f.value, caret: f.selectionStart, focused: document.activeElement === f } : null;`);

const storedDrafts = () => screen.execute("return JSON.parse(localStorage.getItem('lm_drafts') ?? 'null')?.drafts ?? []");

async function backToList() {
  await screen.clickButton('채팅 목록으로');
  await screen.waitShown('.lm-list__items', 'the chat list again');
}

/** Real key presses on the program's window, as the X server delivers them. */
async function keys(...names) {
  await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
  for (const name of names) await x11('xdotool', 'key', '--clearmodifiers', name);
}

const switcher = () =>
  screen.execute(`const d = document.querySelector('.lm-switcher');
    if (!d) return null;
    return {
      focused: document.activeElement === d.querySelector('.lm-switcher__field'),
      options: [...d.querySelectorAll('[role=option]')].map((o) => [o.querySelector('.lm-switcher__name').textContent, o.getAttribute('aria-selected')]),
    };`);

const header = () => screen.textOf('.lm-chat-header__title');

test('a draft is kept across leaving the room and a restart, comes back, is sent, and its mark goes', async () => {
  await screen.openRoom(HIKE);
  const field = await screen.element('.composer__field');
  await screen.type(field, DRAFT);
  await backToList();
  await waitFor(async () => (await row(HIKE))?.draft === '임시 저장', { what: 'the draft mark' });
  assert.match((await row(HIKE)).label, /임시 저장 /);
  assert.equal((await row(LUNCH)).draft, null);

  // The program starts again on the same profile, signed in from the keychain.
  session = await desk.restart();
  screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list after the restart', 20000);
  await waitFor(async () => (await row(HIKE))?.draft === '임시 저장', { what: 'the draft mark after the restart' });

  await screen.openRoom(HIKE);
  const back = await waitFor(async () => {
    const state = await composer();
    return state?.value === DRAFT ? state : null;
  }, { what: 'the draft in the composer' });
  assert.deepEqual(back, { value: DRAFT, caret: DRAFT.length, focused: true });

  await screen.type(await screen.element('.composer__field'), ENTER);
  await waitFor(async () => (await screen.rows()).some((r) => r.own && r.text === DRAFT), { timeout: 15000, what: 'the sent draft' });
  assert.equal((await composer()).value, '');
  await backToList();
  await waitFor(async () => (await row(HIKE))?.draft === null, { what: 'the draft mark to go' });
  assert.deepEqual(await storedDrafts(), []);
});

test('the quick switcher by keyboard: Ctrl+K, initial consonants, Down, Enter, Escape; Alt+Shift+Down to the unread room', async () => {
  await keys('ctrl+k');
  await waitFor(async () => (await switcher())?.focused, { what: 'the switcher with its field focused' });
  await screen.type(await screen.element('.lm-switcher__field'), 'ㅈ');
  // Both start with ㅈ, as does the open chat (전체 채팅, no messages yet): the newest message first.
  const firstTwo = async () => JSON.stringify((await switcher()).options.slice(0, 2));
  await waitFor(async () => (await firstTwo()) === JSON.stringify([[HIKE, 'true'], [LUNCH, 'false']]), { what: 'both rooms for ㅈ' });
  assert.deepEqual((await switcher()).options.slice(2), [['전체 채팅', 'false']]);
  await screen.type(await screen.element('.lm-switcher__field'), 'ㅁ');
  await waitFor(async () => JSON.stringify((await switcher()).options) === JSON.stringify([[HIKE, 'true']]), { what: 'ㅈㅁ' });
  await keys('BackSpace', 'Down');
  await waitFor(async () => (await firstTwo()) === JSON.stringify([[HIKE, 'false'], [LUNCH, 'true']]), { what: 'the second room chosen' });
  await keys('Return');
  await waitFor(async () => (await header()) === LUNCH, { what: 'the lunch room' });
  assert.equal(await switcher(), null);

  // In the room: Escape closes the switcher alone (the room would hide the window), and the
  // composer has the focus again.
  await waitFor(async () => (await composer())?.focused, { what: 'the composer focused' });
  await keys('ctrl+k');
  await waitFor(async () => (await switcher())?.focused, { what: 'the switcher over the room' });
  await keys('Escape');
  await waitFor(async () => (await switcher()) === null, { what: 'the switcher to close' });
  assert.equal((await composer()).focused, true);
  assert.equal(await session.execute('return document.visibilityState'), 'visible');
  assert.equal(await header(), LUNCH);

  // A new message in the hiking room: Alt+Shift+Down goes there from the list.
  await backToList();
  await service.post(other.userId, hikeRoom, '장비 챙기세요');
  await waitFor(async () => (await row(HIKE))?.badge === '1', { timeout: 15000, what: 'the unread badge' });
  // The test desktop's window manager keeps Alt+Shift+Down for itself (send to desktop), so this
  // chord goes in through the web view's automation instead of the X server.
  const [ALT, SHIFT, DOWN] = ['\uE00A', '\uE008', '\uE015'];
  await session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [
      {
        type: 'key',
        id: 'keys',
        actions: [ALT, SHIFT, DOWN].map((value) => ({ type: 'keyDown', value })).concat(
          [DOWN, SHIFT, ALT].map((value) => ({ type: 'keyUp', value })),
        ),
      },
    ],
  });
  await session.driver.request('DELETE', `/session/${session.id}/actions`);
  await waitFor(async () => (await header()) === HIKE, { what: 'the unread room' });
});
