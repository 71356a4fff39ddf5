// Journey: a member removed from a group while looking at it is sent back to the chat list with
// the notice that says why.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';

const A = '내보내질회원';
const B = '남는회원';
const GROUP = '정리되는 모임';
const NOTICE = '이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.';

test('removed from the open group: back to the chat list with the notice', async (t) => {
  const desk = await ChatDesk.start({ demo: false });
  t.after(() => desk.stop());
  const { service } = desk;
  const a = (await service.ticket(A)).user_id;
  const b = await service.member(B);
  const groupKey = await service.group(GROUP, [a, b.userId]);
  await b.send(groupKey, '모임 공지 확인해 주세요');
  const session = await desk.signIn(A);
  const screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list');
  await screen.openRoom(GROUP);
  await waitFor(async () => (await screen.rows()).length === 1, { timeout: 15000, what: 'the message in the room' });
  await waitFor(async () => (await screen.textOf('.connection-indicator')) === '연결됨', { timeout: 15000, what: 'the live connection' });

  await service.admin('DELETE', '/group-members', { room_id: groupKey, user_id: a });
  await waitFor(() => screen.shown('.lm-list__items'), { timeout: 45000, what: 'the chat list again' });
  assert.equal(await screen.shown('.lm-chatroom'), false, 'the room screen is gone');
  // Shown once; the screen-reader-only live region says it too.
  const notices = await screen.execute(
    "return [...document.querySelectorAll('body *')].filter((e) => e.children.length === 0 && !e.closest('.lm-sr-only') && e.textContent.trim() === arguments[0]).length",
    [NOTICE],
  );
  assert.equal(notices, 1, 'the notice, once');
  assert.equal(await screen.textOf('.lm-sr-only[role="status"]'), NOTICE);
});
