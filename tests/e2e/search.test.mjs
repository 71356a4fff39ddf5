// Search and new DMs in the real shell: a search across rooms that opens a group at the found
// message (flashed), and a DM started from the new-DM sheet, all on real input.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';

const ME = '찾는회원';
const HIKER = '등산하는회원';
const GROUP = '주말 산행방';
const TARGET_TEXT = '이번 주말에 단풍 보러 설악산 가요';

let service;
let session;
let desk;
let me;
let groupKey;
let targetSeq;

// ---- WebDriver steps on real input ----

async function element(css) {
  const res = await session.driver.request('POST', `/session/${session.id}/element`, { using: 'css selector', value: css });
  return res.value[ELEMENT];
}

async function click(id) {
  await session.driver.request('POST', `/session/${session.id}/element/${id}/click`, {});
}

async function typeInto(id, text) {
  await session.driver.request('POST', `/session/${session.id}/element/${id}/value`, { text });
}

async function clear(id) {
  await session.driver.request('POST', `/session/${session.id}/element/${id}/clear`, {});
}

/** The button whose accessible name is exactly `label`, once it is on screen. */
async function buttonNamed(label, what = label) {
  const found = await waitFor(
    () =>
      session.execute(
        // A search hit's name goes on after what it does (", time, excerpt").
        `return [...document.querySelectorAll('button')].find((b) => {
           const name = b.getAttribute('aria-label') ?? b.textContent;
           return name === arguments[0] || name.startsWith(arguments[0] + ', ');
         }) ?? null`,
        [label],
      ),
    { timeout: 15000, what },
  );
  return found[ELEMENT];
}

const shown = (css) => session.execute('return !!document.querySelector(arguments[0])', [css]);
const textOf = (css) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
const texts = (css) => session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [css]);

async function search(text) {
  const field = await element('.lm-chat-search__field');
  await clear(field);
  await typeInto(field, text + ENTER);
}

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  me = (await service.ticket(ME)).user_id;
  const hiker = await service.ticket(HIKER);
  groupKey = await service.group(GROUP, [me, hiker.user_id]);
  await service.post(hiker.user_id, 'global', '오늘 공원 단풍이 정말 예뻐요');
  targetSeq = (await service.post(hiker.user_id, groupKey, TARGET_TEXT)).seq;
  // Enough later talk that the found message is far outside the room's newest page.
  for (let i = 0; i < 90; i++) await service.post(hiker.user_id, groupKey, `잡담 ${i}`);
  session = await desk.signIn(ME);
  await waitFor(() => shown('.lm-list__items'), { timeout: 20000, what: 'the chat list' });
});

after(async () => {
  await desk?.stop();
});

test('a search across rooms opens the group at the found message, which flashes', async () => {
  await click(await buttonNamed('채팅 검색'));
  await waitFor(() => shown('.lm-chat-search__field'), { what: 'the search screen' });
  assert.equal(await session.execute("return document.activeElement?.className ?? ''"), 'lm-chat-search__field');

  await search('설악');
  await waitFor(() => shown('.lm-chat-search__hit'), { timeout: 15000, what: 'the results' });
  await search('단풍');
  await waitFor(async () => (await texts('.lm-chat-search__hit-room')).length === 2, { timeout: 15000, what: 'two results' });
  assert.deepEqual((await texts('.lm-chat-search__hit-room')).sort(), [GROUP, '전체 채팅'].sort());
  assert.deepEqual(await texts('.lm-chat-search__hit mark.lm-search-hit'), ['단풍', '단풍']);

  // The flash lasts a moment only: record every row that carries it from here on.
  await session.execute(`
    const seen = [];
    window.__flashedSeqs = seen;
    new MutationObserver(() => {
      for (const row of document.querySelectorAll('.message-row--flash')) seen.push(Number(row.dataset.seq));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });`);
  await click(await buttonNamed(`${GROUP} ${HIKER} 메시지로 이동`));
  await waitFor(async () => (await textOf('.lm-chat-header__title')) === GROUP, { timeout: 15000, what: 'the group room' });
  await waitFor(() => session.execute('return window.__flashedSeqs.includes(arguments[0])', [targetSeq]), {
    timeout: 15000,
    what: `message ${targetSeq} to flash`,
  });
  const inView = await session.execute(
    `const row = document.querySelector('.message-row[data-seq="' + arguments[0] + '"]');
     if (!row) return null;
     const list = row.closest('.message-list') ?? document.documentElement;
     const box = row.getBoundingClientRect();
     const view = list.getBoundingClientRect();
     return { text: row.textContent, visible: box.bottom > view.top && box.top < view.bottom };`,
    [targetSeq],
  );
  assert.ok(inView?.visible, JSON.stringify(inView));
  assert.match(inView.text, /단풍 보러 설악산/);

  // A new visit of the search screen offers the searches as chips, newest first.
  await click(await buttonNamed('채팅 목록으로'));
  await click(await buttonNamed('채팅 검색'));
  await waitFor(() => shown('.lm-chat-search__chip-text'), { what: 'the recent searches' });
  assert.deepEqual(await texts('.lm-chat-search__chip-text'), ['단풍', '설악']);
  await click(await buttonNamed('뒤로'));
  await waitFor(() => shown('.lm-list__items'), { what: 'the chat list again' });
});

test('a DM started from the new-DM sheet opens its room and carries a message to the member', async () => {
  const newcomer = await service.member('처음온회원');
  const blocker = await service.ticket('막아둔회원');
  await service.admin('POST', '/blocks', { member_id: blocker.user_id, blocked_id: me });

  await click(await buttonNamed('새 대화'));
  await waitFor(() => shown('.lm-sheet[role="dialog"]'), { what: 'the new-DM sheet' });
  const field = await element('.lm-sheet__field');
  await typeInto(field, '막아둔');
  await click(await buttonNamed('막아둔회원'));
  await waitFor(async () => (await textOf('.lm-toast--tap')) === '지금은 이 회원과 대화할 수 없어요.', { what: 'the refusal notice' });
  assert.ok(await shown('.lm-sheet'), 'the sheet stays open');
  await click(await element('.lm-toast--tap'));

  await clear(field);
  await typeInto(field, '처음온');
  await click(await buttonNamed('처음온회원'));
  await waitFor(async () => !(await shown('.lm-sheet')), { what: 'the sheet to close' });
  await waitFor(async () => (await textOf('.lm-chat-header__title')) === '처음온회원', { timeout: 15000, what: 'the DM room' });

  const composer = await waitFor(() => element('.composer__field'), { what: 'the composer' });
  await typeInto(composer, '안녕하세요, 처음 인사드려요' + ENTER);
  await waitFor(
    async () => {
      const rooms = await newcomer.call('GET', '/chat/dm/rooms');
      const room = rooms.items.find((r) => r.peer?.nickname === ME);
      if (!room) return false;
      const messages = await newcomer.call('GET', '/chat/messages', { query: { room_id: room.roomId, limit: 10 } });
      return messages.items.some((m) => m.content === '안녕하세요, 처음 인사드려요');
    },
    { timeout: 15000, what: 'the message at the other member' },
  );
});
