// Browser mode in Chromium: the live DM, the dropped realtime connection and the removed member,
// with the page talking to the service directly (no shell).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { waitFor } from './harness.mjs';
import { ChatService } from './chat_support.mjs';
import { browserMember, launchBrowser, serveBundle } from './browser_support.mjs';

let service;
let bundle;
let browser;

before(async () => {
  service = await ChatService.start({ demo: false });
  bundle = await serveBundle();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await bundle?.close();
  await service?.stop();
});

// The message rows on screen, in document order.
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.message-row')].map((r) => ({
      seq: Number(r.dataset.seq),
      own: r.dataset.own === 'true',
      text: r.querySelector('.bubble__text')?.textContent ?? '',
      read: r.querySelector('.message-read')?.textContent ?? '',
    })),
  );

const othersTexts = async (page) => (await rows(page)).filter((r) => !r.own).map((r) => r.text);

async function openRoom(page, name) {
  await page.locator('.lm-list-row', { has: page.locator('.lm-list-row__name', { hasText: name }) }).locator('.lm-list-row__btn').click();
  await page.locator('.lm-chat-header__title', { hasText: name }).waitFor({ timeout: 15000 });
}

const connection = (page) => page.locator('.connection-indicator').textContent().catch(() => null);

test('a DM: live messages in order, a reply with a picked mention, and the read mark clears', async () => {
  const A = '브라우저앞';
  const B = '브라우저뒤';
  const b = await service.member(B);
  const { context, page } = await browserMember(browser, bundle.origin, service, A);
  try {
    await page.getByRole('button', { name: '새 대화' }).click();
    await page.locator('.lm-sheet__field').fill(B.slice(0, 4));
    await page.getByRole('button', { name: B, exact: true }).click();
    await page.locator('.lm-chat-header__title', { hasText: B }).waitFor({ timeout: 15000 });
    await waitFor(async () => (await connection(page)) === '연결됨', { timeout: 15000, what: 'the live connection' });
    await page.evaluate(() => {
      window.__sameLife = true;
    });

    const dm = await waitFor(async () => (await b.call('GET', '/chat/dm/rooms')).items.find((r) => r.peer?.nickname === A), {
      what: 'the DM at B',
    });
    const texts = ['안녕하세요', '지금 시간 괜찮으세요?', '회의 자료 보냈어요'];
    for (const text of texts) await b.send(dm.roomId, text);
    await waitFor(async () => (await othersTexts(page)).length === 3, { timeout: 15000, what: "B's messages" });
    assert.deepEqual(await othersTexts(page), texts);
    const seqs = (await rows(page)).map((r) => r.seq);
    assert.deepEqual(seqs, [...seqs].sort((x, y) => x - y));
    assert.equal(await page.evaluate(() => window.__sameLife), true, 'no reload');

    await page.locator(`.message-row[data-seq="${seqs[seqs.length - 1]}"] .bubble`).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '답장' }).click();
    await page.locator('.composer__reply-close').waitFor();
    const field = page.locator('.composer__field');
    await field.pressSequentially('@브라우');
    await page.getByRole('option', { name: B }).click();
    await field.pressSequentially('네, 확인했어요');
    await field.press('Enter');

    const answer = await waitFor(
      async () => (await b.call('GET', '/chat/messages', { query: { room_id: dm.roomId, limit: 10 } })).items.find((m) => m.content?.includes('확인했어요')),
      { timeout: 15000, what: "A's answer at B" },
    );
    assert.match(answer.content, new RegExp(`^@${B}\\s+네, 확인했어요$`));
    assert.deepEqual(answer.mentions?.map((m) => m.userId), [b.userId]);
    assert.equal(answer.reply_to?.seq, seqs[seqs.length - 1]);

    const ownMark = async () => (await rows(page)).find((r) => r.seq === answer.seq)?.read ?? null;
    await waitFor(async () => (await ownMark()) === '1', { timeout: 15000, what: 'the "1" beside A\'s message' });
    await b.call('PATCH', '/chat/last-read', { body: { room_id: dm.roomId, last_read_seq: answer.seq } });
    await waitFor(async () => (await ownMark()) === '', { timeout: 30000, what: 'the "1" to go away' });
  } finally {
    await context.close();
  }
});

test('all 20 messages sent across a dropped connection arrive once and in order', async () => {
  const A = '브라우저끊김';
  const GROUP = '브라우저 연결 모임';
  const b = await service.member('브라우저계속');
  const a = (await service.ticket(A)).user_id;
  const groupKey = await service.group(GROUP, [a, b.userId]);
  const { context, page } = await browserMember(browser, bundle.origin, service, A);
  try {
    await page.evaluate(() => {
      const seen = [];
      window.__connectionTexts = seen;
      new MutationObserver(() => {
        const text = document.querySelector('.connection-indicator')?.textContent ?? null;
        if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await openRoom(page, GROUP);
    await waitFor(async () => (await connection(page)) === '연결됨', { timeout: 15000, what: 'the live connection' });

    const texts = Array.from({ length: 20 }, (_, i) => `브라우저 연결 ${i + 1}번째`);
    let dropped = 0;
    for (const [i, text] of texts.entries()) {
      await b.send(groupKey, text);
      if (i === 4 || i === 12) dropped += (await service.dropRealtime()).dropped;
    }
    assert.ok(dropped >= 2, `the service dropped ${dropped} connections`);
    await waitFor(async () => (await othersTexts(page)).length >= 20, { timeout: 30000, what: 'all 20 messages' });
    await waitFor(async () => (await connection(page)) === '연결됨', { timeout: 30000, what: 'the connection back' });
    assert.deepEqual(await othersTexts(page), texts);
    const seqs = (await rows(page)).map((r) => r.seq);
    assert.deepEqual(seqs, [...new Set(seqs)].sort((x, y) => x - y));

    const seen = await page.evaluate(() => window.__connectionTexts);
    const path = ['연결 중', '연결됨', '재연결 중', '연결됨'];
    let at = 0;
    for (const text of seen) if (text === path[at]) at += 1;
    assert.equal(at, path.length, `the header showed ${JSON.stringify(seen)}`);
  } finally {
    await context.close();
  }
});

test('removed from the open group: back to the chat list with the notice', async () => {
  const A = '브라우저나감';
  const GROUP = '브라우저 정리 모임';
  const NOTICE = '이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.';
  const b = await service.member('브라우저남음');
  const a = (await service.ticket(A)).user_id;
  const groupKey = await service.group(GROUP, [a, b.userId]);
  await b.send(groupKey, '모임 공지 확인해 주세요');
  const { context, page } = await browserMember(browser, bundle.origin, service, A);
  try {
    await openRoom(page, GROUP);
    await waitFor(async () => (await rows(page)).length === 1, { timeout: 15000, what: 'the message in the room' });
    await service.admin('DELETE', '/group-members', { room_id: groupKey, user_id: a });
    await page.locator('.lm-list__items').waitFor({ timeout: 45000 });
    assert.equal(await page.locator('.lm-chatroom').count(), 0);
    // Shown once as the toast (a screen reader hears it once more from the live region).
    assert.equal(await page.locator('.lm-toast--tap').getByText(NOTICE, { exact: true }).count(), 1);
    assert.equal(await page.getByRole('status').getByText(NOTICE, { exact: true }).count(), 1);
  } finally {
    await context.close();
  }
});
