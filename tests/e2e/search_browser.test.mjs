// Browser mode in Chromium: searching across rooms and landing on a found message, recent
// searches kept across visits, and starting a DM from the new-DM sheet (a refusal first).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatService } from './chat_support.mjs';
import { browserMember, launchBrowser, serveBundle } from './browser_support.mjs';

const ME = '찾아보는사람';
const HIKER = '산악회원';
const GROUP = '등산 모임';
const TARGET_TEXT = '이번 주말에 단풍 보러 설악산 가요';

let service;
let bundle;
let browser;
let page;
let me;
let groupKey;
let targetSeq;

before(async () => {
  service = await ChatService.start({ demo: false });
  me = (await service.ticket(ME)).user_id;
  const hiker = await service.ticket(HIKER);
  groupKey = await service.group(GROUP, [me, hiker.user_id]);
  await service.post(hiker.user_id, 'global', '오늘 공원 단풍이 정말 예뻐요');
  targetSeq = (await service.post(hiker.user_id, groupKey, TARGET_TEXT)).seq;
  // Enough later talk that the found message is far outside the room's newest page.
  for (let i = 0; i < 90; i++) await service.post(hiker.user_id, groupKey, `잡담 ${i}`);

  bundle = await serveBundle();
  browser = await launchBrowser();
  ({ page } = await browserMember(browser, bundle.origin, service, ME));
});

after(async () => {
  await browser?.close();
  await bundle?.close();
  await service?.stop();
});

const searchField = () => page.getByRole('textbox', { name: '메시지·대화 상대 검색' });

async function search(text) {
  await searchField().fill(text);
  await searchField().press('Enter');
}

test('search finds a room by name and messages in every room, and opens the group at the flashed message', async () => {
  await page.getByRole('button', { name: '채팅 검색' }).click();
  await page.locator('.lm-chat-search').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '메시지·대화 상대 검색');

  await search('한');
  assert.equal(await page.locator('.lm-chat-search__notice').textContent(), '검색어는 2자 이상 입력해 주세요');

  await search('등산');
  const roomMatch = page.getByRole('button', { name: `${GROUP} 열기` });
  await roomMatch.waitFor();
  assert.equal(await roomMatch.locator('mark.lm-search-hit').textContent(), '등산');

  await search('단풍');
  const groupHit = page.getByRole('button', { name: `${GROUP} ${HIKER} 메시지로 이동` });
  await groupHit.waitFor();
  assert.equal(await page.getByRole('button', { name: `전체 채팅 ${HIKER} 메시지로 이동` }).count(), 1);
  assert.deepEqual(await groupHit.locator('mark.lm-search-hit').allTextContents(), ['단풍']);

  // The flash lasts a moment only: record every row that carries it from here on.
  await page.evaluate(() => {
    const seen = new Set();
    window.__flashedSeqs = seen;
    new MutationObserver(() => {
      for (const row of document.querySelectorAll('.message-row--flash')) seen.add(Number(row.dataset.seq));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
  await groupHit.click();
  await waitFor(async () => (await page.locator('.lm-chat-header__title').textContent().catch(() => null)) === GROUP, {
    timeout: 15000,
    what: 'the group room',
  });
  await waitFor(() => page.evaluate((seq) => window.__flashedSeqs.has(seq), targetSeq), {
    timeout: 15000,
    what: `message ${targetSeq} to flash`,
  });
  const row = page.locator(`.message-row[data-seq="${targetSeq}"]`);
  assert.match(await row.textContent(), /단풍 보러 설악산/);
  await waitFor(() => row.evaluate((el) => {
    const list = el.closest('.message-list') ?? document.documentElement;
    const box = el.getBoundingClientRect();
    const view = list.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom;
  }), { what: 'the found message in view' });

  // Back in the list, a new visit of the search screen offers the searches as chips, newest first.
  await page.getByRole('button', { name: '채팅 목록으로' }).click();
  await page.getByRole('button', { name: '채팅 검색' }).click();
  const chips = page.locator('.lm-chat-search__chip-text');
  await chips.first().waitFor();
  assert.deepEqual(await chips.allTextContents(), ['단풍', '등산']);
  await page.getByRole('button', { name: '등산 삭제' }).click();
  assert.deepEqual(await chips.allTextContents(), ['단풍']);
  await page.getByRole('button', { name: '단풍 다시 검색' }).click();
  await groupHit.waitFor();
  assert.equal(await searchField().inputValue(), '단풍');

  await page.keyboard.press('Escape');
  await page.locator('.lm-list').first().waitFor();
  assert.equal(await page.locator('.lm-chat-search').count(), 0);
});

test('the new-DM sheet shows a refusal as the home notice, then opens a DM with the chosen member', async () => {
  const newcomer = await service.member('새로온친구');
  const blocker = await service.ticket('막아둔친구');
  await service.admin('POST', '/blocks', { member_id: blocker.user_id, blocked_id: me });

  await page.getByRole('button', { name: '새 대화' }).click();
  const sheet = page.getByRole('dialog', { name: '새 대화' });
  await sheet.waitFor();
  const field = sheet.getByPlaceholder('닉네임으로 검색');
  await field.fill('막');
  assert.equal(await sheet.locator('.lm-sheet__hint').textContent(), '두 글자 이상 입력해 주세요.');
  await field.fill('막아둔');
  await sheet.getByRole('button', { name: '막아둔친구' }).click();
  const notice = page.locator('.lm-toast--tap');
  await notice.waitFor();
  assert.equal(await notice.textContent(), '지금은 이 회원과 대화할 수 없어요.');
  assert.equal(await sheet.count(), 1);
  await notice.click();

  await field.fill('새로온');
  await sheet.getByRole('button', { name: '새로온친구' }).click();
  await sheet.waitFor({ state: 'detached' });
  await waitFor(async () => (await page.locator('.lm-chat-header__title').textContent().catch(() => null)) === '새로온친구', {
    timeout: 15000,
    what: 'the DM room',
  });

  // It is a real DM: a line written here reaches the other member.
  await page.locator('.composer__field').fill('안녕하세요, 처음 인사드려요');
  await page.locator('.composer__field').press('Enter');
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
