// Updates that must not take hold, in the real shell: a package changed after signing is refused
// and the older program runs on with the error in the settings panel; and an automatic install is
// not tried again by a launch within 10 minutes, whether it failed or restarted into a program that
// still finds the same release offered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, programPids, sleep, waitFor } from './harness.mjs';
import { SERVICE_ORIGIN, startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import {
  ERROR_TEXT, SlowLink, endCopy, makeFeed, mislabelledBuild, olderProfile, removeScratch, restartedCopy, served, serviceFor,
  sessionFor, sha256, signIn, version, versions,
} from './updates_support.mjs';

let keyring;
let link;
let older;
let newer;

before(async () => {
  ({ older, newer } = versions());
  keyring = await startKeyring();
  link = await SlowLink.start();
});

after(async () => {
  await keyring?.stop();
  link?.stop();
  removeScratch();
});

const bannerText = (screen) => screen.textOf('.lm-update__text');

test('a tampered package leaves the older program running with the error; a launch within 10 minutes does not retry', async (t) => {
  const feed = makeFeed(link.origin);
  const name = readdirSync(join(feed, 'pc')).find((f) => f.startsWith('lumora-chat-') && !f.endsWith('.minisig'));
  const bytes = readFileSync(join(feed, 'pc', name));
  bytes[bytes.length >> 1] ^= 0x01;
  writeFileSync(join(feed, 'pc', name), bytes);

  const service = await serviceFor(t, { updatesDir: feed });
  const profile = olderProfile(t);
  const olderSum = sha256(profile.binary);
  const before = link.packageRequests();
  const first = await signIn(t, profile, service, 'tampered');
  const firstScreen = new Screen(first);
  await firstScreen.clickButton('설정');
  await waitFor(async () => (await firstScreen.textOf('.lm-settings__update-status')) === ERROR_TEXT,
    { timeout: 30000, what: 'the error in the settings panel' });
  assert.equal(link.packageRequests(), before + 1, 'it was downloaded once');
  assert.equal(await first.execute("return document.querySelector('.lm-settings__update-btn').disabled"), false);
  assert.equal(await firstScreen.shown('.lm-update'), false, 'the banner keeps failures to itself');
  assert.deepEqual(await programPids(profile), [first.pid]);
  assert.equal(await version(first), older);
  assert.equal(sha256(profile.binary), olderSum);
  assert.deepEqual(readdirSync(profile.bin), ['lumora-chat']);
  await sleep(1500); // local storage reaches the disk about a second after a change
  await first.close();

  const second = await sessionFor(t, Session.start(profile));
  const screen = new Screen(second);
  const announced = `새 버전 ${newer} 이 나왔어요`;
  await waitFor(async () => (await bannerText(screen)) === announced, { timeout: 15000, what: 'the banner' });
  await sleep(2500);
  assert.equal(link.packageRequests(), before + 1, 'no second automatic attempt');
  assert.equal(await bannerText(screen), announced);
  assert.equal(sha256(profile.binary), olderSum);
  await second.close();
});

test('an installed release that changed nothing is not installed again by the restarted program', async (t) => {
  // Straight from the service: the restart follows the check as closely as the network allows.
  const feed = makeFeed(SERVICE_ORIGIN, mislabelledBuild());
  const service = await serviceFor(t, { demo: false, updatesDir: feed });
  const packages = () => served(service, 'GET /downloads/pc/lumora-chat-');
  const profile = olderProfile(t);
  const inode = statSync(profile.binary).ino;
  const session = await sessionFor(t, Session.start(profile));

  const pid = await restartedCopy(profile, session);
  assert.notEqual(statSync(profile.binary).ino, inode, 'the file was replaced');
  // The restarted copy finds the same release offered and leaves it.
  await waitFor(() => served(service, 'GET /downloads/pc/latest.json 200') >= 2, { what: 'the launch check of the new copy' });
  await sleep(3000);
  assert.deepEqual(await programPids(profile), [pid], 'no second restart');
  assert.equal(packages(), 1);
  await endCopy(profile, pid);

  const again = await sessionFor(t, Session.start(profile));
  const screen = new Screen(again);
  await waitFor(async () => (await bannerText(screen)) === `새 버전 ${newer} 이 나왔어요`, { timeout: 15000, what: 'the banner' });
  assert.equal(await version(again), older);
  const attempt = JSON.parse(await again.execute("return localStorage.getItem('lm_update_auto_attempt')"));
  assert.equal(attempt.version, newer);
  assert.equal(packages(), 1);
  await again.close();
});
