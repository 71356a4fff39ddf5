// Scroll benchmark: a room of BENCH_ROOM_SIZE messages (default 5,000; every tenth a picture,
// seeded here) opened at its end, scrolled up by steps of BENCH_STEP_PX (default 200 px) per frame
// to its very first message (older history comes in pages as the top is reached), then down to the
// end again. Printed per program: total PSS at the start, at the top and back at the end (and the
// growth end / start), frames over 50 ms per 100 frames on the way up and down, and the time to
// reach the top. Beside the program: Debian's Chromium in --app mode on the same bundle and
// service. LUMORA_BASE_CHAT_BIN adds another build of the program (the baseline) to the same run,
// LUMORA_BASE_UI_DIST its bundle for a baseline Chromium; BENCH_PROGRAMS (comma-separated label
// prefixes) picks fewer. Run it through bench/scroll/run.sh (display and private D-Bus session).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { Session, newProfile, builtBinary, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { ChatService, deliverTicket, startKeyring } from '../../tests/e2e/chat_support.mjs';
import { serveBundle, chromiumPath } from '../../tests/e2e/browser_support.mjs';
import { makePictures, pictureUploader } from '../common/pictures.mjs';
import { descendants, pssKiB } from '../common/processes.mjs';

const ROOM_SIZE = Number(process.env.BENCH_ROOM_SIZE ?? 5000);
const PICTURE_EVERY = 10;
const STEP_PX = Number(process.env.BENCH_STEP_PX ?? 200);
const LEG_LIMIT_MS = 20 * 60_000;
const ROOM = '벤치 긴 방';
const READER = '벤치스크롤';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const mib = (kib) => (kib / 1024).toFixed(1);

async function seedRoom(service) {
  const reader = await service.member(READER);
  const writers = [];
  // Enough writers that each stays within the service's limit on upload addresses per minute.
  for (let i = 1; i <= 10; i++) writers.push(await service.member(`벤치스크롤${i}`));
  const room = await service.group(ROOM, [reader.userId, ...writers.map((w) => w.userId)]);
  // Each picture is an upload of its own (its own address, its own decoded pixels in the page).
  const size = { width: 1200, height: 900 };
  const upload = pictureUploader(makePictures(6, { ...size, seed: 300 }), size);
  let lastSeq = 0;
  let firstSeq = 0;
  let pictures = 0;
  for (let i = 1; i <= ROOM_SIZE; i++) {
    const writer = writers[i % writers.length];
    if (i % PICTURE_EVERY === 0) {
      pictures++;
      const uploader = writers[pictures % writers.length];
      lastSeq = (await service.post(uploader.userId, room, '', { media: [await upload(uploader)] })).seq;
    } else {
      const text = i % 3 === 0 ? `긴 방 ${i}번: 짧은 말.` : `긴 방 메시지 ${i}번: 처음까지 올라갔다가 끝으로 돌아오는 동안 기억과 프레임을 재는 내용입니다.`;
      lastSeq = (await service.post(i % 7 === 0 ? reader.userId : writer.userId, room, text)).seq;
    }
    firstSeq ||= lastSeq;
  }
  await reader.call('PATCH', '/chat/last-read', { body: { last_read_seq: lastSeq, room_id: room } });
  return { pictures, firstSeq };
}

// Runs in the page: a slice (at most sliceMs) of one leg of the walk, a step per frame, timing
// every frame meanwhile; the leg's state lives on the page between slices. Up ends at the room's
// first message (seq firstSeq or below) with the list at its top, down at the end of the list.
const LEG = `async (direction, step, firstSeq, sliceMs) => {
  const list = () => document.querySelector('.lm-chatroom .message-list');
  const lowest = () => Number(list()?.querySelector('.message-row')?.dataset.seq);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  if (!window.__scrollLeg || window.__scrollLeg.direction !== direction) {
    window.__scrollLeg = { direction, gaps: [], start: performance.now(), last: performance.now() };
  }
  const leg = window.__scrollLeg;
  const sliceStart = performance.now();
  leg.last = performance.now();
  for (;;) {
    const l = list();
    const done =
      direction === 'up' ? l.scrollTop <= 0 && lowest() <= firstSeq : l.scrollTop + l.clientHeight >= l.scrollHeight - 2;
    if (done) break;
    if (performance.now() - sliceStart > sliceMs) return { done: false, lowest: lowest() };
    l.scrollTop += direction === 'up' ? -step : step;
    // A wheel turned at the very top moves nothing and so fires no scroll event of its own.
    if (l.scrollTop <= 0) l.dispatchEvent(new Event('scroll'));
    await frame();
    const now = performance.now();
    leg.gaps.push(now - leg.last);
    leg.last = now;
  }
  window.__scrollLeg = null;
  return {
    done: true,
    ms: performance.now() - leg.start,
    frames: leg.gaps.length,
    slow: leg.gaps.filter((g) => g > 50).length,
    rows: document.querySelectorAll('.lm-chatroom .message-row').length,
    drawnImages: [...document.querySelectorAll('.lm-chatroom img.message-media__image')].filter((i) => i.getAttribute('src')).length,
  };
}`;

async function walk(evaluate, treePid, firstSeq) {
  const settle = async () => {
    await sleep(3000);
    return pssKiB(treePid);
  };
  const leg = async (direction) => {
    const began = Date.now();
    for (;;) {
      const r = await evaluate(`(${LEG})(${JSON.stringify(direction)}, ${STEP_PX}, ${firstSeq}, 30000)`);
      if (r.done) return r;
      if (Date.now() - began > LEG_LIMIT_MS) throw new Error(`the walk ${direction} took too long (at seq ${r.lowest})`);
    }
  };
  const start = await settle();
  const up = await leg('up');
  const top = await settle();
  const down = await leg('down');
  const end = await settle();
  return { start, top, end, up, down, supports: await evaluate('CSS.supports("content-visibility", "auto")') };
}

async function runOurs(service, firstSeq, binary, label) {
  const profile = newProfile({
    binary: (dirs) => {
      const copy = join(dirs.bin, 'lumora-chat');
      execFileSync('cp', [binary, copy]);
      return copy;
    },
  });
  const session = await Session.start(profile);
  try {
    deliverTicket(profile, (await service.ticket(READER)).ticket);
    await waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 60000, what: 'the signed-in frame' });
    const row = await waitFor(
      () => session.execute("return [...document.querySelectorAll('.lm-list-row__btn')].find((b) => (b.getAttribute('aria-label') || '').startsWith(arguments[0])) ?? null", [ROOM]),
      { timeout: 20000, what: 'the room row' },
    );
    await session.driver.request('POST', `/session/${session.id}/element/${row[ELEMENT]}/click`, {});
    await waitFor(() => session.execute("return document.querySelectorAll('.lm-chatroom .message-row').length > 0"), { timeout: 20000, what: 'the room' });
    await session.driver.request('POST', `/session/${session.id}/timeouts`, { script: 120_000 });
    const evaluate = async (code) => {
      const r = await session.executeAsync(`const done = arguments[0]; Promise.resolve(${code}).then((v) => done({ v }), (e) => done({ error: String(e) }));`);
      if (r.error) throw new Error(r.error);
      return r.v;
    };
    return { label, ...(await walk(evaluate, session.pid, firstSeq)) };
  } finally {
    const tree = descendants(session.pid);
    await session.close();
    for (const p of tree) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    rmSync(profile.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

async function runChromium(service, firstSeq, bundleDir, label) {
  const bundle = await serveBundle(bundleDir);
  const dir = mkdtempSync(join(tmpdir(), 'lumora-scroll-chromium-'));
  const port = 9300 + Math.floor(Math.random() * 500);
  const child = spawn(
    chromiumPath,
    [
      `--app=${bundle.origin}/`, `--user-data-dir=${dir}`, `--remote-debugging-port=${port}`,
      '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-sandbox', '--disable-gpu', '--window-size=420,760',
    ],
    { stdio: 'ignore', env: { ...process.env, HOME: dir } },
  );
  let browser;
  try {
    browser = await waitFor(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => null), { timeout: 30000, what: 'Chromium' });
    const page = await waitFor(() => browser.contexts()[0]?.pages()[0] ?? null, { what: 'the app page' });
    await page.locator('details summary').click({ timeout: 30000 });
    await page.getByPlaceholder('로그인 코드').fill((await service.ticket(READER)).ticket);
    await page.getByRole('button', { name: '확인' }).click();
    await page.locator('.lm-home').waitFor({ timeout: 30000 });
    await page.locator('.lm-list-row__btn', { hasText: ROOM }).first().click();
    await page.locator('.lm-chatroom .message-row').first().waitFor({ timeout: 20000 });
    return { label, ...(await walk((code) => page.evaluate(code), child.pid, firstSeq)) };
  } finally {
    const tree = descendants(child.pid);
    await browser?.close().catch(() => {});
    child.kill('SIGTERM');
    await sleep(500);
    for (const p of tree) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await bundle.close();
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

function report(r) {
  const per100 = (leg) => ((leg.slow / Math.max(1, leg.frames)) * 100).toFixed(1);
  console.log(
    `${r.label.padEnd(26)} PSS start ${mib(r.start)}  top ${mib(r.top)}  end ${mib(r.end)} MiB (end/start ${((r.end / r.start - 1) * 100).toFixed(1)} %)` +
      `   frames > 50 ms per 100: up ${per100(r.up)}, down ${per100(r.down)}   to the top ${(r.up.ms / 1000).toFixed(1)} s, back ${(r.down.ms / 1000).toFixed(1)} s` +
      `   [${r.up.rows} rows at the top, ${r.up.frames}+${r.down.frames} frames, pictures with an address: top ${r.up.drawnImages}, end ${r.down.drawnImages}; content-visibility ${r.supports ? 'yes' : 'no'}]`,
  );
}

const keyring = await startKeyring();
const service = await ChatService.start({ demo: false });
try {
  const seeded = Date.now();
  const { pictures, firstSeq } = await seedRoom(service);
  console.log(`room of ${ROOM_SIZE} messages with ${pictures} pictures (seeded in ${((Date.now() - seeded) / 1000).toFixed(0)} s); steps of ${STEP_PX} px per frame`);
  const programs = [];
  if (process.env.LUMORA_BASE_CHAT_BIN) programs.push({ label: 'lumora-chat (baseline)', run: () => runOurs(service, firstSeq, process.env.LUMORA_BASE_CHAT_BIN, 'lumora-chat (baseline)') });
  programs.push({ label: 'lumora-chat', run: () => runOurs(service, firstSeq, builtBinary, 'lumora-chat') });
  if (process.env.LUMORA_BASE_UI_DIST) programs.push({ label: 'chromium --app (baseline)', run: () => runChromium(service, firstSeq, process.env.LUMORA_BASE_UI_DIST, 'chromium --app (baseline)') });
  programs.push({ label: 'chromium --app', run: () => runChromium(service, firstSeq, undefined, 'chromium --app') });
  const only = (process.env.BENCH_PROGRAMS ?? '').split(',').filter(Boolean);
  for (const p of programs) {
    if (only.length && !only.some((o) => p.label.startsWith(o))) continue;
    report(await p.run());
  }
} finally {
  await service.stop();
  await keyring.stop();
}
