// Accessibility audit of every screen in the real shell, light and dark: axe-core finds no
// "serious" or "critical" violation on the login screen, the chat list, settings, the new-DM sheet,
// search, and a room with its message menu, report dialog, image lightbox and video player open
// in turn. With LUMORA_SCREENSHOTS set, the journey also saves what each screen looks like.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { newProfile, Session, waitFor } from './harness.mjs';
import { ChatService, deliverTicket, startKeyring } from './chat_support.mjs';
import { ENTER, Screen } from './journey_support.mjs';
import { blockingViolations, describeViolations, screenshot, setTheme } from './a11y_support.mjs';

const GROUP = '주말 등산 모임';

let service;
let keyring;
let session;
let screen;

before(async () => {
  keyring = await startKeyring();
  service = await ChatService.start();
  session = await Session.start(newProfile());
  screen = new Screen(session);
});

after(async () => {
  await session?.close();
  await service?.stop();
  await keyring?.stop();
});

const PAGE_BG = { light: 'rgb(237, 236, 240)', dark: 'rgb(15, 15, 20)' };

// LUMORA_AUDIT_SOFT=1 only reports what it finds (to measure a build), without failing.
const soft = process.env.LUMORA_AUDIT_SOFT === '1';

/** Audits the page as it stands in both themes; `shot` names the screenshot, if one is wanted. */
async function auditBothThemes(what, shot) {
  const found = [];
  for (const theme of ['light', 'dark']) {
    await setTheme(session, theme);
    // The theme's colours resolve in this web view (each is stated once, for light and dark).
    const pageBg = await session.execute('return getComputedStyle(document.body).backgroundColor');
    assert.equal(pageBg, PAGE_BG[theme], `the page background in the ${theme} theme`);
    if (shot) await screenshot(session, `${shot}-${theme}`);
    const violations = await blockingViolations(session);
    const nodes = violations.reduce((n, v) => n + v.nodes.length, 0);
    if (soft) console.log(`audit ${what} ${theme}: ${violations.length} rules, ${nodes} nodes ${violations.map((v) => v.id).join(' ')}`);
    if (violations.length) found.push(`[${what}, ${theme}]\n${describeViolations(violations)}`);
  }
  await setTheme(session, 'light');
  if (!soft) assert.equal(found.join('\n'), '', `accessibility violations:\n${found.join('\n')}`);
}

const press = (key) =>
  session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
const ESCAPE = '\uE00C';

async function closeWithEscape(css) {
  await press(ESCAPE);
  await waitFor(async () => !(await screen.shown(css)), { what: `${css} to close` });
}

test('the login screen', async () => {
  await screen.waitShown('.lm-login');
  await auditBothThemes('login', 'login');
});

test('the chat list, settings and the new-DM sheet', async () => {
  const { ticket } = await service.ticket('하늘바라기');
  deliverTicket(session.profile, ticket);
  await screen.waitShown('.lm-list-row', 'the chat list', 20000);
  await auditBothThemes('chat list', 'list');

  await screen.clickButton('설정');
  await screen.waitShown('.lm-settings', 'the settings panel');
  await auditBothThemes('settings', 'settings');
  await closeWithEscape('.lm-settings');

  await screen.clickButton('새 대화');
  await screen.waitShown('.lm-sheet');
  await screen.type(await screen.element('.lm-sheet__field'), '달빛');
  await screen.waitShown('.lm-sheet__member', 'a member in the sheet');
  await auditBothThemes('new-DM sheet');
  await screen.click(await screen.element('.lm-sheet__close'));
  await waitFor(async () => !(await screen.shown('.lm-sheet')), { what: 'the sheet to close' });
});

test('search with results', async () => {
  await screen.clickButton('채팅 검색');
  const field = await screen.element('.lm-chat-search__field');
  await screen.type(field, `등산${ENTER}`);
  try {
    await screen.waitShown('.lm-chat-search__hit, .lm-chat-search__room', 'search results');
    await auditBothThemes('search', 'search');
  } finally {
    await press(ESCAPE);
    await screen.waitShown('.lm-list');
  }
});

test('a room, with its message menu, report dialog, video player and image lightbox', async () => {
  await screen.openRoom(GROUP);
  await screen.waitShown('.message-row .bubble', 'the messages');
  await auditBothThemes('room', 'room');

  // The menu of the newest message from someone else, opened as a right click would.
  await session.execute(`const rows = [...document.querySelectorAll('.message-row--other .bubble')];
    const bubble = rows[rows.length - 1];
    const r = bubble.getBoundingClientRect();
    bubble.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }));`);
  await screen.waitShown('.msg-menu');
  await auditBothThemes('message menu');
  await screen.clickButton('신고');
  await screen.waitShown('.lm-dialog');
  await auditBothThemes('report dialog');
  await closeWithEscape('.lm-dialog');

  const videos = 'button.message-media__video, button.message-media__video-link';
  await screen.waitShown(videos, 'the video in the room');
  await session.execute('const all = document.querySelectorAll(arguments[0]); all[all.length - 1].click();', [videos]);
  await screen.waitShown('.lm-video-player video', 'the video player', 20000);
  await auditBothThemes('video player');
  await closeWithEscape('.lm-video-player');

  await screen.click(await screen.element('.lm-chat-back'));
  await screen.openRoom('전체 채팅');
  await screen.waitShown('button.message-media__image-button', 'a picture in the open chat', 20000);
  await session.execute(`const all = document.querySelectorAll('button.message-media__image-button'); all[all.length - 1].click();`);
  await screen.waitShown('.lm-lightbox');
  await auditBothThemes('image lightbox');
  await closeWithEscape('.lm-lightbox');
});
