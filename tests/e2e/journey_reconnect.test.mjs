// Journey: the realtime service drops every connection while the other member sends 20 messages;
// the open room reconnects on its own and shows all 20, in order, none twice, and the header says
// where the connection stands the whole time.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';

const A = '끊김보는회원';
const B = '계속쓰는회원';
const GROUP = '연결 시험 모임';

test('all 20 messages sent across a dropped connection arrive once and in order', async (t) => {
  const desk = await ChatDesk.start({ demo: false });
  t.after(() => desk.stop());
  const { service } = desk;
  const a = (await service.ticket(A)).user_id;
  const b = await service.member(B);
  const groupKey = await service.group(GROUP, [a, b.userId]);
  const session = await desk.signIn(A);
  const screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list');
  await screen.recordConnectionTexts();
  await screen.openRoom(GROUP);
  await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { timeout: 15000, what: 'the live connection' });

  const texts = Array.from({ length: 20 }, (_, i) => `연결 시험 ${i + 1}번째 메시지`);
  let dropped = 0;
  for (const [i, text] of texts.entries()) {
    await b.send(groupKey, text);
    if (i === 4 || i === 12) dropped += (await service.dropRealtime()).dropped;
  }
  assert.ok(dropped >= 2, `the service dropped ${dropped} connections`);

  await waitFor(async () => (await screen.rows()).filter((r) => !r.own).length >= 20, {
    timeout: 30000,
    what: `all 20 messages (last: ${(await screen.rows()).length})`,
  });
  await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { timeout: 30000, what: 'the connection back' });
  const rows = (await screen.rows()).filter((r) => !r.own);
  assert.deepEqual(rows.map((r) => r.text), texts, 'every message once, in order');
  const seqs = rows.map((r) => r.seq);
  assert.deepEqual(seqs, [...new Set(seqs)].sort((x, y) => x - y));

  const seen = await screen.connectionTexts();
  const path = ['연결 중', '연결됨', '재연결 중', '연결됨'];
  let at = 0;
  for (const text of seen) if (text === path[at]) at += 1;
  assert.equal(at, path.length, `the header showed ${JSON.stringify(seen)}`);
});
