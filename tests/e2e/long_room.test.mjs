// A long room in the real shell: 1,500 messages scrolled from the end to the very first one, where
// only the rows near the view are drawn; then the in-room search jumps back to a message in the
// middle, and the member's read position (what others see as read counts) never goes backwards.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
const ROOM_SIZE = 1500;
const TARGET_AT = 701;
const TARGET_WORD = '등대지기';

let desk;
let session;
let writer;
let roomKey;
let firstSeq;
let targetSeq;
let lastSeq;

const execute = (code, args = []) => session.execute(code, args);

async function click(css) {
  const res = await session.driver.request('POST', `/session/${session.id}/element`, { using: 'css selector', value: css });
  await session.driver.request('POST', `/session/${session.id}/element/${res.value[ELEMENT]}/click`, {});
  return res.value[ELEMENT];
}

/** Readers of a message, as the writer's app reads them. */
async function readersOf(seq) {
  const answer = await writer.call('GET', '/chat/read-counts', { query: { room_id: roomKey, seqs: String(seq) } });
  const counts = answer.counts ?? answer;
  return Number(counts[String(seq)] ?? 0);
}

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  const { service } = desk;
  const reader = await service.ticket('긴방읽는회원');
  writer = await service.member('긴방쓰는회원');
  roomKey = await service.group('아주 긴 방', [reader.user_id, writer.userId]);
  for (let i = 1; i <= ROOM_SIZE; i++) {
    const text = i === TARGET_AT ? `오늘 밤 ${TARGET_WORD} 이야기를 해요` : `긴 방 메시지 ${i}번`;
    const { seq } = await service.post(i % 5 === 2 ? reader.user_id : writer.userId, roomKey, text);
    firstSeq ??= seq;
    if (i === TARGET_AT) targetSeq = seq;
    lastSeq = seq;
  }
  session = await desk.signIn('긴방읽는회원');
  await waitFor(() => execute("return !!document.querySelector('.lm-list__items')"), { timeout: 20000, what: 'the chat list' });
});

after(async () => {
  await desk?.stop();
});

test('the long room scrolls to its first message, jumps back to a search hit and keeps read counts', async () => {
  const row = await waitFor(
    () => execute("return [...document.querySelectorAll('.lm-list-row__btn')].find((b) => (b.getAttribute('aria-label') || '').startsWith('아주 긴 방')) ?? null"),
    { timeout: 20000, what: 'the room in the list' },
  );
  await session.driver.request('POST', `/session/${session.id}/element/${row[ELEMENT]}/click`, {});
  await waitFor(() => execute(`return !!document.querySelector('.message-row[data-seq="${lastSeq}"]')`), { timeout: 20000, what: 'the newest row' });
  // Opened at the end, the member has read the newest message.
  await waitFor(async () => (await readersOf(lastSeq)) === 1, { timeout: 20000, what: 'the newest message read' });

  // Up to the very first message, a screenful at a time; at the top older history comes in pages.
  await session.driver.request('POST', `/session/${session.id}/timeouts`, { script: 120_000 });
  const walk = await session.executeAsync(
    `const [firstSeq, done] = arguments;
     const list = () => document.querySelector('.lm-chatroom .message-list');
     const lowest = () => Number(list().querySelector('.message-row')?.dataset.seq);
     const frame = () => new Promise((r) => requestAnimationFrame(r));
     const skipped = new Map();
     list().addEventListener('contentvisibilityautostatechange', (e) => skipped.set(e.target, e.skipped), true);
     (async () => {
       const start = performance.now();
       while (!(list().scrollTop <= 0 && lowest() <= firstSeq)) {
         if (performance.now() - start > 110000) return { error: 'stuck at seq ' + lowest() };
         list().scrollTop -= list().clientHeight;
         if (list().scrollTop <= 0) list().dispatchEvent(new Event('scroll'));
         await frame();
       }
       await frame();
       await frame();
       const rows = [...list().querySelectorAll('.message-row')];
       // The engine says which rows it skips for being far from the view.
       const drawn = rows.filter((r) => skipped.get(r) !== true).length;
       return { rows: rows.length, drawn, first: rows[0].textContent, newestSkipped: skipped.get(rows[rows.length - 1]) };
     })().then(done, (e) => done({ error: String(e) }));`,
    [firstSeq],
  );
  assert.equal(walk.error, undefined, walk.error);
  assert.ok(walk.rows >= ROOM_SIZE, `every message is in the list (${walk.rows})`);
  assert.match(walk.first, /긴 방 메시지 1번/);
  assert.ok(walk.drawn > 0 && walk.drawn < 200, `only the rows near the view are drawn (${walk.drawn} of ${walk.rows})`);
  assert.equal(walk.newestSkipped, true);
  // Reading old history does not take the read position back.
  assert.equal(await readersOf(lastSeq), 1);

  // The in-room search finds the message in the middle and the list jumps to it.
  await click('button[aria-label="이 방에서 검색"]');
  const field = await waitFor(() => execute("return document.querySelector('.lm-room-search__field')"), { what: 'the search field' });
  await session.driver.request('POST', `/session/${session.id}/element/${field[ELEMENT]}/value`, { text: TARGET_WORD + ENTER });
  const inView = () =>
    execute(
      `const row = document.querySelector('.message-row[data-seq="' + arguments[0] + '"]');
       const list = row?.closest('.message-list');
       if (!row || !list) return false;
       const box = row.getBoundingClientRect();
       const view = list.getBoundingClientRect();
       return box.top >= view.top && box.bottom <= view.bottom && row.textContent.includes(arguments[1]);`,
      [targetSeq, TARGET_WORD],
    );
  await waitFor(inView, { timeout: 20000, what: `message ${targetSeq} in view` });
  // It stays in view once the rows around it are drawn at their real heights.
  await waitFor(() => execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))'), { what: 'two frames' });
  assert.ok(await inView(), 'the search hit stays in view');
  assert.equal(await readersOf(targetSeq), 1);
  assert.equal(await readersOf(lastSeq), 1);
});
