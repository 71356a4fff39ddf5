// Start-up benchmark: for the real executable and, side by side, Debian's Chromium in --app mode
// loading the same built bundle from a loopback server: the median of 5 cold starts of the time
// from exec to the first page script running, and the total PSS of all the program's processes
// 5 s after load. Run it through bench/startup/run.sh (it needs a display).
import { spawn } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const binary = process.env.LUMORA_CHAT_BIN ?? join(root, 'build', 'lumora-chat');
const bundle = join(root, 'build', 'ui-dist');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const RUNS = 5;
const SETTLE_MS = 5000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Set([pid]);
  let grew = true;
  while (grew) {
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

function pssKiB(pid) {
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

function freshProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-bench-'));
  for (const d of ['home', 'config', 'data', 'cache', 'runtime', 'bin']) mkdirSync(join(dir, d));
  chmodSync(join(dir, 'runtime'), 0o700);
  return dir;
}

function waitForExit(child) {
  return new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
}

// Lets the program settle, measures its memory, then ends it and removes its profile.
async function settleAndMeasure(child, dir, ms) {
  await sleep(SETTLE_MS);
  const pss = pssKiB(child.pid);
  // Helper processes (Chromium's crash handler among them) may outlive the main one and keep
  // writing into the profile: end the whole tree before removing it.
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
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return { ms, pss };
}

async function runOurs() {
  const dir = freshProfile();
  const copy = join(dir, 'bin', 'lumora-chat');
  copyFileSync(binary, copy);
  chmodSync(copy, 0o755);
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'runtime'),
    LUMORA_STARTUP_TRACE: '1',
  };
  const start = performance.timeOrigin + performance.now();
  const child = spawn(copy, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const firstScript = await new Promise((res, rej) => {
    let text = '';
    const timer = setTimeout(() => rej(new Error('no start-up trace within 30 s; stderr: ' + text)), 30000);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = text.match(/startup-trace first-script-epoch-ms=([\d.]+)/);
      if (m) {
        clearTimeout(timer);
        res(Number(m[1]));
      }
    });
  });
  return settleAndMeasure(child, dir, firstScript - start);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
function serveBundle() {
  return new Promise((res) => {
    const server = createServer((req, reply) => {
      const path = new URL(req.url, 'http://x').pathname;
      let file = join(bundle, path === '/' ? 'index.html' : path);
      if (!file.startsWith(bundle) || !existsSync(file)) file = join(bundle, 'index.html');
      reply.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      reply.end(readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => res(server));
  });
}

async function cdpEvaluate(port, expression) {
  for (let i = 0; i < 300; i++) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' || t.type === 'app');
      if (page) {
        const value = await new Promise((res, rej) => {
          const ws = new WebSocket(page.webSocketDebuggerUrl);
          ws.onopen = () => ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
          ws.onmessage = (event) => {
            const msg = JSON.parse(event.data);
            if (msg.id === 1) {
              ws.close();
              res(msg.result?.result?.value);
            }
          };
          ws.onerror = rej;
        });
        if (typeof value === 'number' && value > 0) return value;
      }
    } catch {
      // not up yet
    }
    await sleep(100);
  }
  throw new Error('Chromium never reported the first page script');
}

async function runChromium(server) {
  const dir = freshProfile();
  const port = 9300 + Math.floor(Math.random() * 500);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const start = performance.timeOrigin + performance.now();
  const child = spawn(chromium, [
    `--app=${url}`, `--user-data-dir=${join(dir, 'home')}`, `--remote-debugging-port=${port}`,
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-sandbox', '--disable-gpu',
    '--window-size=420,760',
  ], { stdio: 'ignore', env: { ...process.env, HOME: join(dir, 'home') } });
  const firstScript = await cdpEvaluate(port,
    "(() => { const m = performance.getEntriesByName('lumora:first-script')[0]; return m ? performance.timeOrigin + m.startTime : -1; })()");
  return settleAndMeasure(child, dir, firstScript - start);
}

const ours = [];
for (let i = 0; i < RUNS; i++) ours.push(await runOurs());
const server = await serveBundle();
const peer = [];
for (let i = 0; i < RUNS; i++) peer.push(await runChromium(server));
server.close();

const summary = (runs) => ({ ms: median(runs.map((r) => r.ms)), pssMiB: median(runs.map((r) => r.pss)) / 1024 });
const a = summary(ours);
const b = summary(peer);
console.log(`runs: ${RUNS} cold starts each, PSS ${SETTLE_MS / 1000} s after load`);
console.log(`lumora-chat   exec → first page script: median ${a.ms.toFixed(0)} ms   total PSS: ${a.pssMiB.toFixed(1)} MiB`);
console.log(`chromium app  exec → first page script: median ${b.ms.toFixed(0)} ms   total PSS: ${b.pssMiB.toFixed(1)} MiB`);
console.log(`ratio (ours / chromium): start-up ${(a.ms / b.ms).toFixed(2)}   memory ${(a.pssMiB / b.pssMiB).toFixed(2)}`);
console.log(`each run, ours: ${ours.map((r) => r.ms.toFixed(0)).join(' ')} ms; chromium: ${peer.map((r) => r.ms.toFixed(0)).join(' ')} ms`);
