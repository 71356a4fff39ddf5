// The settings popover in the real shell: switches, the preview mode, keywords committed when the
// field is left, auto-start and a snooze chosen in the tray's menu, all shown at once and all kept
// when the program starts again with the same profile.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { newProfile, sleep, waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen, startTrayHost } from './journey_support.mjs';

const ME = '설정바꾸는회원';
const TAB = '\uE004';

let desk;
let tray;
let service;
let profile;
let session;
let screen;

before(async () => {
  tray = await startTrayHost();
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  profile = newProfile();
  session = await desk.signIn(ME, profile);
  screen = new Screen(session);
  await screen.waitShown('.lm-list', 'the chat list', 20000);
});

after(async () => {
  await desk?.stop();
  await tray?.stop();
});

const autostartEntry = () => join(profile.config, 'autostart', 'lumora-chat.desktop');

/** What the panel shows: every check box by its name, the chosen preview mode, the keyword field, the snooze line. */
const panel = () =>
  session.execute(`
    const panel = document.querySelector('.lm-settings');
    if (!panel) return null;
    return {
      boxes: Object.fromEntries([...panel.querySelectorAll('input[type=checkbox]')].map((b) => [b.getAttribute('aria-label'), b.checked])),
      busy: [...panel.querySelectorAll('input[type=checkbox]')].some((b) => b.disabled),
      preview: panel.querySelector('input[name="lm-preview-mode"]:checked')?.value ?? null,
      keywords: panel.querySelector('.lm-settings__keywords').value,
      snooze: panel.querySelector('.lm-settings__snooze span')?.textContent ?? null,
      version: panel.querySelector('.lm-settings__version')?.textContent ?? null,
    };`);

const stored = () => session.execute("return JSON.parse(localStorage.getItem('lm_notify_settings') ?? 'null')");

async function openSettings() {
  await screen.clickButton('설정');
  await screen.waitShown('.lm-settings', 'the settings popover');
}

async function clickControl(label) {
  await screen.click(await screen.element(`.lm-settings input[aria-label="${label}"]`));
}

const untilText = (end) => {
  const at = new Date(end);
  const pad = (n) => String(n).padStart(2, '0');
  return `알림 일시정지 중 · ${pad(at.getHours())}:${pad(at.getMinutes())}까지`;
};

test('settings change at once, a tray snooze shows in the open panel, and everything is kept across a restart', async () => {
  // The first run switched auto-start on by itself; the panel reads that state when it opens.
  await waitFor(() => existsSync(autostartEntry()), { what: 'the auto-start entry of the first run' });
  await waitFor(() => tray.registered(), { what: 'the tray icon' });
  await openSettings();
  const fresh = await waitFor(async () => {
    const shown = await panel();
    return shown?.boxes['데스크톱 로그인 시 자동 실행'] ? shown : null;
  }, { what: 'the auto-start box ticked' });
  assert.deepEqual(fresh.boxes, {
    '전체 대화방 알림': true,
    '1:1 대화 알림': true,
    '알림 소리': true,
    'PC 사용 중에도 휴대폰 알림 받기': false,
    '방해 금지 시간 사용': false,
    '데스크톱 로그인 시 자동 실행': true,
    '시작할 때 새 버전 자동 설치': true,
  });
  assert.equal(fresh.preview, 'full');
  assert.equal(fresh.keywords, '');
  assert.equal(fresh.snooze, null);
  assert.match(fresh.version, /^버전 \d+\.\d+\.\d+/);

  for (const label of ['전체 대화방 알림', '알림 소리', 'PC 사용 중에도 휴대폰 알림 받기', '이름만', '시작할 때 새 버전 자동 설치']) {
    await clickControl(label);
  }
  await clickControl('데스크톱 로그인 시 자동 실행');
  await waitFor(async () => !(await panel()).busy, { what: 'the auto-start change to end' });
  assert.equal(existsSync(autostartEntry()), false, 'unticking removed the auto-start entry');
  const expectedBoxes = {
    '전체 대화방 알림': false,
    '1:1 대화 알림': true,
    '알림 소리': false,
    'PC 사용 중에도 휴대폰 알림 받기': true,
    '방해 금지 시간 사용': false,
    '데스크톱 로그인 시 자동 실행': false,
    '시작할 때 새 버전 자동 설치': false,
  };
  assert.deepEqual((await panel()).boxes, expectedBoxes);
  assert.equal((await panel()).preview, 'nameOnly');
  const written = await stored();
  assert.deepEqual(
    [written.globalToastEnabled, written.dmToastEnabled, written.soundEnabled, written.keepMobileNotify, written.previewMode],
    [false, true, false, true, 'nameOnly'],
  );

  // Keywords: typing changes only the field; leaving it saves the cleaned-up list and shows it back.
  const field = await screen.element('.lm-settings__keywords');
  await screen.click(field);
  await screen.type(field, '발주, 서현점 ,, 발주');
  assert.deepEqual((await stored()).keywords, []);
  await screen.type(field, TAB);
  await waitFor(async () => (await panel()).keywords === '발주, 서현점', { what: 'the field to show the saved keywords' });
  assert.deepEqual((await stored()).keywords, ['발주', '서현점']);

  // A snooze chosen in the tray's menu shows in the open panel at once; the panel's button ends it.
  await tray.click('snooze:untilOn');
  await waitFor(async () => (await panel()).snooze === '알림 일시정지 중 · 다시 켤 때까지', { what: 'the snooze line' });
  await screen.click(await screen.element('.lm-settings__resume'));
  await waitFor(async () => (await panel()).snooze === null, { what: 'the snooze line to go' });
  assert.equal((await stored()).snoozeUntil, null);

  const before1h = Date.now();
  await tray.click('snooze:1h');
  const hourLine = await waitFor(async () => (await panel()).snooze, { what: 'the one-hour snooze line' });
  // The end is an hour after the click: the minute may have turned between the two clocks.
  assert.ok([untilText(before1h + 3_600_000), untilText(Date.now() + 3_600_000)].includes(hourLine), hourLine);

  await tray.click('snooze:untilOn');
  await waitFor(async () => (await panel()).snooze === '알림 일시정지 중 · 다시 켤 때까지', { what: 'the open-ended snooze again' });
  assert.equal((await stored()).snoozeUntil, 'inf');
  await screen.click(await screen.element('.lm-settings__close'));
  await waitFor(async () => !(await screen.shown('.lm-settings')), { what: 'the popover to close' });

  // The program starts again on the same profile: signed in from the keychain, every choice kept.
  session = await desk.restart();
  screen = new Screen(session);
  await screen.waitShown('.lm-home', 'the signed-in frame after the restart', 20000);
  await openSettings();
  // The panel reads the auto-start state asynchronously; off is also its state before that read.
  await sleep(500);
  const kept = await panel();
  assert.deepEqual(kept.boxes, expectedBoxes, 'the first-run auto-start does not come back either');
  assert.equal(kept.preview, 'nameOnly');
  assert.equal(kept.keywords, '발주, 서현점');
  assert.equal(kept.snooze, '알림 일시정지 중 · 다시 켤 때까지');
  assert.equal(existsSync(autostartEntry()), false);

  await screen.click(await screen.element('.lm-settings__resume'));
  await waitFor(async () => (await panel()).snooze === null, { what: 'the snooze line to go after the restart' });
});
