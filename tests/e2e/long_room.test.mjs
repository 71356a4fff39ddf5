// A long room in the real shell: 1,500 messages, a few with pictures, scrolled from the end to the
// very first one, where only the rows near the view are in the page, pictures far from the view have
// let go of their address and near ones keep it, and a picture that comes back leaves its row's
// height as it was; then the in-room search jumps back to a message in the middle, and the member's
// read position (what others see as read counts) never goes backwards; back at the end only the
// newest rows stay drawn.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { makePictures, pictureUploader } from '../../bench/common/pictures.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
const ROOM_SIZE = 1500;
const TARGET_AT = 701;
const TARGET_WORD = '등대지기';
// Messages with a picture: two near the first message, one drawn but far from it, two beside the
// search hit, the newest.
const PICTURE_AT = [4, 9, 80, TARGET_AT - 2, TARGET_AT + 2, ROOM_SIZE - 1];
const NEAR_TOP = PICTURE_AT.slice(0, 2);
const FAR_FROM_TOP = [80];
const NOT_DRAWN_AT_TOP = PICTURE_AT.slice(3);

let desk;
let session;
let writer;
let roomKey;
let firstSeq;
let targetSeq;
let lastSeq;
const pictureSeq = new Map(); // position in the room → seq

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

/** For each row: whether its picture has an address, whether it is drawn, and the row's height. */
const pictureRows = (positions) =>
  execute(
    `return arguments[0].map((seq) => {
       const row = document.querySelector('.lm-chatroom .message-row[data-seq="' + seq + '"]');
       const image = row?.querySelector('img.message-media__image');
       const src = !!image?.getAttribute('src');
       return { seq, image: !!image, src, loaded: src && image.complete && image.naturalWidth > 0, height: row?.getBoundingClientRect().height ?? null };
     });`,
    [positions.map((i) => pictureSeq.get(i))],
  );

before(async () => {
  desk = await ChatDesk.start({ demo: false });
  const { service } = desk;
  const reader = await service.ticket('긴방읽는회원');
  writer = await service.member('긴방쓰는회원');
  roomKey = await service.group('아주 긴 방', [reader.user_id, writer.userId]);
  const size = { width: 1200, height: 900 };
  const upload = pictureUploader(makePictures(2, { ...size, seed: 700 }), size);
  for (let i = 1; i <= ROOM_SIZE; i++) {
    const text = i === TARGET_AT ? `오늘 밤 ${TARGET_WORD} 이야기를 해요` : `긴 방 메시지 ${i}번`;
    const pictured = PICTURE_AT.includes(i);
    const extra = pictured ? { media: [await upload(writer)] } : {};
    const { seq } = await service.post(i % 5 === 2 && !pictured ? reader.user_id : writer.userId, roomKey, text, extra);
    if (pictured) pictureSeq.set(i, seq);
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
  await waitFor(async () => (await pictureRows([ROOM_SIZE - 1]))[0].loaded, { timeout: 20000, what: 'the newest picture drawn' });

  // Up to the very first message, a screenful at a time; at the top older history comes in pages.
  await session.driver.request('POST', `/session/${session.id}/timeouts`, { script: 120_000 });
  const walk = await session.executeAsync(
    `const [firstSeq, done] = arguments;
     const list = () => document.querySelector('.lm-chatroom .message-list');
     const lowest = () => Number(list().querySelector('.message-row')?.dataset.seq);
     const frame = () => new Promise((r) => requestAnimationFrame(r));
     (async () => {
       const start = performance.now();
       while (!(list().scrollTop <= 0 && lowest() <= firstSeq)) {
         if (performance.now() - start > 110000) return { error: 'stuck at seq ' + lowest() };
         list().scrollTop -= list().clientHeight;
         if (list().scrollTop <= 0) list().dispatchEvent(new Event('scroll'));
         await frame();
       }
       const rows = [...list().querySelectorAll('.message-row')];
       return { rows: rows.length, first: rows[0].textContent };
     })().then(done, (e) => done({ error: String(e) }));`,
    [firstSeq],
  );
  assert.equal(walk.error, undefined, walk.error);
  // Only the rows near the view are in the page, the first message among them.
  assert.ok(walk.rows <= 400, `rows drawn at the top: ${walk.rows}`);
  assert.match(walk.first, /긴 방 메시지 1번/);
  // Pictures near the first message are drawn; a far one in the page has let go of its address,
  // and the rows far below are not in the page at all.
  await waitFor(async () => (await pictureRows(NEAR_TOP)).every((r) => r.loaded), { timeout: 20000, what: 'the pictures near the top drawn' });
  const [far] = await waitFor(async () => {
    const rows = await pictureRows(FAR_FROM_TOP);
    return rows.every((r) => r.image && !r.src) && rows;
  }, { timeout: 20000, what: 'the far picture without an address' });
  assert.deepEqual((await pictureRows(NOT_DRAWN_AT_TOP)).map((r) => r.height), NOT_DRAWN_AT_TOP.map(() => null));
  // Brought into view, it takes its address back in the box its row held.
  await execute(
    `const row = document.querySelector('.lm-chatroom .message-row[data-seq="' + arguments[0] + '"]');
     row.scrollIntoView({ block: 'center' });
     row.closest('.message-list').dispatchEvent(new Event('scroll'));`,
    [pictureSeq.get(FAR_FROM_TOP[0])],
  );
  const [back] = await waitFor(async () => {
    const rows = await pictureRows(FAR_FROM_TOP);
    return rows[0].loaded && rows;
  }, { timeout: 20000, what: 'the far picture drawn again' });
  assert.equal(back.height, far.height, 'the row keeps its height when its picture comes back');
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
  // The pictures beside it are drawn.
  await waitFor(async () => (await pictureRows([TARGET_AT - 2, TARGET_AT + 2])).every((r) => r.loaded), {
    timeout: 20000,
    what: 'the pictures beside the hit drawn',
  });
  await waitFor(() => execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))'), { what: 'two frames' });
  assert.ok(await inView(), 'the search hit stays in view');
  assert.equal(await readersOf(targetSeq), 1);
  assert.equal(await readersOf(lastSeq), 1);

  // Back down to the newest message: the rows above are let go again (the list draws the newest
  // 100 while it follows the end).
  await waitFor(
    () =>
      execute(
        `const list = document.querySelector('.lm-chatroom .message-list');
         list.scrollTop = list.scrollHeight;
         list.dispatchEvent(new Event('scroll'));
         const newest = list.querySelector('.message-row[data-seq="' + arguments[0] + '"]');
         return !!newest && list.querySelectorAll('.message-row').length <= 100;`,
        [lastSeq],
      ),
    { timeout: 30000, what: 'the end again with only the newest rows drawn' },
  );
});
