// What the benchmarks need of processes: a program's whole process tree from /proc, its
// total PSS, throwaway profile folders, and ending a tree before its profile is removed.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const nowEpochMs = () => performance.timeOrigin + performance.now();

/** Every process's parent, from /proc. */
export function parentMap() {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

/** The process and every process it started, directly or not. */
export function descendants(pid, parents = parentMap()) {
  const tree = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents) {
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  return [...tree];
}

export function pssKiB(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

export function freshProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-bench-'));
  for (const d of ['home', 'config', 'data', 'cache', 'runtime', 'bin']) mkdirSync(join(dir, d));
  chmodSync(join(dir, 'runtime'), 0o700);
  return dir;
}

/** The environment of a program that keeps everything of its own inside `dir`. */
export function profileEnv(dir, extra = {}) {
  return {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'runtime'),
    ...extra,
  };
}

function waitForExit(child) {
  return new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
}

// Helper processes (Chromium's crash handler among them) may outlive the main one and keep writing
// into the profile: the whole tree ends before the profile goes.
export async function endTree(child) {
  const tree = descendants(child.pid);
  child.kill('SIGTERM');
  await waitForExit(child);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await sleep(300);
}

export function removeProfile(dir) {
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

/** Resolves with the first match of `pattern` in what the child writes to standard error. */
export function waitForStderr(child, pattern, what, timeoutMs = 30000) {
  return new Promise((res, rej) => {
    let text = '';
    const timer = setTimeout(() => rej(new Error(`no ${what} within ${timeoutMs / 1000} s; stderr: ${text.slice(-2000)}`)), timeoutMs);
    const onData = (chunk) => {
      text += chunk;
      const m = text.match(pattern);
      if (m) {
        clearTimeout(timer);
        child.stderr.off('data', onData);
        // Keep draining, so the child never blocks on a full pipe.
        child.stderr.resume();
        res(m);
      }
    };
    child.stderr.on('data', onData);
  });
}
