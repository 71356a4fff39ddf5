// Message actions in the real shell: a heart, a reply, deleting one's own message (gone for the
// other member too) and reporting twice, through the room's right-click menu.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { ELEMENT, Screen } from './journey_support.mjs';

const ESCAPE = '\uE00C';
const GROUP = '행동 시험방';

let service;
let desk;
let session;
let screen;
let other;
let groupKey;
let me;

const element = (css) => screen.element(css);
const click = (id) => screen.click(id);
const typeInto = (id, text) => screen.type(id, text);

async function pressEscape() {
  await session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: ESCAPE }, { type: 'keyUp', value: ESCAPE }] }],
  });
  await session.driver.request('DELETE', `/session/${session.id}/actions`);
}

const shown = (css) => session.execute('return !!document.querySelector(arguments[0])', [css]);
const textOf = (css) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
const menuLabels = () =>
  session.execute("return [...document.querySelectorAll('.msg-menu .msg-menu__item')].map((b) => b.textContent)");

/** Opens the message menu on the row of that seq with a real right-click. */
async function openMenu(seq) {
  const row = `.message-row[data-seq="${seq}"] .message`;
  await waitFor(() => shown(row), { timeout: 25000, what: `message ${seq} on screen` });
  // A real right-click: X input through the window manager into the web view.
  await screen.pointerClick(row, 3);
  await waitFor(() => shown('.msg-menu'), { what: 'the message menu' });
}

async function choose(label) {
  const found = await session.execute(
    "return [...document.querySelectorAll('.msg-menu .msg-menu__item')].find((b) => b.textContent === arguments[0]) ?? null",
    [label],
  );
  assert.ok(found, `menu item ${label} (menu: ${JSON.stringify(await menuLabels())})`);
  await click(found[ELEMENT]);
}

async function alertText() {
  return waitFor(() => session.driver.request('GET', `/session/${session.id}/alert/text`).then((r) => r.value), {
    what: 'the confirmation dialog',
  });
}

async function answerAlert(action) {
  await session.driver.request('POST', `/session/${session.id}/alert/${action}`, {});
}

/** The room's messages as the other member reads them from the service. */
async function othersView() {
  const page = await other.call('GET', '/chat/messages', { query: { room_id: groupKey, limit: 50 } });
  return page.items;
}

async function reportFromMenu(seq) {
  await openMenu(seq);
  await choose('신고');
  await waitFor(() => shown('.lm-dialog[role="dialog"]'), { what: 'the report dialog' });
  assert.equal(await textOf('.lm-dialog__title'), '메시지 신고');
  await click(await element('.lm-dialog__submit'));
}

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  const mine = await service.ticket('행동하는사람');
  me = mine.user_id;
  other = await service.member('상대편사람');
  groupKey = await service.group(GROUP, [me, other.userId]);
  session = await desk.signIn('행동하는사람');
  screen = new Screen(session);
  await screen.openRoom(GROUP);
  await screen.waitShown('.lm-chatroom .composer__field', 'the composer');
  // Live from here on: messages the other member sends arrive without waiting for a poll.
  await waitFor(async () => (await textOf('.connection-indicator')) === '연결됨', { timeout: 20000, what: 'the live connection' });
});

after(async () => {
  await desk?.stop();
});

test("a heart on someone else's message reaches the service and the row", async () => {
  const sent = await other.send(groupKey, '하트 눌러 주세요');
  const seq = sent.seq;
  await openMenu(seq);
  assert.deepEqual(await menuLabels(), ['답장', '복사', '하트', '1:1 대화', '신고']);
  await choose('하트');
  await waitFor(async () => !(await shown('.msg-menu')), { what: 'the menu to close' });
  await waitFor(async () => (await othersView()).find((m) => m.seq === seq)?.reaction_count === 1, { what: 'the heart at the service' });
  await waitFor(() => shown(`.message-row[data-seq="${seq}"] .message-react--on`), { what: 'the filled heart on the row' });
  assert.equal(await textOf(`.message-row[data-seq="${seq}"] .message-react__count`), '1');

  // The menu now offers to take it back.
  await openMenu(seq);
  assert.ok((await menuLabels()).includes('하트 취소'));
  await pressEscape();
  await waitFor(async () => !(await shown('.msg-menu')), { what: 'Escape to close the menu' });
});

test('a reply from the menu is sent with its quote', async () => {
  const sent = await other.send(groupKey, '답장해 주세요');
  const seq = sent.seq;
  await openMenu(seq);
  await choose('답장');
  await waitFor(() => shown('.composer__reply'), { what: 'the reply bar' });
  assert.match(await textOf('.composer__reply-text'), /상대편사람에게 답장/);
  await typeInto(await element('.composer__field'), '네, 답장합니다');
  await click(await element('.composer__send'));
  const reply = await waitFor(
    async () => (await othersView()).find((m) => m.content === '네, 답장합니다' && m.sender_id === me),
    { what: 'the reply at the service' },
  );
  assert.equal(reply.reply_to?.seq, seq);
  await waitFor(async () => !(await shown('.composer__reply')), { what: 'the reply bar to clear after sending' });
});

test('deleting an own message asks first and removes it for the other member too', async () => {
  await typeInto(await element('.composer__field'), '곧 지울 메시지');
  await click(await element('.composer__send'));
  const own = await waitFor(
    async () => (await othersView()).find((m) => m.content === '곧 지울 메시지' && m.sender_id === me),
    { what: 'the own message at the service' },
  );
  await openMenu(own.seq);
  assert.deepEqual(await menuLabels(), ['답장', '복사', '하트', '신고', '삭제']);

  // Cancelled: the menu is closed and the message stays.
  await choose('삭제');
  assert.equal(await alertText(), '이 메시지를 삭제할까요?');
  await answerAlert('dismiss');
  assert.equal(await shown('.msg-menu'), false);
  assert.ok(await shown(`.message-row[data-seq="${own.seq}"]`));
  assert.ok((await othersView()).some((m) => m.seq === own.seq));

  await openMenu(own.seq);
  await choose('삭제');
  assert.equal(await alertText(), '이 메시지를 삭제할까요?');
  await answerAlert('accept');
  await waitFor(async () => !(await shown(`.message-row[data-seq="${own.seq}"]`)), { what: 'the row to go' });
  assert.equal((await othersView()).some((m) => m.seq === own.seq), false);
});

test('reporting the same message twice: accepted, then "이미 신고한 메시지예요." in the open dialog', async () => {
  const sent = await other.send(groupKey, '신고할 메시지');
  const seq = sent.seq;

  await reportFromMenu(seq);
  await waitFor(async () => (await textOf('.lm-toast')) === '신고가 접수되었어요', { what: 'the report toast' });
  assert.equal(await shown('.lm-dialog'), false);

  await reportFromMenu(seq);
  await waitFor(async () => (await textOf('.lm-dialog__error')) === '이미 신고한 메시지예요.', { what: 'the already-reported line' });
  assert.ok(await shown('.lm-dialog'));
  assert.equal(await textOf('.lm-dialog__submit'), '신고하기');

  // Escape closes only the dialog; the room stays.
  await pressEscape();
  await waitFor(async () => !(await shown('.lm-dialog')), { what: 'Escape to close the dialog' });
  assert.ok(await shown('.lm-chatroom'));
  assert.ok(await screen.windowId(), 'the window stays shown');

  // Another message within the minute: the rate limit line.
  const next = await other.send(groupKey, '또 다른 메시지');
  await reportFromMenu(next.seq);
  await waitFor(async () => (await textOf('.lm-dialog__error')) === '신고는 분당 1회만 가능해요.', { what: 'the rate-limit line' });
  await click(await element('.lm-dialog__cancel'));
  await waitFor(async () => !(await shown('.lm-dialog')), { what: '취소 to close the dialog' });
});
