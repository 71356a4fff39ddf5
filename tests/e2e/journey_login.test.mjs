// Journey: a fresh start shows the login screen; the member signs in through the web login page in
// the default browser, whose deep link comes back through xdg-open into the running program; after a
// restart the member is still signed in, with the token in the real keychain only.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { installDesktopEntry, newProfile, programPids, Session, sleep, waitFor } from './harness.mjs';
import { api, ChatService, deliverTicket, signedInSession, startKeyring } from './chat_support.mjs';
import { keychainToken, Screen } from './journey_support.mjs';

const NICKNAME = '처음로그인';

// A stand-in default browser for web links: it loads the page it is given, creates the member with
// the page's form as a browser posts it, and follows the page on to its "lumora:" link, which it
// hands to the desktop with xdg-open. Each step is written to a log the test reads.
function installStandInBrowser(profile, nickname) {
  const log = join(profile.cache, 'browser.log');
  const script = join(profile.data, 'stand-in-browser.mjs');
  writeFileSync(
    script,
    `import { appendFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
const note = (line) => appendFileSync(${JSON.stringify(log)}, line + '\\n');
const url = new URL(process.argv[2]);
note('open ' + url.href);
const chooser = await (await fetch(url)).text();
if (!/<form method="post">\\s*<input name="nickname"/.test(chooser)) { note('no member form'); process.exit(1); }
const posted = await fetch(url, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded', origin: url.origin, 'sec-fetch-site': 'same-origin' },
  body: new URLSearchParams({ nickname: ${JSON.stringify(nickname)} }).toString(),
});
const page = await posted.text();
const link = page.match(/location\\.href=("lumora:[^"]*")/);
if (!posted.ok || !link) { note('no deep link (' + posted.status + ')'); process.exit(1); }
const target = JSON.parse(link[1]);
note('follow ' + target);
const opened = spawnSync('xdg-open', [target], { encoding: 'utf8', timeout: 20000 });
note('xdg-open ' + opened.status + ' ' + (opened.stderr || '').trim());
`,
  );
  chmodSync(script, 0o755);
  mkdirSync(join(profile.data, 'applications'), { recursive: true });
  writeFileSync(
    join(profile.data, 'applications', 'stand-in-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in Browser\nExec=${process.execPath} ${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  writeFileSync(
    join(profile.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\n',
  );
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

test('sign in through the browser and the deep link, then stay signed in across a restart', async () => {
  const profile = newProfile();
  const browserLog = installStandInBrowser(profile, NICKNAME);
  // The program becomes the desktop's handler of "lumora:" links (after the browser entry, which
  // rewrites the defaults list).
  installDesktopEntry(profile);

  const keyring = await startKeyring();
  const service = await ChatService.start({ demo: false });
  let session;
  try {
    assert.equal(await keychainToken(), null, 'the keychain starts empty');
    session = await Session.start(profile);
    let screen = new Screen(session);
    await screen.waitShown('.lm-login', 'the login screen');
    assert.equal(await screen.shown('.lm-home'), false);

    await screen.clickButton('브라우저로 로그인');
    await waitFor(() => screen.shown('.lm-home'), { timeout: 30000, what: `the signed-in frame (browser: ${browserLog().join(' | ')})` });
    await screen.waitShown('.lm-list__items', 'the chat list');
    const log = browserLog();
    assert.match(log[0], /^open http:\/\/127\.0\.0\.1:\d+\/chat\/desktop-login$/);
    assert.match(log[1], /^follow lumora:\/\/login\?ticket=\w{16,128}$/);
    assert.match(log[2], /^xdg-open 0/);
    assert.deepEqual(await programPids(profile), [session.pid], 'the link reached the running copy');

    // The session token sits in the keychain and nowhere in local storage.
    const token = await waitFor(keychainToken, { what: 'the token in the keychain' });
    const me = await api('GET', '/auth/desktop/session', { token });
    assert.equal(me.profile?.nickname ?? me.nickname, NICKNAME, JSON.stringify(me));
    const stored = await session.execute(
      'return Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])');
    assert.ok(!stored.some(([k, v]) => k === 'desktop_jwt' || v.includes(token)), JSON.stringify(stored));
    await session.close();
    session = undefined;

    session = await Session.start(profile);
    screen = new Screen(session);
    await waitFor(() => screen.shown('.lm-home'), { timeout: 20000, what: 'the signed-in frame after the restart' });
    await screen.waitShown('.lm-list__items', 'the chat list after the restart');
    assert.equal(await screen.shown('.lm-login'), false);
    assert.equal(browserLog().length, 3, 'no second trip through the browser');
    const storedAgain = await session.execute('return Object.keys(localStorage)');
    assert.ok(!storedAgain.includes('desktop_jwt'), JSON.stringify(storedAgain));
  } finally {
    await session?.close();
    await service.stop();
    await keyring.stop();
  }
});

// Any web page can open a login link with a ticket of its own account. While a member is signed in,
// a link for the same account only brings the window forward; one for another account asks first
// with the native confirm, and only OK switches.
test('a login link while signed in: the same account comes forward, another one asks first', async () => {
  const SWITCH_TEXT = '다른 계정으로 로그인할까요? 지금 계정에서는 로그아웃돼요.';
  const profile = newProfile();
  const keyring = await startKeyring();
  const service = await ChatService.start({ demo: false });
  let session;
  const signedInAs = async () => {
    const token = await keychainToken();
    return token ? (await api('GET', '/auth/desktop/session', { token })).profile?.nickname : null;
  };
  const alertText = () =>
    session.driver.request('GET', `/session/${session.id}/alert/text`).then((r) => r.value);
  const answerAlert = (action) => session.driver.request('POST', `/session/${session.id}/alert/${action}`, {});
  const pageShows = () => session.execute("return !!document.querySelector('.lm-home') && document.visibilityState");
  try {
    ({ session } = await signedInSession(profile, service, '첫계정'));
    await waitFor(async () => (await signedInAs()) === '첫계정', { what: 'the first account in the keychain' });
    const firstToken = await keychainToken();

    // The same account, with the window hidden: it comes forward, nothing is asked or changed.
    assert.deepEqual(await session.invoke('plugin:window|hide', { label: 'main' }), { ok: true, value: null });
    await waitFor(async () => (await pageShows()) === 'hidden', { what: 'the hidden window' });
    deliverTicket(profile, (await service.ticket('첫계정')).ticket);
    await waitFor(async () => (await pageShows()) === 'visible', { what: 'the window brought forward' });
    await sleep(1500);
    await assert.rejects(alertText(), 'no question for the same account');
    assert.equal(await keychainToken(), firstToken);

    // Another account: the question; Cancel keeps the member where they were.
    deliverTicket(profile, (await service.ticket('둘째계정')).ticket);
    assert.equal(await waitFor(alertText, { what: 'the account-switch question' }), SWITCH_TEXT);
    await answerAlert('dismiss');
    await sleep(1000);
    assert.equal(await keychainToken(), firstToken);
    assert.equal(await pageShows(), 'visible');

    // Asked again for a new link; OK switches to the other account.
    deliverTicket(profile, (await service.ticket('둘째계정')).ticket);
    assert.equal(await waitFor(alertText, { what: 'the account-switch question again' }), SWITCH_TEXT);
    await answerAlert('accept');
    await waitFor(async () => (await signedInAs()) === '둘째계정', { timeout: 20000, what: 'the switch to the other account' });
    await waitFor(async () => (await pageShows()) === 'visible', { what: 'the signed-in frame of the other account' });
  } finally {
    await session?.close();
    await service.stop();
    await keyring.stop();
  }
});
