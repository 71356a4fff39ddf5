// Browser mode in Chromium: the settings popover changes the records at once, keywords are saved
// when the field is left, auto-start (a shell feature) springs back, and every choice, a snooze
// included, is still there when the page loads again.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { ChatService } from './chat_support.mjs';
import { browserMember, launchBrowser, serveBundle } from './browser_support.mjs';

const ME = '브라우저설정회원';

let service;
let bundle;
let browser;
let page;

before(async () => {
  service = await ChatService.start({ demo: false });
  bundle = await serveBundle();
  browser = await launchBrowser();
  ({ page } = await browserMember(browser, bundle.origin, service, ME));
});

after(async () => {
  await browser?.close();
  await bundle?.close();
  await service?.stop();
});

const settings = () => page.getByRole('dialog', { name: '설정' });
const box = (name) => settings().getByRole('checkbox', { name, exact: true });
const radio = (name) => settings().getByRole('radio', { name, exact: true });
const keywordField = () => settings().getByRole('textbox', { name: '키워드 알림' });
const snoozeLine = () => settings().locator('.lm-settings__snooze');
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('lm_notify_settings') ?? 'null'));

const BOXES = ['전체 대화방 알림', '1:1 대화 알림', '알림 소리', 'PC 사용 중에도 휴대폰 알림 받기', '데스크톱 로그인 시 자동 실행', '시작할 때 새 버전 자동 설치'];
const boxStates = async () => {
  const states = {};
  for (const name of BOXES) states[name] = await box(name).isChecked();
  return states;
};

async function openSettings() {
  await page.getByRole('button', { name: '설정', exact: true }).click();
  await settings().waitFor();
}

test('settings change at once, keywords are saved on leaving the field, and everything is kept after a reload', async () => {
  await openSettings();
  assert.deepEqual(await boxStates(), {
    '전체 대화방 알림': true,
    '1:1 대화 알림': true,
    '알림 소리': true,
    'PC 사용 중에도 휴대폰 알림 받기': false,
    '데스크톱 로그인 시 자동 실행': false,
    '시작할 때 새 버전 자동 설치': true,
  });
  assert.equal(await radio('이름과 내용').isChecked(), true);
  assert.equal(await snoozeLine().count(), 0);
  assert.equal(await keywordField().getAttribute('placeholder'), '예: 서현점, 발주');
  assert.match(await settings().locator('.lm-settings__version').textContent(), /^버전 \d+\.\d+\.\d+/);

  // Without the shell there is no auto-start: ticking the box springs back once the attempt ends.
  await box('데스크톱 로그인 시 자동 실행').click();
  await page.waitForFunction(() => {
    const input = document.querySelector('.lm-settings input[aria-label="데스크톱 로그인 시 자동 실행"]');
    return input && !input.checked && !input.disabled;
  });

  await box('1:1 대화 알림').uncheck();
  await box('알림 소리').uncheck();
  await box('PC 사용 중에도 휴대폰 알림 받기').check();
  await radio('표시 안 함').check();
  await box('시작할 때 새 버전 자동 설치').uncheck();
  const written = await stored();
  assert.deepEqual(
    [written.globalToastEnabled, written.dmToastEnabled, written.soundEnabled, written.keepMobileNotify, written.previewMode],
    [true, false, false, true, 'none'],
  );
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('lm_update_settings'))), { autoInstallOnLaunch: false });

  // Typing changes only the field; leaving it saves the cleaned-up list and shows it back.
  await keywordField().click();
  await page.keyboard.type('발주, 서현점 ,, 발주');
  assert.deepEqual((await stored()).keywords, []);
  await page.keyboard.press('Tab');
  assert.equal(await keywordField().inputValue(), '발주, 서현점');
  assert.deepEqual((await stored()).keywords, ['발주', '서현점']);

  // Escape closes the popover; the "설정" button opens it again with the same values.
  await page.keyboard.press('Escape');
  await settings().waitFor({ state: 'detached' });
  await openSettings();
  assert.equal(await keywordField().inputValue(), '발주, 서현점');

  // A snooze kept in storage with no end ("inf") comes back after a reload and can be ended there.
  await page.evaluate(() => {
    const record = JSON.parse(localStorage.getItem('lm_notify_settings'));
    localStorage.setItem('lm_notify_settings', JSON.stringify({ ...record, snoozeUntil: 'inf' }));
  });
  await page.reload();
  await page.locator('.lm-home').waitFor({ timeout: 20000 });
  await openSettings();
  assert.deepEqual(await boxStates(), {
    '전체 대화방 알림': true,
    '1:1 대화 알림': false,
    '알림 소리': false,
    'PC 사용 중에도 휴대폰 알림 받기': true,
    '데스크톱 로그인 시 자동 실행': false,
    '시작할 때 새 버전 자동 설치': false,
  });
  assert.equal(await radio('표시 안 함').isChecked(), true);
  assert.equal(await keywordField().inputValue(), '발주, 서현점');
  assert.equal(await snoozeLine().locator('span').textContent(), '알림 일시정지 중 · 다시 켤 때까지');
  await settings().getByRole('button', { name: '알림 다시 켜기' }).click();
  await snoozeLine().waitFor({ state: 'detached' });
  assert.equal((await stored()).snoozeUntil, null);
});
