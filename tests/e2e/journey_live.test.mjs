// Journey: two members talk in a DM. A opens it from the new-DM sheet; B's messages (sent through
// the service as B's phone would) appear in A's open room live and in order; A answers one of them
// with a mention picked from the picker; B reads, and the "1" beside A's message goes away.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, wayland } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { ENTER, Screen } from './journey_support.mjs';

const A = '라이브앞';
const B = '라이브뒤';

test('a DM: live messages in order, a reply with a picked mention, and the read mark clears', async (t) => {
  const desk = await ChatDesk.start({ demo: false });
  t.after(() => desk.stop());
  const { service } = desk;
  const b = await service.member(B);
  const session = await desk.signIn(A);
  const screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list');

  // A opens the DM from the new-DM sheet.
  await screen.clickButton('새 대화');
  await screen.waitShown('.lm-sheet[role="dialog"]', 'the new-DM sheet');
  await screen.type(await screen.element('.lm-sheet__field'), B.slice(0, 3));
  await screen.clickButton(B);
  await waitFor(async () => (await screen.textOf('.lm-chat-header__title')) === B, { timeout: 15000, what: 'the DM room' });
  await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { timeout: 15000, what: 'the live connection' });
  // Marks that a reload or a new room screen would wipe.
  await session.execute("window.__sameLife = true; document.querySelector('.lm-chatroom').__sameRoom = true;");

  // B sends three messages one right after another.
  const dm = await waitFor(async () => (await b.call('GET', '/chat/dm/rooms')).items.find((r) => r.peer?.nickname === A), {
    what: 'the DM at B',
  });
  const sent = [];
  for (const text of ['안녕하세요', '지금 시간 괜찮으세요?', '회의 자료 보냈어요']) sent.push((await b.send(dm.roomId, text)).message ?? null);
  await waitFor(
    async () => (await screen.rows()).filter((r) => !r.own).length === 3,
    { timeout: 15000, what: "B's three messages in A's room" },
  );
  const rows = await screen.rows();
  assert.deepEqual(rows.filter((r) => !r.own).map((r) => r.text), ['안녕하세요', '지금 시간 괜찮으세요?', '회의 자료 보냈어요']);
  const seqs = rows.map((r) => r.seq);
  assert.deepEqual(seqs, [...seqs].sort((x, y) => x - y), 'rows in seq order');
  assert.equal(await session.execute("return window.__sameLife === true && document.querySelector('.lm-chatroom').__sameRoom === true"), true,
    'the page and the room screen stayed (no reload)');

  // A answers B's last message: the reply bar from the message menu, then "@" and a pick.
  await screen.pointerClick(`.message-row[data-seq="${seqs[seqs.length - 1]}"] .bubble`, 3);
  const replyItem = await waitFor(
    () => session.execute("return [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === '답장') ?? null"),
    { what: 'the reply item of the message menu' },
  );
  await screen.click(replyItem['element-6066-11e4-a52e-4f735466cecf']);
  await screen.waitShown('.composer__reply-close', 'the reply bar');
  const field = await screen.element('.composer__field');
  await screen.type(field, '@라이');
  const option = await waitFor(
    () => session.execute("return [...document.querySelectorAll('.composer__mention')].find((o) => o.textContent === arguments[0]) ?? null", [B]),
    { timeout: 10000, what: 'B in the mention picker' },
  );
  await screen.click(option['element-6066-11e4-a52e-4f735466cecf']);
  assert.equal(await screen.shown('.composer__mentions'), false, 'the picker closes after the pick');
  await screen.type(field, '네, 확인했어요' + ENTER);

  const answer = await waitFor(
    async () => {
      const page = await b.call('GET', '/chat/messages', { query: { room_id: dm.roomId, limit: 10 } });
      return page.items.find((m) => m.content?.includes('네, 확인했어요')) ?? null;
    },
    { timeout: 15000, what: "A's answer at B" },
  );
  assert.match(answer.content, new RegExp(`^@${B}\\s+네, 확인했어요$`));
  assert.deepEqual(answer.mentions?.map((m) => m.userId), [b.userId]);
  assert.equal(answer.reply_to?.seq, seqs[seqs.length - 1]);

  // Until B reads, A's message carries the "1".
  const ownMark = async () => (await screen.rows()).find((r) => r.seq === answer.seq)?.read ?? null;
  await waitFor(async () => (await ownMark()) === '1', { timeout: 15000, what: 'the "1" beside A\'s message' });
  // Read counts are fetched while the member looks at the room, which needs the window's focus;
  // weston's headless output has no seat, so no window there ever has it.
  if (wayland) return;
  await b.call('PATCH', '/chat/last-read', { body: { room_id: dm.roomId, last_read_seq: answer.seq } });
  await waitFor(async () => (await ownMark()) === '', { timeout: 30000, what: 'the "1" to go away' });
  assert.equal(await session.execute('return window.__sameLife === true'), true);
});
