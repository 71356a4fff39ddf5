// Soak: the real shell for SOAK_MINUTES (30 by default) with a member at the desk. The pointer
// moves every 10 s, another member posts every 10 s across three rooms, the member switches room
// every minute, a picture arrives every 5 minutes, and the service restarts once in the middle.
// Every minute it prints the total PSS of the program's processes, the shell's resource table
// and its open connections; at the end the PSS growth from minute 5 and the messages lost and
// duplicated. Run inside scripts/desktop-session.sh (bench/soak/run.sh does).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { newProfile, sleep, waitFor, x11 } from '../../tests/e2e/harness.mjs';
import { ChatService, signedInSession, startKeyring } from '../../tests/e2e/chat_support.mjs';
import { Screen } from '../../tests/e2e/journey_support.mjs';

const MINUTES = Number(process.env.SOAK_MINUTES ?? 30);
const ROOMS = ['소크 첫째 모임', '소크 둘째 모임', '소크 셋째 모임'];
const A = '오래켜두는회원';
const B = '꾸준히쓰는회원';

function processTree(pid) {
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    // no children
  }
  return [pid, ...children.flatMap(processTree)];
}

// Total proportional set size of the program's processes, and their private memory (which, unlike
// PSS, does not drop when another web view on the machine maps the same libraries), in KiB.
function memory(pid) {
  const total = { pss: 0, private: 0 };
  for (const p of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
      total.pss += field('Pss');
      total.private += field('Private_Clean') + field('Private_Dirty');
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const mib = (kib) => (kib / 1024).toFixed(1);
const growth = (from, to) => `${(((to - from) / from) * 100).toFixed(1)}%`;

// The shell's last resource-trace line.
function lastTrace(logFile) {
  if (!existsSync(logFile)) return null;
  const lines = readFileSync(logFile, 'utf8').split('\n').filter((l) => l.startsWith('resource-trace '));
  const m = lines[lines.length - 1]?.match(/resources=(\d+) connections=(-?\d+)/);
  return m ? { resources: Number(m[1]), connections: Number(m[2]) } : null;
}

const keyring = await startKeyring();
const dataDir = mkdtempSync(join(tmpdir(), 'lumora-soak-'));
const service = await ChatService.start({ dataDir });
let session;
let running = true;
try {
  const a = (await service.ticket(A)).user_id;
  const b = await service.member(B);
  const keys = [];
  for (const name of ROOMS) keys.push(await service.group(name, [a, b.userId]));
  // A demo picture the other member posts again every 5 minutes.
  const open = await b.call('GET', '/chat/messages', { query: { limit: 50 } });
  const picture = open.items.flatMap((m) => m.media ?? []).find((x) => x.type !== 'video');
  if (!picture) throw new Error('no demo picture');

  const profile = newProfile();
  profile.logFile = join(profile.root, 'program.log');
  profile.env.LUMORA_RESOURCE_TRACE = '10';
  ({ session } = await signedInSession(profile, service, A));
  const screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list');
  let current = 0;
  await screen.openRoom(ROOMS[current]);

  const posted = new Set();
  // Most times each text was seen on screen at once, over every look at a room.
  const seenMax = new Map();
  const look = async () => {
    const rows = await screen.rows();
    const counts = new Map();
    for (const r of rows) if (!r.own) counts.set(r.text, (counts.get(r.text) ?? 0) + 1);
    for (const [text, n] of counts) seenMax.set(text, Math.max(seenMax.get(text) ?? 0, n));
  };

  let serviceUp = true;
  const pointer = (async () => {
    while (running) {
      await x11('xdotool', 'mousemove_relative', '--', '3', '0').catch(() => {});
      await x11('xdotool', 'mousemove_relative', '--', '-3', '0').catch(() => {});
      await sleep(10_000);
    }
  })();
  let n = 0;
  const traffic = (async () => {
    while (running) {
      if (serviceUp) {
        const room = n % ROOMS.length;
        const text = `${ROOMS[room]} 소식 ${++n}번`;
        try {
          if (n % 30 === 0) await service.post(b.userId, keys[room], text, { media: [{ path: picture.path, width: picture.width, height: picture.height, blur: '' }] });
          else await b.send(keys[room], text);
          posted.add(text);
        } catch {
          n -= 1; // the service was on its way down: sent again next time
        }
      }
      await sleep(10_000);
    }
  })();

  // The list reorders as news arrives (every 10 s here), so a click at a row's place on screen may
  // land on its neighbour: the row is clicked as an element instead. A switch that still did not
  // take is tried again, and counted.
  const openRoom = async (name) => {
    await waitFor(() => screen.execute(
      `const row = [...document.querySelectorAll('.lm-list-row')].find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
       row?.querySelector('.lm-list-row__btn')?.click();
       return !!row;`, [name]), { timeout: 20000, what: `the room "${name}" in the chat list` });
    await waitFor(async () => (await screen.textOf('.lm-chat-header__title')) === name, { timeout: 15000, what: `the room "${name}"` });
  };
  let failedSwitches = 0;
  const switchTo = async (room) => {
    for (let attempt = 0; ; attempt++) {
      try {
        if (await screen.shown('.lm-chat-header__title')) await screen.clickButton('채팅 목록으로');
        await openRoom(ROOMS[room]);
        return;
      } catch (e) {
        failedSwitches += 1;
        const state = await screen.execute(`return {
          title: document.querySelector('.lm-chat-header__title')?.textContent ?? null,
          rows: [...document.querySelectorAll('.lm-list-row')].map((r) => [r.querySelector('.lm-list-row__name')?.textContent, r.querySelector('.lm-list-row__btn')?.disabled]),
          body: document.body.innerText.slice(0, 300) }`).catch((x) => String(x));
        console.log(`room switch to ${ROOMS[room]} did not take: ${e.message}; ${JSON.stringify(state)}`);
        if (attempt === 2) throw e;
      }
    }
  };

  const start = Date.now();
  const samples = [];
  console.log(`soak: ${MINUTES} min; every minute the program's total PSS and private memory, the shell's resources and connections, messages posted`);
  for (let minute = 1; minute <= MINUTES; minute++) {
    while (Date.now() - start < minute * 60_000) await sleep(1000);
    if (minute === Math.ceil(MINUTES / 2)) {
      serviceUp = false;
      await service.restart();
      serviceUp = true;
    }
    await look();
    current = (current + 1) % ROOMS.length;
    await switchTo(current);
    const used = memory(session.pid);
    const trace = lastTrace(profile.logFile);
    samples.push(used);
    console.log(`minute ${String(minute).padStart(2)}  pss ${mib(used.pss).padStart(6)} MiB  private ${mib(used.private).padStart(6)} MiB  resources ${trace?.resources ?? '?'}  connections ${trace?.connections ?? '?'}  posted ${posted.size}`);
  }

  running = false;
  await traffic;
  await pointer;
  // A last look at every room once the last message had time to arrive.
  await sleep(5000);
  for (const room of [1, 2, 0].map((i) => (current + i) % ROOMS.length)) {
    await switchTo(room);
    await waitFor(async () => (await screen.rows()).length > 0, { what: `the rows of ${ROOMS[room]}` }).catch(() => {});
    await sleep(2000);
    await look();
  }
  const lost = [...posted].filter((t) => !seenMax.has(t));
  const duplicated = [...seenMax.values()].filter((c) => c > 1).length;
  const from = samples[Math.min(4, samples.length - 1)];
  const to = samples[samples.length - 1];
  const span = `minute ${Math.min(5, samples.length)} -> ${samples.length}`;
  console.log(`pss ${span}: ${mib(from.pss)} -> ${mib(to.pss)} MiB, growth ${growth(from.pss, to.pss)}`);
  console.log(`private ${span}: ${mib(from.private)} -> ${mib(to.private)} MiB, growth ${growth(from.private, to.private)}`);
  console.log(`messages posted ${posted.size}, lost ${lost.length}, duplicated ${duplicated}; room switches tried again ${failedSwitches}`);
  if (lost.length) console.log(`lost: ${lost.slice(0, 10).join(' | ')}`);
} finally {
  running = false;
  await session?.close();
  await service.stop();
  await keyring.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
