import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { connect } from 'node:net';
import { renameSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  Session, newProfile, mainWindowId, geometry, x11, programPids, processArgs, waitFor, sleep,
  readJson, repoRoot, installDesktopEntry, openLinkThroughDesktop,
} from './harness.mjs';

// Starts a second copy of the program as a member would, and waits for it to end.
function secondLaunch(profile, args = []) {
  return spawnSync(profile.binary, args, { env: profile.env, timeout: 20000, encoding: 'utf8' });
}

test('the window opens at 420 × 760 titled "루모라" and stays at least 360 × 600', async () => {
  const profile = newProfile();
  const session = await Session.start(profile);
  try {
    const id = await mainWindowId(session.pid);
    const g = await geometry(id);
    assert.deepEqual([g.width, g.height], [420, 760]);
    assert.equal(await x11('xdotool', 'getwindowname', id), '루모라');
    await x11('xdotool', 'windowsize', id, '200', '200');
    await sleep(500);
    const small = await geometry(id);
    assert.ok(small.width >= 360 && small.height >= 600, `shrunk to ${small.width}×${small.height}`);
    const size = await session.invoke('plugin:window|inner_size', { label: 'main' });
    assert.ok(size.ok && size.value.width >= 360 && size.value.height >= 600, JSON.stringify(size));
  } finally {
    await session.close();
  }
});

test('the page comes from the table inside the executable', async () => {
  const profile = newProfile();
  // Nothing of the built UI is on disk while the program runs from elsewhere.
  const dist = join(repoRoot, 'build', 'ui-dist');
  const hidden = `${dist}.hidden-${process.pid}`;
  const hadDist = existsSync(dist);
  if (hadDist) renameSync(dist, hidden);
  let session;
  try {
    session = await Session.start(profile);
    const page = await session.execute(`return {
      origin: location.origin,
      lang: document.documentElement.lang,
      title: document.title,
      secure: isSecureContext,
      uuid: typeof crypto.randomUUID === 'function',
      text: document.getElementById('root').textContent,
    }`);
    assert.equal(page.origin, 'lumora-app://localhost');
    assert.equal(page.lang, 'ko');
    assert.equal(page.title, '루모라');
    assert.equal(page.secure, true);
    assert.equal(page.uuid, true);
    assert.match(page.text, /루모라 채팅/);
    // Modules load on demand through dynamic import() from the internal origin.
    const lazy = await session.executeAsync(`const done = arguments[0];
      const entry = document.querySelector('script[type=module]').src;
      fetch(entry).then((r) => r.text())
        .then((text) => import('/assets/' + text.match(/autostart-[\\w-]+\\.js/)[0]))
        .then((mod) => done(Object.values(mod).some((v) => typeof v === 'function') ? 'function' : 'empty'),
          (e) => done(String(e)));`);
    assert.equal(lazy, 'function');
    const deep = await session.execute(
      "return fetch('/no/such/page').then((r) => r.text()).then((t) => t.includes('id=\"root\"'))");
    assert.equal(deep, true, 'unknown paths answer with the page');
  } finally {
    if (session) await session.close();
    if (hadDist) renameSync(hidden, dist);
  }
});

test('a second launch brings the hidden or minimized window back and hands over its link', async () => {
  const profile = newProfile();
  const session = await Session.start(profile);
  try {
    const id = await mainWindowId(session.pid);
    assert.equal((await session.invoke('plugin:window|hide', { label: 'main' })).ok, true);
    await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === false, { what: 'hidden' });

    const second = secondLaunch(profile, ['lumora://login?ticket=0123456789abcdef0123456789abcdef']);
    assert.equal(second.status, 0, second.stderr);
    await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === true, { what: 'shown' });
    await waitFor(async () => (await session.invoke('plugin:window|is_focused')).value === true, { what: 'focused' });
    assert.deepEqual(await programPids(profile), [session.pid], 'no second copy stays');
    const current = await session.invoke('plugin:deep-link|get_current');
    assert.deepEqual(current.value, ['lumora://login?ticket=0123456789abcdef0123456789abcdef']);

    await x11('xdotool', 'windowminimize', id);
    await waitFor(async () => (await session.invoke('plugin:window|is_minimized')).value === true, { what: 'minimized' });
    assert.equal(secondLaunch(profile).status, 0);
    await waitFor(async () => (await session.invoke('plugin:window|is_minimized')).value === false, { what: 'restored' });
    assert.equal((await session.invoke('plugin:window|is_visible')).value, true);
  } finally {
    await session.close();
  }
});

test('size and position survive a restart, visibility does not', async () => {
  const profile = newProfile();
  const first = await Session.start(profile);
  let moved;
  try {
    const id = await mainWindowId(first.pid);
    await x11('xdotool', 'windowsize', id, '500', '680');
    await x11('xdotool', 'windowmove', id, '120', '90');
    await sleep(700);
    moved = await geometry(id);
    assert.deepEqual([moved.width, moved.height], [500, 680]);
    await first.invoke('plugin:window|hide', { label: 'main' });
  } finally {
    await first.close();
  }
  const saved = readJson(profile.windowStateFile);
  assert.equal(saved?.main?.width, 500);
  assert.equal(saved?.main?.height, 680);

  const second = await Session.start(profile);
  try {
    const g = await geometry(await mainWindowId(second.pid));
    assert.deepEqual(g, moved);
    assert.equal((await second.invoke('plugin:window|is_visible')).value, true);
  } finally {
    await second.close();
  }
});

test('local storage survives a restart', async () => {
  const profile = newProfile();
  const first = await Session.start(profile);
  try {
    await first.execute("localStorage.setItem('lm_e2e_probe', 'kept across restarts')");
    await sleep(1500); // WebKit writes local storage back about a second after a change
  } finally {
    await first.close();
  }
  const second = await Session.start(profile);
  try {
    assert.equal(await second.execute("return localStorage.getItem('lm_e2e_probe')"), 'kept across restarts');
  } finally {
    await second.close();
  }
});

test('a restart request starts the program again exactly once', async () => {
  const profile = newProfile();
  const session = await Session.start(profile, ['lumora://login?ticket=abc']);
  const oldPid = session.pid;
  try {
    session.invoke('plugin:process|restart').catch(() => {});
    const [pid] = await waitFor(async () => {
      const pids = await programPids(profile);
      return pids.length === 1 && pids[0] !== oldPid ? pids : null;
    }, { timeout: 15000, what: 'the new copy' });
    // It stays the only copy, and it is not a WebDriver session nor replaying the old link.
    await sleep(3000);
    assert.deepEqual(await programPids(profile), [pid]);
    assert.deepEqual(await processArgs(pid), [profile.binary]);
    await mainWindowId(pid);
  } finally {
    session.driver.stop();
    for (const pid of await programPids(profile)) process.kill(pid, 'SIGTERM');
  }
});

test('a "lumora:" link opened through the desktop reaches the running program', async () => {
  const profile = newProfile();
  installDesktopEntry(profile);
  const entry = join(profile.data, 'applications', 'kr.lumora.desktopchat.desktop');
  const valid = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(valid.status, 0, valid.stdout + valid.stderr);

  const session = await Session.start(profile);
  try {
    const link = 'lumora://login?ticket=fedcba9876543210fedcba9876543210';
    await openLinkThroughDesktop(session, link);
    assert.deepEqual(await programPids(profile), [session.pid]);
  } finally {
    await session.close();
  }
});

// Every variable with which WebKit opens a remote inspector (which can run script in the page).
for (const variable of ['WEBKIT_INSPECTOR_SERVER', 'WEBKIT_INSPECTOR_HTTP_SERVER']) {
  test(`a normal start opens no inspector port, whatever ${variable} says`, async () => {
    const profile = newProfile();
    const port = 20000 + Math.floor(Math.random() * 20000);
    const child = spawn(profile.binary, [], {
      env: { ...profile.env, [variable]: `127.0.0.1:${port}` },
      stdio: 'ignore',
    });
    try {
      await mainWindowId(child.pid);
      await sleep(1500);
      const listening = await new Promise((res) => {
        const socket = connect(port, '127.0.0.1');
        socket.once('connect', () => { socket.destroy(); res(true); });
        socket.once('error', () => res(false));
      });
      assert.equal(listening, false);
    } finally {
      child.kill('SIGTERM');
      await waitFor(async () => (await programPids(profile)).length === 0, { what: 'exit' });
    }
    // A termination request ends the program the normal way: its window state is saved.
    assert.equal(readJson(profile.windowStateFile)?.main?.width, 420);
  });
}

test('confirm() in the page waits for the member and gets the real answer', async () => {
  const profile = newProfile();
  const session = await Session.start(profile);
  try {
    for (const [action, expected] of [['accept', true], ['dismiss', false]]) {
      await session.execute("window.__answer = undefined; setTimeout(() => { window.__answer = confirm('정말 나갈까요?'); }, 0)");
      const text = await waitFor(() => session.driver.request('GET', `/session/${session.id}/alert/text`).then((r) => r.value),
        { what: 'the dialog' });
      assert.equal(text, '정말 나갈까요?');
      await session.driver.request('POST', `/session/${session.id}/alert/${action}`, {});
      await waitFor(() => session.execute('return window.__answer !== undefined'), { what: 'the answer' });
      assert.equal(await session.execute('return window.__answer'), expected);
    }
  } finally {
    await session.close();
  }
});
