// Drives the real executable through WebKitWebDriver, inside the private desktop that
// scripts/desktop-session.sh sets up (Xvfb + openbox + a private D-Bus session).
import { spawn, spawnSync, execFile as execFileCb } from 'node:child_process';
import { closeSync, copyFileSync, mkdirSync, mkdtempSync, chmodSync, openSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';

const execFile = promisify(execFileCb);
export const repoRoot = resolve(import.meta.dirname, '../..');
export const builtBinary = process.env.LUMORA_CHAT_BIN ?? join(repoRoot, 'build', 'lumora-chat');
// The desktop the tests run in: scripts/desktop-session-wayland.sh sets "wayland" (weston, no X
// server, so no xdotool); otherwise it is Xvfb with openbox.
export const wayland = process.env.LUMORA_SESSION_KIND === 'wayland';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

async function freePort() {
  return new Promise((res, rej) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => res(port));
    });
    server.on('error', rej);
  });
}

// A member's own machine: home, XDG directories and a copy of the program, so no test sees
// another's state and the program runs far from the build tree. `binary` names a program installed
// elsewhere (from a package) to run instead of a copy, or gives its path from the profile's folders;
// `launcher` is a command line that the WebDriver server, and so the program, is started through.
export function newProfile({ binary: installed, launcher = [] } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'lumora-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    runtime: join(root, 'runtime'),
    bin: join(root, 'bin'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  const binary = (typeof installed === 'function' ? installed(dirs) : installed) ?? join(dirs.bin, 'lumora-chat');
  if (!installed) {
    copyFileSync(builtBinary, binary);
    chmodSync(binary, 0o755);
  }
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
  };
  if (installed) dirs.bin = dirname(binary);
  return { ...dirs, binary, env, launcher, windowStateFile: join(dirs.config, 'kr.lumora.desktopchat', '.window-state.json') };
}

export async function x11(command, ...args) {
  const { stdout } = await execFile(command, args, { encoding: 'utf8' });
  return stdout.trim();
}

// Processes running this profile's copy of the program.
export async function programPids(profile) {
  try {
    const out = await x11('pgrep', '-f', `^${profile.binary}`);
    return out.split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export async function processArgs(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
}

// The program's top-level window "루모라" (not the toolkit's hidden leader window).
export async function mainWindowId(pid) {
  return waitFor(
    async () => {
      const ids = (await x11('xdotool', 'search', '--pid', String(pid))).split('\n').filter(Boolean);
      for (const id of ids) {
        const name = await x11('xdotool', 'getwindowname', id).catch(() => '');
        if (name === '루모라') return id;
      }
      return null;
    },
    { what: 'the main window' },
  );
}

export async function geometry(id) {
  const out = await x11('xdotool', 'getwindowgeometry', '--shell', id);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

export class Driver {
  static async start(profile) {
    const port = await freePort();
    const [command, ...args] = [...(profile.launcher ?? []), 'WebKitWebDriver', `--port=${port}`];
    // A profile with a log file keeps what the driver and the program write (benchmarks read it).
    const log = profile.logFile ? openSync(profile.logFile, 'a') : 'ignore';
    const child = spawn(command, args, { env: profile.env, stdio: ['ignore', log, log] });
    if (typeof log === 'number') closeSync(log);
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor(() => driver.request('GET', '/status').then((r) => r.value?.ready), { what: 'WebKitWebDriver' });
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json;
  }

  stop() {
    this.child.kill('SIGTERM');
  }
}

export class Session {
  // Starts the program for a WebDriver session (the driver passes exactly these arguments).
  static async start(profile, extraArgs = []) {
    const driver = await Driver.start(profile);
    const created = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: profile.binary, args: ['--automation', ...extraArgs] },
        },
      },
    });
    const session = new Session(driver, created.value.sessionId, profile);
    await session.waitForPage();
    return session;
  }

  constructor(driver, id, profile) {
    this.driver = driver;
    this.id = id;
    this.profile = profile;
  }

  async waitForPage() {
    await waitFor(() => this.execute("return document.readyState === 'complete' && !!document.querySelector('#root > *')"), {
      what: 'the page',
    });
    const [pid] = await waitFor(() => programPids(this.profile).then((p) => (p.length ? p : null)), { what: 'the process' });
    this.pid = pid;
  }

  async execute(script, args = []) {
    const res = await this.driver.request('POST', `/session/${this.id}/execute/sync`, { script, args });
    return res.value;
  }

  async executeAsync(script, args = []) {
    const res = await this.driver.request('POST', `/session/${this.id}/execute/async`, { script, args });
    return res.value;
  }

  // Calls a bridge command from the page; resolves with { ok, value } or { ok: false, error }.
  async invoke(command, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__LUMORA_BRIDGE__.invoke(cmd, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [command, args],
    );
  }

  // Ends the session: the program closes its window and exits normally.
  async close() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`);
    } catch {
      // The program may already be gone (restart, quit).
    }
    this.driver.stop();
    await waitFor(async () => (await programPids(this.profile)).length === 0, { what: 'the program to exit' }).catch(() => {});
  }
}

export function readJson(path) {
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
}

// Makes this profile's copy of the program the desktop's handler of "lumora:" links, as the
// per-user install does.
export function installDesktopEntry(profile) {
  const install = spawnSync('bash', [join(repoRoot, 'scripts', 'install-desktop-entry.sh'), profile.binary], {
    env: profile.env,
    encoding: 'utf8',
  });
  if (install.status !== 0) throw new Error(`installing the desktop entry failed: ${install.stderr}`);
}

// Opens a link the way the desktop does (xdg-open) and waits until the running program has it.
export async function openLinkThroughDesktop(session, link) {
  const opened = spawnSync('xdg-open', [link], { env: session.profile.env, encoding: 'utf8', timeout: 20000 });
  if (opened.status !== 0) throw new Error(`xdg-open failed: ${opened.stderr}`);
  await waitFor(async () => {
    const current = await session.invoke('plugin:deep-link|get_current');
    return JSON.stringify(current.value) === JSON.stringify([link]);
  }, { what: 'the link to arrive' });
}
