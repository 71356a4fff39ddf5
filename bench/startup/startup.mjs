// Start-up benchmark: the real executable and, side by side, Debian's Chromium in --app mode
// loading the same built bundle from a loopback server, each over cold starts (median of 5):
//  - login page: exec → the first page script running, and the total PSS of all the program's
//    processes 5 s after load;
//  - signed in: exec → the first frame that shows the rows of the chat list, with the session token
//    already stored and a member with 30 rooms on the stand-in service (127.0.0.1:8787, so run it
//    in a private network namespace), and the total PSS 5 s after that frame.
// Run it through bench/startup/run.sh (it needs a display and a private D-Bus session).
// The signed-in case also starts ours on a warm local cache (the rooms and profile kept by an
// earlier run): exec → the list painted from the cache, before any answer of the service.
// Knobs: BENCH_RUNS (cold starts per program, 5), BENCH_CASES ("login,signed-in"),
// BENCH_SETTLE_MS (5000), BENCH_FULL_CACHE=1 (the warm starts, ours and Chromium's, on a cache at
// its bounds: 50 rooms x 200 messages), LUMORA_CHAT_BIN (ours), BENCH_BEFORE_BIN (another build of ours, run
// in the same rounds for a before/after figure).
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { cdpWait, launchChromium, serveBundle } from './chromium.mjs';
import { endTree, freshProfile, median, nowEpochMs, profileEnv, pssKiB, removeProfile, sleep, waitForStderr } from '../common/processes.mjs';
import { SignedInBench } from './signed_in.mjs';

const root = resolve(import.meta.dirname, '../..');
const binary = process.env.LUMORA_CHAT_BIN ?? join(root, 'build', 'lumora-chat');
const before = process.env.BENCH_BEFORE_BIN;
const bundle = join(root, 'build', 'ui-dist');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 5000);
const CASES = (process.env.BENCH_CASES ?? 'login,signed-in').split(',');

async function loginOurs(program) {
  const dir = freshProfile();
  const copy = join(dir, 'bin', 'lumora-chat');
  copyFileSync(program, copy);
  chmodSync(copy, 0o755);
  const start = nowEpochMs();
  const child = spawn(copy, [], { env: profileEnv(dir, { LUMORA_STARTUP_TRACE: '1' }), stdio: ['ignore', 'ignore', 'pipe'] });
  const m = await waitForStderr(child, /startup-trace first-script-epoch-ms=([\d.]+)/, 'start-up trace');
  await sleep(SETTLE_MS);
  const pss = pssKiB(child.pid);
  await endTree(child);
  removeProfile(dir);
  return { ms: Number(m[1]) - start, pss };
}

async function loginChromium(url) {
  const dir = freshProfile();
  const start = nowEpochMs();
  const { child, port } = launchChromium(url, join(dir, 'home'), join(dir, 'home'));
  const firstScript = await cdpWait(port,
    "(() => { const m = performance.getEntriesByName('lumora:first-script')[0]; return m ? performance.timeOrigin + m.startTime : -1; })()",
    'the first page script');
  await sleep(SETTLE_MS);
  const pss = pssKiB(child.pid);
  await endTree(child);
  removeProfile(dir);
  return { ms: firstScript - start, pss };
}

const summary = (runs) => ({ ms: median(runs.map((r) => r.ms)), pssMiB: median(runs.map((r) => r.pss)) / 1024 });
const each = (runs) => runs.map((r) => r.ms.toFixed(0)).join(' ');

// The steps of the run with the median time, so that they add up (steps of different runs do not).
function medianRunSteps(runs) {
  const sorted = [...runs].sort((a, b) => a.ms - b.ms);
  const run = sorted[Math.floor(sorted.length / 2)];
  return Object.entries(run.steps)
    .sort((a, b) => a[1] - b[1])
    .map(([name, ms]) => `${name} ${ms}`)
    .join(', ');
}

function report(title, what, programs) {
  const [ours, peer] = [programs.ours, programs.chromium].map(summary);
  console.log(`\n${title}: ${RUNS} cold starts each, PSS ${SETTLE_MS / 1000} s after ${what === 'first page script' ? 'load' : 'the painted list'}`);
  const line = (name, s) => console.log(`${name.padEnd(14)} exec → ${what}: median ${s.ms.toFixed(0)} ms   total PSS: ${s.pssMiB.toFixed(1)} MiB`);
  if (programs.warm) line('warm cache', summary(programs.warm));
  line('lumora-chat', ours);
  if (programs.before) line('before', summary(programs.before));
  line('chromium app', peer);
  console.log(`ratio (ours / chromium): start-up ${(ours.ms / peer.ms).toFixed(2)}   memory ${(ours.pssMiB / peer.pssMiB).toFixed(2)}`);
  if (programs.before) {
    const b = summary(programs.before);
    console.log(`ratio (before / chromium): start-up ${(b.ms / peer.ms).toFixed(2)}   memory ${(b.pssMiB / peer.pssMiB).toFixed(2)}`);
  }
  if (programs.warm) {
    const w = summary(programs.warm);
    console.log(`ratio (warm cache / no cache): start-up ${(w.ms / ours.ms).toFixed(2)}   (warm cache / chromium): ${(w.ms / peer.ms).toFixed(2)}`);
    console.log(`each run, warm cache: ${each(programs.warm)} ms`);
    const pagePart = median(programs.warm.map((r) => r.steps['chat-list-painted'] - r.steps['first-script']));
    console.log(`warm cache: first page script → chat list painted (median): ${pagePart} ms; steps: ${medianRunSteps(programs.warm)}`);
  }
  console.log(`each run, ours: ${each(programs.ours)} ms; ${programs.before ? `before: ${each(programs.before)} ms; ` : ''}chromium: ${each(programs.chromium)} ms`);
  if (programs.ours[0].steps) {
    // The page's own part, from its first script to the painted list: what the start-up chain
    // after the web process costs, less shaken by how long the processes took to start.
    const pagePart = (runs) => median(runs.map((r) => r.steps['chat-list-painted'] - r.steps['first-script']));
    const parts = [['ours', programs.ours], ...(programs.before ? [['before', programs.before]] : []), ['chromium', programs.chromium]];
    console.log(`first page script → chat list painted (median ms): ${parts.map(([name, runs]) => `${name} ${pagePart(runs)}`).join(', ')}`);
    console.log(`steps from exec in the median run (ms), ours: ${medianRunSteps(programs.ours)}`);
    if (programs.before) console.log(`steps from exec in the median run (ms), before: ${medianRunSteps(programs.before)}`);
    console.log(`steps from exec in the median run (ms), chromium: ${medianRunSteps(programs.chromium)}`);
  }
}

const server = await serveBundle(bundle);
const url = `http://127.0.0.1:${server.address().port}/`;
try {
  if (CASES.includes('login')) {
    const runs = { ours: [], chromium: [], ...(before ? { before: [] } : {}) };
    // Rounds alternate the programs, so a busy spell of the machine falls on all of them.
    for (let i = 0; i < RUNS; i++) {
      runs.ours.push(await loginOurs(binary));
      if (before) runs.before.push(await loginOurs(before));
      runs.chromium.push(await loginChromium(url));
    }
    report('login page', 'first page script', runs);
  }
  if (CASES.includes('signed-in')) {
    const bench = await SignedInBench.start();
    try {
      await bench.signInOurs(binary);
      await bench.prepareChromium(url);
      // "ours" starts with no local cache, "warm" with the cache its sign-in run left.
      const runs = { warm: [], ours: [], chromium: [], ...(before ? { before: [] } : {}) };
      for (let i = 0; i < RUNS; i++) {
        runs.warm.push(await bench.runOurs(binary, SETTLE_MS, { warm: true }));
        runs.ours.push(await bench.runOurs(binary, SETTLE_MS));
        if (before) runs.before.push(await bench.runOurs(before, SETTLE_MS));
        runs.chromium.push(await bench.runChromium(url, SETTLE_MS));
      }
      report(`signed in (${bench.rooms} rooms)`, 'chat list painted', runs);
    } finally {
      await bench.stop();
    }
  }
} finally {
  server.close();
}
