// Journeys: what a stranger's login link, another local user and a log-out can do to a member's
// session. A link that starts the program is judged against the stored session; a refused link
// leaves a live session alone; a link handed over through the session bus never shows in a command
// line; a log-out ends the session at the service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { Driver, installDesktopEntry, newProfile, Session, sleep, waitFor } from './harness.mjs';
import { api, ChatService, deliverTicket, SERVICE_ORIGIN, signedInSession, startKeyring } from './chat_support.mjs';
import { keychainToken, Screen, startTrayHost } from './journey_support.mjs';

const SWITCH_TEXT = '다른 계정으로 로그인할까요? 지금 계정에서는 로그아웃돼요.';
const REFUSED_LINK_TEXT = '로그인 링크가 만료되었거나 이미 사용되었어요.';
const PYTHON = '/usr/bin/python3'; // the one with python3-gi

const link = (ticket) => `lumora://login?ticket=${ticket}`;
const alertText = (session) => session.driver.request('GET', `/session/${session.id}/alert/text`).then((r) => r.value);
const answerAlert = (session, action) => session.driver.request('POST', `/session/${session.id}/alert/${action}`, {});
const nicknameOf = async (token) => (token ? (await api('GET', '/auth/desktop/session', { token })).profile?.nickname : null);
const roomsStatus = async (token) =>
  (await fetch(`${SERVICE_ORIGIN}/api/chat/rooms`, {
    headers: { authorization: `Bearer ${token}`, 'x-kestrel-client': 'desktop', 'x-kestrel-client-version': '0.0.0' },
  })).status;

// Starts the program as the desktop does for a link while it is closed: the link is an argument. The
// page may ask a question before it has drawn anything, so nothing is waited for here.
async function startWithLink(profile, url) {
  const driver = await Driver.start(profile);
  const created = await driver.request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: profile.binary, args: ['--automation', url] } } },
  });
  return new Session(driver, created.value.sessionId, profile);
}

test('a login link that starts the program while signed in: the stored account is learnt first, another one asks', async () => {
  const profile = newProfile();
  const keyring = await startKeyring();
  const service = await ChatService.start({ demo: false });
  let session;
  try {
    ({ session } = await signedInSession(profile, service, '저장계정'));
    const stored = await waitFor(async () => ((await nicknameOf(await keychainToken())) === '저장계정' ? keychainToken() : null),
      { what: 'the stored account in the keychain' });
    await session.close();

    // Another account's link at start: the question; Cancel keeps the stored session.
    session = await startWithLink(profile, link((await service.ticket('낯선계정')).ticket));
    assert.equal(await waitFor(() => alertText(session), { timeout: 20000, what: 'the account-switch question' }), SWITCH_TEXT);
    await answerAlert(session, 'dismiss');
    await session.waitForPage();
    await new Screen(session).waitShown('.lm-home', 'the stored account\'s home');
    // Each start refreshes the stored token within the same session: the account is what counts.
    assert.equal(await nicknameOf(await keychainToken()), '저장계정');
    assert.equal(await roomsStatus(stored), 200);
    await session.close();

    // The same account's link at start asks nothing.
    session = await startWithLink(profile, link((await service.ticket('저장계정')).ticket));
    await session.waitForPage();
    await new Screen(session).waitShown('.lm-home', 'the home of the same account');
    await sleep(1500);
    await assert.rejects(alertText(session), 'no question for the same account');
    assert.equal(await nicknameOf(await keychainToken()), '저장계정');
    assert.equal(await roomsStatus(stored), 200);
    await session.close();

    // OK switches, and the session left behind is ended at the service.
    session = await startWithLink(profile, link((await service.ticket('낯선계정')).ticket));
    assert.equal(await waitFor(() => alertText(session), { timeout: 20000, what: 'the question again' }), SWITCH_TEXT);
    await answerAlert(session, 'accept');
    await waitFor(async () => (await nicknameOf(await keychainToken())) === '낯선계정', { timeout: 20000, what: 'the switch' });
    assert.equal(await roomsStatus(stored), 401);
  } finally {
    await session?.close();
    await service.stop();
    await keyring.stop();
  }
});

test('a refused login link while signed in keeps the session and only says so; the next link still asks', async () => {
  const profile = newProfile();
  const keyring = await startKeyring();
  const service = await ChatService.start({ demo: false });
  let session;
  try {
    ({ session } = await signedInSession(profile, service, '지킬계정'));
    const screen = new Screen(session);
    await screen.waitShown('.lm-list__items', 'the chat list');
    const token = await waitFor(keychainToken, { what: 'the token in the keychain' });

    deliverTicket(profile, 'A'.repeat(24));
    await waitFor(async () => (await screen.textOf('.lm-toast--tap')) === REFUSED_LINK_TEXT, { what: 'the home notice' });
    assert.equal(await screen.shown('.lm-home'), true);
    assert.equal(await screen.shown('.lm-login'), false);
    assert.equal(await keychainToken(), token);

    deliverTicket(profile, (await service.ticket('다른계정')).ticket);
    assert.equal(await waitFor(() => alertText(session), { what: 'the account-switch question' }), SWITCH_TEXT);
    await answerAlert(session, 'dismiss');
    await sleep(1000);
    assert.equal(await keychainToken(), token);
    assert.equal(await screen.shown('.lm-home'), true);
  } finally {
    await session?.close();
    await service.stop();
    await keyring.stop();
  }
});

test('log-out ends the session at the service: the old token and its refreshed one are refused', async () => {
  const profile = newProfile();
  const keyring = await startKeyring();
  const tray = await startTrayHost();
  const service = await ChatService.start({ demo: false });
  let session;
  try {
    ({ session } = await signedInSession(profile, service, '떠날계정'));
    const screen = new Screen(session);
    await screen.waitShown('.lm-list__items', 'the chat list');
    // The keychain holds the token signed in with or its refreshed successor: both must die.
    const token = await waitFor(keychainToken, { what: 'the token in the keychain' });
    assert.equal(await roomsStatus(token), 200);
    await waitFor(tray.registered, { what: 'the tray icon in the panel' });

    await tray.click('logout');
    await screen.waitShown('.lm-login', 'the login screen');
    await waitFor(async () => (await keychainToken()) === null, { what: 'the keychain emptied' });
    assert.equal(await roomsStatus(token), 401);
    const refreshed = await fetch(`${SERVICE_ORIGIN}/api/auth/desktop/refresh`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(refreshed.status, 401);
  } finally {
    await session?.close();
    await service.stop();
    await tray.stop();
    await keyring.stop();
  }
});

// Another local user reads every process's command line. It polls /proc as an unprivileged uid
// while a launcher that opens links in-process (as a browser does through GIO) hands a login link
// to the running program: the link must reach the program and show in no command line.
const POLLER = `
import json, os, sys, threading
needle = sys.stdin.readline().strip().encode()
control = sys.stdin.readline().strip().encode()
os.setgroups([]); os.setgid(65534); os.setuid(65534)
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
hits, control_seen, program_seen, scans = set(), False, False, 0
print('ready', flush=True)
while not stop.is_set():
    scans += 1
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/' + pid + '/cmdline', 'rb') as f:
                line = f.read()
        except OSError:
            continue
        if needle in line:
            hits.add(line.replace(b'\\0', b' ').decode(errors='replace'))
        control_seen = control_seen or control in line
        program_seen = program_seen or b'lumora-chat' in line
print(json.dumps({'uid': os.getuid(), 'scans': scans, 'controlSeen': control_seen, 'programSeen': program_seen, 'hits': sorted(hits)}), flush=True)
`;

const LAUNCHER = `
import sys
from gi.repository import Gio, GLib
url = sys.stdin.readline().strip()
loop = GLib.MainLoop()
outcome = {}
def done(_source, result):
    try:
        outcome['ok'] = Gio.AppInfo.launch_default_for_uri_finish(result)
    except GLib.Error as error:
        outcome['error'] = error.message
    loop.quit()
Gio.AppInfo.launch_default_for_uri_async(url, None, None, done)
loop.run()
print(outcome)
sys.exit(0 if outcome.get('ok') else 1)
`;

function startPoller(needle, control) {
  const child = spawn(PYTHON, ['-c', POLLER], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let errors = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (errors += d));
  child.stdin.write(`${needle}\n${control}\n`);
  return {
    ready: () => waitFor(() => out.includes('ready'), { what: `the poller (${errors})` }),
    async stop() {
      child.stdin.end();
      await waitFor(() => child.exitCode !== null, { what: 'the poller to report' });
      return JSON.parse(out.trim().split('\n').at(-1));
    },
  };
}

test('a link handed over through the session bus shows in no process\'s command line', async () => {
  const profile = newProfile();
  installDesktopEntry(profile);
  const session = await Session.start(profile);
  try {
    const ticket = randomBytes(16).toString('hex');
    const control = randomBytes(16).toString('hex');
    const poller = startPoller(ticket, control);
    await poller.ready();
    // The poller does see a short-lived process's arguments from another uid.
    spawnSync('sh', ['-c', 'sleep 0.5', 'sh', control]);

    const launcher = spawnSync(PYTHON, ['-c', LAUNCHER], { env: profile.env, input: `${link(ticket)}\n`, encoding: 'utf8', timeout: 20000 });
    assert.equal(launcher.status, 0, launcher.stdout + launcher.stderr);
    await waitFor(async () => {
      const current = await session.invoke('plugin:deep-link|get_current');
      return JSON.stringify(current.value) === JSON.stringify([link(ticket)]);
    }, { what: 'the link to reach the running program' });
    await sleep(500);

    const report = await poller.stop();
    assert.notEqual(report.uid, 0);
    assert.ok(report.controlSeen && report.programSeen && report.scans > 10, JSON.stringify(report));
    assert.deepEqual(report.hits, []);
  } finally {
    await session.close();
  }
});
