// A member who uses only the keyboard, in the real shell with real key events: from the chat list
// into a room, write and send, move to an earlier message, open its menu, reply, heart it, and
// close every overlay with Escape, focus coming back each time. Also: the web view's own context
// menu never offers navigation (a right click outside a field opens nothing).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, x11 } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';

const KEY = {
  tab: '\uE004',
  enter: '\uE007',
  shift: '\uE008',
  ctrl: '\uE009',
  alt: '\uE00A',
  escape: '\uE00C',
  end: '\uE010',
  home: '\uE011',
  left: '\uE012',
  up: '\uE013',
  down: '\uE015',
  f10: '\uE03A',
};

let service;
let desk;
let session;
let screen;
let groupKey;
let earlier; // text of the peer's message that the member answers

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  const me = await service.member('건반만');
  const peer = await service.member('마우스없이');
  groupKey = await service.group('키보드 모임', [me.userId, peer.userId]);
  earlier = '키보드로 답해 주세요';
  await peer.send(groupKey, earlier);
  await peer.send(groupKey, '두 번째 글');
  session = await desk.signIn('건반만');
  screen = new Screen(session);
});

after(async () => {
  await desk?.stop();
});

/** Presses keys together (modifiers first), then lets them all go. */
async function press(...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [{ type: 'key', id: 'keys', actions: [...down, ...up] }],
  });
  await session.driver.request('DELETE', `/session/${session.id}/actions`);
}

async function typeText(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session.driver.request('POST', `/session/${session.id}/actions`, { actions: [{ type: 'key', id: 'keys', actions }] });
}

/** What has focus, described so a test can compare it. */
const focused = () =>
  session.execute(`const el = document.activeElement;
    if (!el || el === document.body) return { kind: 'body' };
    const row = el.closest('.message-row');
    return {
      tag: el.tagName.toLowerCase(),
      label: el.getAttribute('aria-label') ?? el.textContent.trim(),
      cls: el.className,
      seq: el.classList.contains('message-row') ? Number(el.dataset.seq) : null,
      rowText: row?.querySelector('.bubble__text')?.textContent ?? null,
    };`);

/** Tabs (forward, or back with Shift) until `check` holds for the focused element. */
async function tabUntil(check, what, { back = false, limit = 25 } = {}) {
  for (let i = 0; i < limit; i += 1) {
    const now = await focused();
    if (check(now)) return now;
    await (back ? press(KEY.shift, KEY.tab) : press(KEY.tab));
  }
  throw new Error(`Tab never reached ${what}; ended on ${JSON.stringify(await focused())}`);
}

async function waitFocus(check, what) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await focused();
      return check(last) ? last : null;
    }, { what: `focus on ${what}` });
  } catch (error) {
    throw new Error(`${error.message}; focus is on ${JSON.stringify(last)}`);
  }
}

test('from the list to a room, send, then reply to and heart an earlier message with keys only', async () => {
  await screen.waitShown('.lm-list-row');
  // The list is one tab stop; the arrows move to the row.
  await tabUntil((f) => (f.cls ?? '').includes('lm-list-row__btn'), 'the chat list');
  for (let i = 0; i < 10 && !((await focused()).label ?? '').startsWith('키보드 모임'); i += 1) await press(KEY.down);
  await waitFocus((f) => (f.label ?? '').startsWith('키보드 모임'), 'the room row');
  await press(KEY.enter);
  await screen.waitShown('.lm-chatroom .message-row', 'the room');

  await tabUntil((f) => f.tag === 'textarea', 'the composer');
  await typeText('keys only');
  await press(KEY.enter);
  await waitFor(async () => (await screen.rows()).some((r) => r.own && r.text === 'keys only'), { what: 'the sent message' });

  // Back into the list: one tab stop, on the newest message; Up moves to the earlier ones.
  const onRow = await tabUntil((f) => f.seq !== null, 'the message list', { back: true });
  assert.equal(onRow.rowText, 'keys only');
  await press(KEY.up);
  await press(KEY.up);
  const target = await waitFocus((f) => f.rowText === earlier, 'the earlier message');

  // Shift+F10 opens its menu on the first item; arrows, End and Home move; Escape gives focus back.
  await press(KEY.shift, KEY.f10);
  await waitFocus((f) => f.label === '답장', 'the first menu item');
  await press(KEY.down);
  await waitFocus((f) => f.label === '복사', 'the second item');
  await press(KEY.end);
  await waitFocus((f) => f.label === '신고', 'the last item');
  await press(KEY.home);
  await waitFocus((f) => f.label === '답장', 'the first item again');
  await press(KEY.escape);
  await waitFocus((f) => f.seq === target.seq, 'the message after Escape');
  assert.equal(await screen.shown('.msg-menu'), false);

  // Enter opens the menu too; Enter on "답장" starts a reply to that message.
  await press(KEY.enter);
  await waitFocus((f) => f.label === '답장', 'the menu');
  await press(KEY.enter);
  await screen.waitShown('.composer__reply', 'the reply bar');
  assert.match(await screen.textOf('.composer__reply'), /키보드로 답해 주세요/);

  // Escape closes the reply bar first: the window stays.
  await press(KEY.escape);
  await waitFor(async () => !(await screen.shown('.composer__reply')), { what: 'the reply bar to close' });
  assert.ok(await screen.windowId(), 'the window is still shown');

  // Back to the message, its menu, down to "하트".
  const row = await screen.element(`.message-row[data-seq="${target.seq}"]`);
  await session.execute('arguments[0].focus()', [{ 'element-6066-11e4-a52e-4f735466cecf': row }]);
  await press(KEY.enter);
  await waitFocus((f) => f.label === '답장', 'the menu');
  for (let i = 0; i < 5; i += 1) {
    if ((await focused()).label === '하트') break;
    await press(KEY.down);
  }
  await waitFocus((f) => f.label === '하트', '"하트"');
  await press(KEY.enter);
  await waitFor(() => screen.shown(`.message-row[data-seq="${target.seq}"] .message-react--on`), { what: 'the heart' });
  await waitFocus((f) => f.seq === target.seq, 'the message after choosing');

  // The in-room search takes focus and gives it back on Escape.
  await press(KEY.ctrl, 'f');
  await waitFocus((f) => f.cls.includes('lm-room-search__field'), 'the search field');
  await press(KEY.escape);
  await waitFocus((f) => f.seq === target.seq, 'the message after the search closed');
});

test('settings and the new-DM sheet take focus, keep it, and give it back', async () => {
  await press(KEY.alt, KEY.left);
  await screen.waitShown('.lm-list');
  await tabUntil((f) => f.label === '설정', 'the settings button');
  await press(KEY.enter);
  await waitFocus((f) => f.kind !== 'body' && f.label !== '설정', 'a control in the popover');
  for (let i = 0; i < 12; i += 1) {
    await press(KEY.tab);
    const inside = await session.execute("return !!document.activeElement?.closest('.lm-settings-pop')");
    assert.ok(inside, `Tab ${i + 1} stays in the settings popover`);
  }
  await press(KEY.escape);
  await waitFocus((f) => f.label === '설정', 'the settings button');

  await tabUntil((f) => f.label === '새 대화', 'the new-DM button', { back: true });
  await press(KEY.enter);
  await waitFocus((f) => f.cls.includes('lm-sheet__field'), 'the sheet field');
  for (let i = 0; i < 4; i += 1) {
    await press(KEY.tab);
    assert.ok(await session.execute("return !!document.activeElement?.closest('.lm-sheet')"), 'Tab stays in the sheet');
  }
  await tabUntil((f) => f.label === '닫기', 'the sheet close button');
  await press(KEY.enter);
  await waitFocus((f) => f.label === '새 대화', 'the new-DM button');
});

/** The program's visible windows other than the main one: a popup menu shows up here. */
async function popupCount() {
  const ids = (await x11('xdotool', 'search', '--onlyvisible', '--pid', String(session.pid)).catch(() => '')).split('\n').filter(Boolean);
  let count = 0;
  for (const id of ids) if (!/^(\(\S+\) )?루모라$/.test(await x11('xdotool', 'getwindowname', id).catch(() => ''))) count += 1;
  return count;
}

test('a right click opens a menu only in a text field, never the web view navigation menu', async () => {
  await screen.waitShown('.lm-list');
  await screen.pointerClick('.lm-list__title', 3);
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(await popupCount(), 0, 'no menu over the list');

  await screen.openRoom('키보드 모임');
  await screen.pointerClick('.composer textarea', 3);
  await waitFor(async () => (await popupCount()) > 0, { what: 'the editing menu in the composer' });
  await press(KEY.escape);
  await waitFor(async () => (await popupCount()) === 0, { what: 'the editing menu to close' });
});
