// What a Wayland session (weston, no X server) changes for the program, and what it must not: the
// idle clock asks the compositor's idle monitor where one runs on the bus (GNOME's) and answers
// null where none does (weston); the window's size is kept across a restart but not
// its position, which the compositor chooses; a second launch and a "lumora:" link opened through
// the desktop reach the running copy as under X. Run by scripts/run-suites.sh in
// scripts/desktop-session-wayland.sh.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { Session, installDesktopEntry, newProfile, openLinkThroughDesktop, programPids, readJson, sleep, wayland, waitFor } from '../harness.mjs';
import { nameHasOwner } from '../journey_support.mjs';

before(() => assert.ok(wayland && process.env.WAYLAND_DISPLAY && !process.env.DISPLAY, 'runs in a Wayland session only'));

const innerSize = async (session) => (await session.invoke('plugin:window|inner_size')).value;

test('the idle clock answers null under weston, and what the idle monitor says where GNOME\'s runs', async () => {
  const session = await Session.start(newProfile());
  let monitor;
  try {
    assert.deepEqual(await session.invoke('system_idle_seconds'), { ok: true, value: null });

    monitor = spawn('/usr/bin/python3', [join(import.meta.dirname, 'idle_monitor.py'), '42'], { stdio: 'ignore' });
    await waitFor(() => nameHasOwner('org.gnome.Mutter.IdleMonitor'), { what: 'the idle monitor on the bus' });
    const { value } = await session.invoke('system_idle_seconds');
    assert.ok(value >= 42 && value < 60, `idle for ${value} s`);
  } finally {
    monitor?.kill('SIGTERM');
    await session.close();
  }
});

test('the size survives a restart; no position is kept', async () => {
  const profile = newProfile();
  const first = await Session.start(profile);
  let size;
  try {
    const start = await innerSize(first);
    await first.driver.request('POST', `/session/${first.id}/window/rect`, { width: 520, height: 700 });
    size = await waitFor(async () => {
      const now = await innerSize(first);
      return now.width !== start.width && now.height !== start.height ? now : null;
    }, { what: 'the window to take the new size' });
    await sleep(700);
  } finally {
    await first.close();
  }
  const saved = readJson(profile.windowStateFile)?.main;
  assert.ok(saved, 'the window state is saved');
  assert.equal('x' in saved || 'y' in saved, false, JSON.stringify(saved));

  const second = await Session.start(profile);
  try {
    assert.deepEqual(await innerSize(second), size);
  } finally {
    await second.close();
  }
});

test('a second launch brings the hidden window back, and a "lumora:" link through the desktop reaches the running copy', async () => {
  const profile = newProfile();
  installDesktopEntry(profile);
  const session = await Session.start(profile);
  try {
    await session.invoke('plugin:window|hide');
    assert.equal((await session.invoke('plugin:window|is_visible')).value, false);
    const second = spawnSync(profile.binary, [], { env: profile.env, encoding: 'utf8', timeout: 20000 });
    assert.equal(second.status, 0, second.stderr);
    await waitFor(async () => (await session.invoke('plugin:window|is_visible')).value === true, { what: 'the window to show' });

    const link = 'lumora://login?ticket=0123456789abcdef0123456789abcdef';
    await openLinkThroughDesktop(session, link);
    assert.deepEqual(await programPids(profile), [session.pid]);
  } finally {
    await session.close();
  }
});
