// Starting with the desktop session, in the real shell: the first run writes the XDG autostart
// entry and remembers that it did; the member's choice in settings holds across restarts; a first
// run whose entry cannot be written remembers nothing and tries again at the next start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, sleep, waitFor } from './harness.mjs';
import { startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import { profileFor, removeScratch, serviceFor, sessionFor, signIn, signedIn } from './updates_support.mjs';

const AUTOSTART_BOX = 'input[aria-label="데스크톱 로그인 시 자동 실행"]';
const entryOf = (profile) => join(profile.config, 'autostart', 'lumora-chat.desktop');
const marker = (session) => session.execute("return localStorage.getItem('lm_autostart_bootstrapped')");
const boxState = (session) =>
  session.execute('const b = document.querySelector(arguments[0]); return b && { checked: b.checked, disabled: b.disabled }', [AUTOSTART_BOX]);

let keyring;
before(async () => {
  keyring = await startKeyring();
});
after(async () => {
  await keyring?.stop();
  removeScratch();
});

test('the first run turns auto-start on; turned off in settings it stays off after a restart', async (t) => {
  const service = await serviceFor(t);
  const profile = profileFor(t);
  const first = await signIn(t, profile, service, 'autostart');
  await waitFor(() => existsSync(entryOf(profile)), { what: 'the autostart entry' });
  const entry = readFileSync(entryOf(profile), 'utf8');
  assert.match(entry, /^Name=Lumora Chat$/m);
  assert.match(entry, new RegExp(`^Exec="${profile.binary}"$`, 'm'));
  await waitFor(async () => (await marker(first)) === '1', { what: 'the first-run marker' });

  const screen = new Screen(first);
  await screen.clickButton('설정');
  await waitFor(async () => (await boxState(first))?.checked === true, { what: 'the box to show auto-start on' });
  await screen.click(await screen.element(AUTOSTART_BOX));
  await waitFor(() => !existsSync(entryOf(profile)), { what: 'the entry to go' });
  await waitFor(async () => {
    const box = await boxState(first);
    return box.checked === false && box.disabled === false;
  }, { what: 'the box to show auto-start off' });
  await sleep(1500); // local storage reaches the disk about a second after a change
  await first.close();

  // The restart signs in from the keychain, seconds after the page's first-run step.
  const second = await sessionFor(t, Session.start(profile));
  await signedIn(second);
  await new Screen(second).clickButton('설정');
  await sleep(1000);
  assert.equal(existsSync(entryOf(profile)), false);
  assert.deepEqual(await boxState(second), { checked: false, disabled: false });
  assert.deepEqual(await second.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
  assert.equal(await marker(second), '1');
  await second.close();
});

test('a failing auto-start command stores no marker, and the next start tries again', async (t) => {
  const profile = profileFor(t);
  // A file where the autostart directory belongs: the entry cannot be written, even by root.
  const blocker = join(profile.config, 'autostart');
  writeFileSync(blocker, '');
  const settle = 4000;
  const first = await sessionFor(t, Session.start(profile));
  const refused = await first.invoke('plugin:autostart|enable');
  assert.equal(refused.ok, false);
  await sleep(settle);
  assert.equal(await marker(first), null);
  assert.equal(existsSync(entryOf(profile)), false);
  await first.close();

  rmSync(blocker);
  const second = await sessionFor(t, Session.start(profile));
  // The same wait that saw no marker above sees it after a start that works.
  await waitFor(async () => (await marker(second)) === '1', { timeout: settle, what: 'the first-run marker' });
  assert.ok(existsSync(entryOf(profile)));
  await second.close();
});
