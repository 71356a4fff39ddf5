// Signed updates in the real shell: the older program finds this build in the local service's feed,
// shows the download, replaces its own executable and restarts into the new release; with
// automatic installation switched off it only announces the release until the member asks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, sleep, waitFor } from './harness.mjs';
import { startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import {
  DOWNLOADING, FEED_PATH, SlowLink, expectRestartedIntoNewRelease, makeFeed, olderProfile, removeScratch,
  serviceFor, sessionFor, signIn, version, versions,
} from './updates_support.mjs';

let keyring;
let link;
let feed;
let older;
let newer;

before(async () => {
  ({ older, newer } = versions());
  keyring = await startKeyring();
  link = await SlowLink.start();
  feed = makeFeed(link.origin);
});

after(async () => {
  await keyring?.stop();
  link?.stop();
  removeScratch();
});

const bannerText = (screen) => screen.textOf('.lm-update__text');

test('at launch the older program installs the new release on its own and restarts into it', async (t) => {
  const service = await serviceFor(t, { demo: false, updatesDir: feed });
  const profile = olderProfile(t);
  const before = link.packageRequests();
  const session = await sessionFor(t, Session.start(profile));
  const screen = new Screen(session);
  assert.equal(await version(session), older);
  await waitFor(async () => DOWNLOADING.test((await bannerText(screen)) ?? ''),
    { timeout: 20000, what: 'the download progress in the banner' });
  const attempt = JSON.parse(await session.execute("return localStorage.getItem('lm_update_auto_attempt')"));
  assert.equal(attempt.version, newer);

  await expectRestartedIntoNewRelease(profile, session, service, newer);
  assert.equal(link.packageRequests(), before + 1);
});

test('with automatic installation off the launch only announces the release; "지금 업데이트" installs it', async (t) => {
  const service = await serviceFor(t, { updatesDir: feed });
  const profile = olderProfile(t);
  const before = link.packageRequests();
  // The first start finds nothing yet; the member switches automatic installation off.
  await service.admin('POST', '/faults', { path: FEED_PATH, status: 204, count: 1 });
  const first = await signIn(t, profile, service, 'autooff');
  const firstScreen = new Screen(first);
  await firstScreen.clickButton('설정');
  const autoBox = 'input[aria-label="시작할 때 새 버전 자동 설치"]';
  assert.equal(await first.execute('return document.querySelector(arguments[0]).checked', [autoBox]), true);
  await firstScreen.click(await firstScreen.element(autoBox));
  await waitFor(() => first.execute("return JSON.parse(localStorage.getItem('lm_update_settings'))?.autoInstallOnLaunch === false"),
    { what: 'the setting to be stored' });
  await sleep(1500); // local storage reaches the disk about a second after a change
  await first.close();

  const session = await sessionFor(t, Session.start(profile));
  const screen = new Screen(session);
  const announced = `새 버전 ${newer} 이 나왔어요`;
  await waitFor(async () => (await bannerText(screen)) === announced, { timeout: 15000, what: 'the banner' });
  await sleep(2000);
  assert.equal(link.packageRequests(), before, 'nothing downloaded on its own');
  assert.equal(await bannerText(screen), announced);
  assert.equal(await version(session), older);

  await screen.clickButton('지금 업데이트');
  await waitFor(async () => DOWNLOADING.test((await bannerText(screen)) ?? ''),
    { timeout: 20000, what: 'the download progress in the banner' });
  await expectRestartedIntoNewRelease(profile, session, service, newer);
  assert.equal(link.packageRequests(), before + 1);
});
