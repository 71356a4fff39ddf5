// Memory benchmark: total PSS of every process of the program, signed in with a room of 400
// messages (a fifth of them with pictures) open and scrolled through once, BENCH_SETTLE_S seconds
// (default 300) after the program started; beside it Debian's Chromium in --app mode running the
// same built bundle against the same stand-in service, and a floor: a bare web view showing an
// empty page. The programs run one after the other, never together (shared pages lower PSS).
// LUMORA_BASE_CHAT_BIN adds another build of the program (the baseline) to the same run;
// BENCH_PROGRAMS (comma-separated label prefixes: lumora-chat, chromium, floor) picks fewer.
// Beside PSS it prints the private pages (USS), which other web views on the machine do not move,
// the CPU seconds used so far, and how many GStreamer plugins the web process has loaded.
// Run it through bench/memory/run.sh (it needs a display and a private D-Bus session).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { Session, newProfile, repoRoot, builtBinary, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { ChatService, deliverTicket, startKeyring } from '../../tests/e2e/chat_support.mjs';
import { serveBundle, chromiumPath } from '../../tests/e2e/browser_support.mjs';
import { makePictures, pictureUploader } from '../common/pictures.mjs';
import { descendants } from '../common/processes.mjs';

const SETTLE_S = Number(process.env.BENCH_SETTLE_S ?? 300);
const FLOOR_SETTLE_S = Number(process.env.BENCH_FLOOR_SETTLE_S ?? Math.min(SETTLE_S, 30));
const RUNS = Number(process.env.BENCH_RUNS ?? 1);
const ROOM_SIZE = 400;
const PICTURE_EVERY = 5; // every fifth message carries a picture, every 25th three
const ROOM = '벤치 사진 방';
const READER = '벤치메모리';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let service; // the stand-in service of this run

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);

// ---- processes ----

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
      table.set(Number(entry), { ppid, args });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The program's processes, read from one snapshot of the table.
const treeOf = (pid, table = processTable()) => descendants(pid, new Map([...table].map(([p, { ppid }]) => [p, ppid])));

// CPU seconds a process has used so far (user + system).
function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
}

// PSS, and the private pages alone (USS): those no other process shares, so they do not move when
// other web views run on the machine.
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// What a process is, by its command line: WebKit's helpers by name, Chromium's by --type (its
// helpers rewrite their command line into one string, so flags are found by pattern).
function kindOf(args, main) {
  const exe = (args[0] ?? '').split(' ')[0].split('/').pop();
  if (exe === 'WebKitWebProcess') return 'web';
  if (exe === 'WebKitNetworkProcess') return 'network';
  if (exe === 'WebKitGPUProcess') return 'gpu';
  const line = args.join(' ');
  const flag = (name) => line.match(new RegExp(`--${name}=(\\S+)`))?.[1];
  const type = flag('type');
  if (type === 'renderer') return 'renderer';
  if (type === 'gpu-process') return 'gpu';
  if (type === 'zygote') return 'zygote';
  if (type === 'crashpad-handler') return 'crashpad';
  if (type === 'utility') {
    const sub = flag('utility-sub-type') ?? '';
    return sub.startsWith('network.') ? 'network' : `utility ${sub.split('.').pop()}`;
  }
  if (type) return type;
  return main ? 'main' : exe;
}

// How many GStreamer plugins a process has loaded (the media stack is started on first use).
function gstPlugins(pid) {
  try {
    const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    return new Set(maps.match(/\S*\/gstreamer-1\.0\/\S+/g) ?? []).size;
  } catch {
    return 0;
  }
}

function measureTree(pid) {
  const table = processTable();
  const kinds = {};
  let total = 0;
  let gst = 0;
  let cpu = 0;
  let uss = 0;
  for (const p of treeOf(pid, table)) {
    const { pss: kib, uss: own } = memoryKiB(p);
    uss += own;
    cpu += cpuSeconds(p);
    const kind = kindOf(table.get(p)?.args ?? [], p === pid);
    if (kind === 'web') gst += gstPlugins(p);
    kinds[kind] = (kinds[kind] ?? 0) + kib;
    total += kib;
  }
  return { total, kinds, gst, cpu, uss };
}

async function endTree(pid, stop) {
  const tree = treeOf(pid);
  await stop();
  await sleep(500);
  for (const p of tree) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await sleep(300);
}

// ---- the room ----

async function seedRoom() {
  const reader = await service.member(READER);
  const writers = [await service.member('벤치사진1'), await service.member('벤치사진2'), await service.member('벤치사진3')];
  const room = await service.group(ROOM, [reader.userId, ...writers.map((w) => w.userId)]);
  // A phone-sized photo with detail everywhere (the service keeps the upload and makes a thumbnail).
  const size = { width: 1600, height: 1200 };
  const upload = pictureUploader(makePictures(8, { ...size, seed: 100 }), size);
  let lastSeq = 0;
  let pictures = 0;
  for (let i = 1; i <= ROOM_SIZE; i++) {
    const writer = writers[i % writers.length];
    const from = i % 7 === 0 ? reader.userId : writer.userId;
    const media = [];
    if (i % PICTURE_EVERY === 0) for (let k = 0; k < (i % 25 === 0 ? 3 : 1); k++) media.push(await upload(writer));
    pictures += media.length;
    const sent = await service.post(media.length ? writer.userId : from, room, media.length ? '' : `사진 방 메시지 ${i}번: 하루 종일 열어 두는 방의 기억을 재는 내용입니다.`, media.length ? { media } : {});
    lastSeq = sent.seq;
  }
  await reader.call('PATCH', '/chat/last-read', { body: { last_read_seq: lastSeq, room_id: room } });
  return { pictures };
}

// Runs in the page: loads the room's whole window (scrolling to the top asks for older history),
// walks down through it so every lazy picture comes into view, then rests at the end.
const WALK = `async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const list = () => document.querySelector('.lm-chatroom .message-list');
  const rows = () => document.querySelectorAll('.lm-chatroom .message-row').length;
  for (let i = 0, last = -1, still = 0; i < 120 && rows() < ${ROOM_SIZE} && still < 8; i++) {
    const l = list(); l.scrollTop = 0; l.dispatchEvent(new Event('scroll'));
    await sleep(700);
    still = rows() === last ? still + 1 : 0; last = rows();
  }
  for (let l = list(); l.scrollTop + l.clientHeight < l.scrollHeight - 2; ) {
    l.scrollTop += l.clientHeight; l.dispatchEvent(new Event('scroll'));
    await sleep(120);
    l = list();
  }
  await sleep(2000);
  const images = [...document.querySelectorAll('.lm-chatroom img.message-media__image')];
  return { rows: rows(), images: images.length, loaded: images.filter((i) => i.complete && i.naturalWidth > 0).length };
}`;

// ---- the programs ----

async function runOurs(binary, label) {
  const profile = newProfile({ binary: (dirs) => {
    const copy = join(dirs.bin, 'lumora-chat');
    execFileSync('cp', [binary, copy]);
    return copy;
  } });
  const started = Date.now();
  const session = await Session.start(profile);
  try {
    deliverTicket(profile, (await service.ticket(READER)).ticket);
    await waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 60000, what: 'the signed-in frame' });
    const row = await waitFor(
      () => session.execute("return [...document.querySelectorAll('.lm-list-row__btn')].find((b) => (b.getAttribute('aria-label') || '').startsWith(arguments[0])) ?? null", [ROOM]),
      { timeout: 20000, what: 'the room row' },
    );
    await session.driver.request('POST', `/session/${session.id}/element/${row[ELEMENT]}/click`, {});
    await waitFor(() => session.execute("return !!document.querySelector('.lm-chatroom .message-list')"), { timeout: 20000, what: 'the room' });
    await session.driver.request('POST', `/session/${session.id}/timeouts`, { script: 300_000 });
    const walk = await session.executeAsync(`const done = arguments[0]; (${WALK})().then(done, (e) => done({ error: String(e) }));`);
    if (walk.error) throw new Error(walk.error);
    await sleep(Math.max(0, started + SETTLE_S * 1000 - Date.now()));
    return { label, walk, ...measureTree(session.pid) };
  } finally {
    const pid = session.pid;
    await endTree(pid, () => session.close());
    rmSync(profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

async function runChromium(bundle) {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-memory-chromium-'));
  const port = 9300 + Math.floor(Math.random() * 500);
  const started = Date.now();
  const child = spawn(chromiumPath, [
    `--app=${bundle.origin}/`, `--user-data-dir=${dir}`, `--remote-debugging-port=${port}`,
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-sandbox', '--disable-gpu',
    '--window-size=420,760',
  ], { stdio: 'ignore', env: { ...process.env, HOME: dir } });
  let browser;
  try {
    browser = await waitFor(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => null), { timeout: 30000, what: 'Chromium' });
    const page = await waitFor(() => browser.contexts()[0]?.pages()[0] ?? null, { what: 'the app page' });
    await page.locator('details summary').click({ timeout: 30000 });
    await page.getByPlaceholder('로그인 코드').fill((await service.ticket(READER)).ticket);
    await page.getByRole('button', { name: '확인' }).click();
    await page.locator('.lm-home').waitFor({ timeout: 30000 });
    await page.locator('.lm-list-row__btn', { hasText: ROOM }).first().click();
    await page.locator('.lm-chatroom .message-list').waitFor({ timeout: 20000 });
    const walk = await page.evaluate(`(${WALK})()`);
    await sleep(Math.max(0, started + SETTLE_S * 1000 - Date.now()));
    return { label: 'chromium --app', walk, ...measureTree(child.pid) };
  } finally {
    await endTree(child.pid, async () => {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    });
    await browser?.close().catch(() => {});
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

async function runFloor() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-memory-floor-'));
  const binary = join(dir, 'bare-view');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', binary, join(repoRoot, 'bench', 'memory', 'bare_view.c'), ...flags]);
  for (const d of ['home', 'cache', 'data', 'config']) execFileSync('mkdir', ['-p', join(dir, d)]);
  const env = { ...process.env, HOME: join(dir, 'home'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config') };
  const child = spawn(binary, [], { stdio: 'ignore', env });
  try {
    await sleep(FLOOR_SETTLE_S * 1000);
    return { label: 'bare web view, empty page', ...measureTree(child.pid) };
  } finally {
    await endTree(child.pid, async () => {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    });
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- the run ----

function report(runs) {
  const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.kinds)))];
  const out = { label: runs[0].label, total: median(runs.map((r) => r.total)), uss: median(runs.map((r) => r.uss)), kinds: {} };
  for (const k of kinds) out.kinds[k] = median(runs.map((r) => r.kinds[k] ?? 0));
  const parts = Object.entries(out.kinds).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${mib(v)}`).join(', ');
  const walk = runs[0].walk ? `   [${runs[0].walk.rows} rows, ${runs[0].walk.loaded}/${runs[0].walk.images} pictures drawn, ${runs[0].cpu.toFixed(1)} CPU s${runs[0].kinds.web !== undefined ? `, ${runs[0].gst} GStreamer plugins in the web process` : ''}]` : '';
  console.log(`${out.label.padEnd(28)} total PSS ${mib(out.total).padStart(6)} MiB   (${parts}; private ${mib(out.uss)})${walk}`);
  if (runs.length > 1) console.log(`${''.padEnd(28)} each run: ${runs.map((r) => `${mib(r.total)} (private ${mib(r.uss)})`).join(' ')} MiB`);
  return out;
}

const keyring = await startKeyring();
service = await ChatService.start({ demo: false });
const bundle = await serveBundle();
try {
  const { pictures } = await seedRoom();
  const programs = [];
  if (process.env.LUMORA_BASE_CHAT_BIN) programs.push({ label: 'lumora-chat (baseline)', run: () => runOurs(process.env.LUMORA_BASE_CHAT_BIN, 'lumora-chat (baseline)') });
  programs.push({ label: 'lumora-chat', run: () => runOurs(builtBinary, 'lumora-chat') });
  programs.push({ label: 'chromium --app', run: () => runChromium(bundle) });
  programs.push({ label: 'floor', run: runFloor });
  const only = (process.env.BENCH_PROGRAMS ?? '').split(',').filter(Boolean);
  if (only.length) programs.splice(0, programs.length, ...programs.filter((p) => only.some((o) => p.label.startsWith(o))));
  const results = new Map(programs.map((p) => [p.label, []]));
  // Rounds, so that a slow drift of the machine touches every program alike.
  for (let i = 0; i < RUNS; i++) for (const p of programs) results.get(p.label).push(await p.run());
  console.log(`room of ${ROOM_SIZE} messages with ${pictures} pictures, opened and scrolled through; PSS ${SETTLE_S} s after start (floor: ${FLOOR_SETTLE_S} s), median of ${RUNS} run(s), MiB`);
  const summary = Object.fromEntries([...results].map(([label, runs]) => [label, report(runs)]));
  const peer = summary['chromium --app']?.total;
  if (peer) {
    const ratios = Object.keys(summary).filter((l) => l !== 'chromium --app').map((l) => `${l} ${(summary[l].total / peer).toFixed(2)}`);
    console.log(`ratio to chromium: ${ratios.join(', ')}`);
  }
  if (summary.floor && Object.keys(summary).some((l) => l.startsWith('lumora-chat'))) {
    const above = Object.keys(summary).filter((l) => l.startsWith('lumora-chat')).map((l) => `${l} ${mib(summary[l].total - summary.floor.total)} MiB`);
    console.log(`above the floor: ${above.join(', ')}`);
  }
} finally {
  await bundle.close();
  await service.stop();
  await keyring.stop();
}
