// Quiet hours in the real shell: ticked in the settings panel with a range around the present
// minute, the panel and the tray's tooltip say that they hold; unticked, both stop saying so, and
// the range stays stored.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';
import { Screen, startTrayHost } from './journey_support.mjs';

let desk;
let tray;
let service;
let session;
let screen;

before(async () => {
  tray = await startTrayHost();
  desk = await ChatDesk.start({ demo: false });
  ({ service } = desk);
  session = await desk.signIn('조용한회원');
  screen = new Screen(session);
  await screen.waitShown('.lm-list', 'the chat list', 20000);
  await waitFor(() => tray.registered(), { what: 'the tray icon' });
});

after(async () => {
  await desk?.stop();
  await tray?.stop();
});

const clock = (minutes) => {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
};

const line = () => screen.textOf('.lm-quiet__line');
const stored = () => session.execute("return JSON.parse(localStorage.getItem('lm_notify_settings') ?? 'null')?.quietHours ?? null");

/** A time field takes its value as the member's picker would leave it, then reports the change. */
const setTime = (label, value) =>
  session.execute(
    `const field = document.querySelector('.lm-settings input[aria-label="' + arguments[0] + '"]');
     field.value = arguments[1];
     field.dispatchEvent(new Event('change', { bubbles: true }));`,
    [label, value],
  );

test('quiet hours around now show in the settings panel and the tray tooltip, and stop when switched off', async () => {
  await screen.clickButton('설정');
  await screen.waitShown('.lm-settings', 'the settings popover');
  assert.equal(await line(), null);

  const now = new Date();
  const minute = now.getHours() * 60 + now.getMinutes();
  // From a minute ago to an hour ahead, in the program's own local time (the same machine's zone).
  const [start, end] = [clock(minute - 1), clock(minute + 60)];
  await screen.click(await screen.element('.lm-settings input[aria-label="방해 금지 시간 사용"]'));
  await setTime('방해 금지 시작 시각', start);
  await setTime('방해 금지 끝 시각', end);

  await waitFor(async () => (await line()) === `방해 금지 시간 · ${end}까지`, { what: 'the quiet-hours line' });
  await waitFor(async () => (await tray.tooltip()) === '루모라 채팅 · 방해 금지 시간', { what: 'the tray tooltip with quiet hours' });

  await screen.click(await screen.element('.lm-settings input[aria-label="방해 금지 시간 사용"]'));
  await waitFor(async () => (await line()) === null, { what: 'the quiet-hours line to go' });
  await waitFor(async () => (await tray.tooltip()) === '루모라 채팅', { what: 'the plain tray tooltip' });
  const toMinutes = (text) => Number(text.slice(0, 2)) * 60 + Number(text.slice(3));
  assert.deepEqual(await stored(), { enabled: false, start: toMinutes(start), end: toMinutes(end) });
});
