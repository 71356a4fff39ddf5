// Idle benchmark: a signed-in member's program hidden in the tray with no traffic, side by side
// with Debian's Chromium running the same built bundle (browser mode) with its window minimized.
// After a settle it reads, for BENCH_IDLE_S seconds (600 by default), each process's CPU time
// (utime + stime of /proc/<pid>/stat, which sums its threads) and its threads' wake-ups, and prints
// them per process kind with the totals, the share of one core, wake-ups per second and the ratios.
//
// Both programs run at the same time: idle processes hardly compete for the CPU, and the noise of
// a shared machine (and the stand-in service both talk to) then weighs on both alike.
//
// Wake-ups come from the scheduler's per-thread counters (nr_wakeups in /proc/<pid>/task/<tid>/sched)
// when the kernel keeps them (kernel.sched_schedstats, switched on here when permitted); otherwise
// from the threads' voluntary + involuntary context switches. The output names the counter used.
//
// The program signs in through a "lumora:" link (its token goes to the real keyring), shows the
// chat list, and hides to the tray through its close button (Alt+F4 of the window manager). Chromium
// runs in --app mode with the token from the same sign-in exchange in its local storage, and is
// minimized: it then reports the page hidden (document.visibilityState), which is printed.
//
// Knobs: BENCH_IDLE_S (measured seconds), BENCH_IDLE_SETTLE_S (seconds hidden before measuring,
// 30), BENCH_IDLE_THREADS=1 (CPU and wake-ups of the busiest threads by name), LUMORA_CHAT_BIN (the
// program), LUMORA_CHAT_BASE_BIN (a second build measured beside it: before and after in one run),
// BENCH_IDLE_BASE_ENV ("NAME=value ..." for that second copy, which without LUMORA_CHAT_BASE_BIN is
// the same build: a lever tried through the environment), CHROMIUM (the browser), LUMORA_UI_DIST
// (the bundle it serves).
// Run it through bench/idle/run.sh (a private desktop session, the service on 127.0.0.1:8787).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { builtBinary, newProfile, sleep, waitFor, x11 } from '../../tests/e2e/harness.mjs';
import { ChatService, api, deliverTicket, startKeyring } from '../../tests/e2e/chat_support.mjs';
import { descendants } from '../common/processes.mjs';
import { keychainToken, startTrayHost } from '../../tests/e2e/journey_support.mjs';
import { serveBundle } from '../../tests/e2e/browser_support.mjs';

const MEASURE_S = Number(process.env.BENCH_IDLE_S ?? 600);
const SETTLE_S = Number(process.env.BENCH_IDLE_SETTLE_S ?? 30);
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const BASE_BIN = process.env.LUMORA_CHAT_BASE_BIN;
// "NAME=value NAME=value" added to the second copy's environment: a lever tried on the same build.
const BASE_ENV = Object.fromEntries((process.env.BENCH_IDLE_BASE_ENV ?? '').split(' ').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const PER_THREAD = process.env.BENCH_IDLE_THREADS === '1';
const MEMBER = '한가한회원';
const ROOMS = ['조용한 첫째 방', '조용한 둘째 방', '조용한 셋째 방'];
const CLK_TCK = 100; // Linux reports stat times in USER_HZ, 100 on every supported architecture

// ---- per-process counters from /proc ----

// Turns kernel.sched_schedstats on if it can; true when nr_wakeups is then readable.
function enableSchedstats() {
  const knob = '/proc/sys/kernel/sched_schedstats';
  try {
    if (existsSync(knob) && readFileSync(knob, 'utf8').trim() !== '1') writeFileSync(knob, '1');
  } catch {
    // not permitted: the context switches stand in
  }
  try {
    return readFileSync(knob, 'utf8').trim() === '1' && /^nr_wakeups\s/m.test(readFileSync('/proc/self/sched', 'utf8'));
  } catch {
    return false;
  }
}

const USE_SCHED = enableSchedstats();
const WAKE_COUNTER = USE_SCHED
  ? 'nr_wakeups (scheduler statistics, kernel.sched_schedstats=1)'
  : 'voluntary + involuntary context switches (scheduler statistics not available on this kernel)';

function threadWakeups(pid, tid) {
  const base = `/proc/${pid}/task/${tid}`;
  if (USE_SCHED) {
    const m = readFileSync(`${base}/sched`, 'utf8').match(/^nr_wakeups\s*:\s*(\d+)/m);
    return m ? Number(m[1]) : 0;
  }
  const status = readFileSync(`${base}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches');
}

// { cpuTicks, wakeups per thread id, cmdline } of one process, or null when it is gone.
function sample(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cpuTicks = Number(fields[11]) + Number(fields[12]);
    const threads = new Map();
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const tstat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const tfields = tstat.slice(tstat.lastIndexOf(')') + 2).split(' ');
        threads.set(tid, { name, wakeups: threadWakeups(pid, tid), cpuTicks: Number(tfields[11]) + Number(tfields[12]) });
      } catch {
        // thread ended meanwhile
      }
    }
    // Chromium rewrites its helpers' command lines into one space-separated string.
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
    return { cpuTicks, threads, cmdline };
  } catch {
    return null;
  }
}

function snapshot(rootPid) {
  const out = new Map();
  for (const pid of descendants(rootPid)) {
    const s = sample(pid);
    if (s) out.set(pid, s);
  }
  return out;
}

// ---- process kinds ----

function kindOfOurs(cmdline) {
  const exe = cmdline[0] ?? '';
  if (/WebKitWebProcess/.test(exe)) return 'web';
  if (/WebKitNetworkProcess/.test(exe)) return 'network';
  if (/lumora-chat/.test(exe)) return 'shell';
  return 'other';
}

function kindOfChromium(cmdline) {
  const type = cmdline.find((a) => a.startsWith('--type='))?.slice(7);
  if (!type) return /crashpad/.test(cmdline[0] ?? '') ? 'other' : 'shell';
  if (type === 'renderer') return 'web';
  if (type === 'utility' && cmdline.some((a) => a.includes('network.mojom.NetworkService'))) return 'network';
  if (type === 'gpu-process') return 'gpu';
  return 'other';
}

// CPU seconds and wake-ups per kind between two snapshots. A process or thread that appeared
// meanwhile counts from zero; one that ended is lost (none should, at idle).
function difference(before, after, kindOf) {
  const kinds = new Map();
  for (const [pid, end] of after) {
    const start = before.get(pid);
    const kind = kindOf(end.cmdline);
    const entry = kinds.get(kind) ?? { cpu: 0, wakeups: 0, processes: 0 };
    entry.processes++;
    entry.cpu += (end.cpuTicks - (start?.cpuTicks ?? 0)) / CLK_TCK;
    entry.threads ??= new Map();
    for (const [tid, { name, wakeups, cpuTicks }] of end.threads) {
      const was = start?.threads.get(tid);
      const count = wakeups - (was?.wakeups ?? 0);
      entry.wakeups += count;
      const t = entry.threads.get(name) ?? { wakeups: 0, cpu: 0 };
      t.wakeups += count;
      t.cpu += (cpuTicks - (was?.cpuTicks ?? 0)) / CLK_TCK;
      entry.threads.set(name, t);
    }
    kinds.set(kind, entry);
  }
  return kinds;
}

// ---- the programs ----

async function startOurs(label, binary, service, extraEnv = {}) {
  const profile = newProfile(binary === builtBinary ? {} : { binary: (dirs) => copyInto(dirs, binary) });
  Object.assign(profile.env, extraEnv);
  const child = spawn(profile.binary, [], { env: profile.env, stdio: 'ignore' });
  await waitFor(() => x11('xdotool', 'search', '--pid', String(child.pid), '--name', '^루모라$').catch(() => null), {
    timeout: 30000,
    what: `${label}: the main window`,
  });
  const before = await keychainToken();
  const { ticket } = await service.ticket(MEMBER);
  deliverTicket(profile, ticket);
  await waitFor(async () => {
    const now = await keychainToken();
    return now && now !== before;
  }, { timeout: 20000, what: `${label}: the token in the keychain` });
  // The title gains the unread count ("(3) 루모라").
  const windowId = (await x11('xdotool', 'search', '--onlyvisible', '--pid', String(child.pid), '--name', '루모라$')).split('\n')[0];
  return { label, child, profile, windowId, kindOf: kindOfOurs };
}

function copyInto(dirs, binary) {
  const target = join(dirs.bin, 'lumora-chat');
  writeFileSync(target, readFileSync(binary), { mode: 0o755 });
  return target;
}

// The window's close button, as the member presses it: the program hides to the tray.
async function hideOurs(program) {
  await waitFor(tray.registered, { what: 'the tray icon in the panel' });
  // Alt+F4 is the window manager's: it closes whichever window is active.
  await waitFor(async () => {
    await x11('xdotool', 'windowactivate', '--sync', program.windowId).catch(() => {});
    return (await x11('xdotool', 'getactivewindow')) === program.windowId;
  }, { what: `${program.label}: the window active` });
  await x11('xdotool', 'key', 'alt+F4');
  await waitFor(async () => (await x11('xwininfo', '-id', program.windowId)).includes('IsUnMapped'), {
    what: `${program.label}: the window to hide`,
  });
  return 'closed to the tray (window unmapped)';
}

async function cdp(port, expression) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
  const page = targets.find((t) => t.type === 'page' || t.type === 'app');
  if (!page) return undefined;
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(page.webSocketDebuggerUrl);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.id === 1) {
        ws.close();
        resolve(msg.result?.result?.value);
      }
    };
    ws.onerror = reject;
  });
}

// Chromium in --app mode on the bundle, the member's token in the page's local storage (where
// the browser mode keeps it) from the same sign-in exchange the program makes.
async function startChromium(origin, service) {
  const profile = newProfile({ binary: () => CHROMIUM });
  const port = 9300 + Math.floor(Math.random() * 500);
  const child = spawn(CHROMIUM, [
    `--app=${origin}/`, `--user-data-dir=${join(profile.home, 'chromium')}`, `--remote-debugging-port=${port}`,
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-sandbox', '--disable-gpu', '--window-size=420,760',
  ], { env: profile.env, stdio: 'ignore' });
  const eval_ = (expression) => cdp(port, expression).catch(() => undefined);
  await waitFor(() => eval_("document.readyState === 'complete'"), { timeout: 30000, what: 'chromium: the page' });
  const { ticket } = await service.ticket(MEMBER);
  const { desktop_jwt: token } = await api('POST', '/auth/desktop/exchange', { body: { ticket } });
  // The page commits local storage asynchronously: give it a moment before reloading, and again
  // if the reload came too early.
  let signedIn = false;
  for (let attempt = 0; attempt < 3 && !signedIn; attempt++) {
    await eval_(`localStorage.setItem('desktop_jwt', ${JSON.stringify(token)}); true`);
    await sleep(1000);
    await eval_('location.reload(); true');
    signedIn = await waitFor(() => eval_("!!document.querySelector('.lm-home')"), { timeout: 15000 }).catch(() => false);
  }
  if (!signedIn) throw new Error(`chromium: not signed in; the page shows: ${await eval_('document.body.innerText.slice(0, 200)')}`);
  return { label: 'chromium', child, profile, kindOf: kindOfChromium, eval_ };
}

// Minimized, as a member hides a browser window: Chromium tells the page it is hidden. The
// browser's visible top-level windows are looked up now (early ones are replaced while it starts).
async function hideChromium(program) {
  const ids = await waitFor(() => x11('xdotool', 'search', '--onlyvisible', '--pid', String(program.child.pid)).catch(() => null), {
    what: 'chromium: its window',
  }).catch(async (e) => {
    const all = await x11('sh', '-c', 'for id in $(xdotool search --name .); do echo "$id $(xdotool getwindowname $id) $(xdotool getwindowpid $id 2>&1)"; done');
    throw new Error(`${e.message}; pid ${program.child.pid}; windows: ${all}`);
  });
  for (const id of ids.split('\n').filter(Boolean)) await x11('xdotool', 'windowminimize', '--sync', id).catch(() => {});
  const state = await waitFor(async () => ((await program.eval_('document.visibilityState')) === 'hidden' ? 'hidden' : null), {
    timeout: 10000,
    what: 'chromium: the page to see itself hidden',
  }).catch(() => 'still visible');
  return `minimized (page visibilityState: ${state})`;
}

async function stop(program) {
  const tree = descendants(program.child.pid);
  program.child.kill('SIGTERM');
  await sleep(1000);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await sleep(300);
  rmSync(program.profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// ---- the run ----

const keyring = await startKeyring();
const tray = await startTrayHost();
const service = await ChatService.start();
const bundle = await serveBundle();
const programs = [];
try {
  const me = (await service.ticket(MEMBER)).user_id;
  const friend = await service.member('가끔쓰는회원');
  for (const name of ROOMS) {
    const key = await service.group(name, [me, friend.userId]);
    for (let i = 0; i < 5; i++) await service.post(friend.userId, key, `${name}의 ${i + 1}번째 이야기`);
  }

  // One at a time, each hidden before the next starts (its window would take the focus). The chat
  // list loads and paints before the window hides.
  const starts = [() => startOurs('lumora-chat', builtBinary, service)];
  if (BASE_BIN || process.env.BENCH_IDLE_BASE_ENV) {
    const label = `lumora-chat (${BASE_BIN ? 'base' : 'same build'}${process.env.BENCH_IDLE_BASE_ENV ? ` with ${process.env.BENCH_IDLE_BASE_ENV}` : ''})`;
    starts.push(() => startOurs(label, BASE_BIN ?? builtBinary, service, BASE_ENV));
  }
  starts.push(() => startChromium(bundle.origin, service));
  for (const start of starts) {
    const p = await start();
    programs.push(p);
    await sleep(5000);
    p.hidden = p.label === 'chromium' ? await hideChromium(p) : await hideOurs(p);
  }
  await sleep(SETTLE_S * 1000);

  const before = programs.map((p) => snapshot(p.child.pid));
  const serviceBefore = sample(service.child.pid);
  const started = performance.now();
  await sleep(MEASURE_S * 1000);
  const after = programs.map((p) => snapshot(p.child.pid));
  const serviceAfter = sample(service.child.pid);
  const seconds = (performance.now() - started) / 1000;

  console.log(`idle: ${seconds.toFixed(0)} s measured after ${SETTLE_S} s hidden, no traffic; all programs at the same time`);
  console.log(`wake-ups counted as: ${WAKE_COUNTER}`);
  const totals = [];
  for (const [i, p] of programs.entries()) {
    console.log(`\n${p.label}: ${p.hidden}`);
    const kinds = difference(before[i], after[i], p.kindOf);
    const total = { cpu: 0, wakeups: 0 };
    for (const [kind, v] of [...kinds].sort()) {
      total.cpu += v.cpu;
      total.wakeups += v.wakeups;
      if (PER_THREAD) {
        const busy = [...v.threads].filter(([, t]) => t.wakeups > 0 || t.cpu > 0).sort((x, y) => y[1].cpu - x[1].cpu || y[1].wakeups - x[1].wakeups).slice(0, 8);
        console.log(`    threads: ${busy.map(([name, t]) => `${name} ${t.cpu.toFixed(2)} s ${(t.wakeups / seconds).toFixed(2)}/s`).join(', ')}`);
      }
      console.log(`  ${kind.padEnd(8)} ${String(v.processes).padStart(2)} proc   CPU ${v.cpu.toFixed(2).padStart(6)} s   ${((v.cpu / seconds) * 100).toFixed(3).padStart(6)} % of a core   ${(v.wakeups / seconds).toFixed(1).padStart(7)} wake-ups/s`);
    }
    console.log(`  ${'total'.padEnd(8)}           CPU ${total.cpu.toFixed(2).padStart(6)} s   ${((total.cpu / seconds) * 100).toFixed(3).padStart(6)} % of a core   ${(total.wakeups / seconds).toFixed(1).padStart(7)} wake-ups/s`);
    totals.push({ label: p.label, ...total });
  }
  if (serviceBefore && serviceAfter) {
    const cpu = (serviceAfter.cpuTicks - serviceBefore.cpuTicks) / CLK_TCK;
    console.log(`\nlumora-service (shared by all): CPU ${cpu.toFixed(2)} s`);
  }
  const peer = totals.find((t) => t.label === 'chromium');
  console.log('');
  for (const t of totals.filter((x) => x !== peer)) {
    const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
    console.log(`ratio ${t.label} / chromium: CPU ${ratio(t.cpu, peer.cpu)}   wake-ups ${ratio(t.wakeups, peer.wakeups)}`);
  }
} finally {
  for (const p of programs.reverse()) await stop(p).catch(() => {});
  await bundle.close();
  await service.stop();
  await tray.stop();
  await keyring.stop();
}
