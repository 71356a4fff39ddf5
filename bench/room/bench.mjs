// Room benchmark, in the real executable driven through WebDriver against the stand-in service:
//  (a) live latency: from the service storing a message (its own created_at) to the message's row
//      drawn in the open room, over 200 messages sent one at a time, beside the bare round trip of
//      the catch-up request (one page after a seq) timed from the page in the same run;
//  (b) opening a room of 400 messages: from the click on its row to the first frame that shows
//      the list positioned at its end;
//  (c) row renders when one live message arrives in a window of 400 (every render of the row
//      component is counted from the page; nothing in the product is built for it).
// Run it through bench/room/run.sh (it needs a display and a private D-Bus session).
import { createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Session, newProfile, repoRoot, builtBinary, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { ChatService, deliverTicket, startKeyring } from '../../tests/e2e/chat_support.mjs';

const LIVE_MESSAGES = Number(process.env.BENCH_MESSAGES ?? 200);
const ROOM_SIZE = 400;
const OPENS = Number(process.env.BENCH_OPENS ?? 5);
const WINDOW = 400;
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 800); // late renders of one arrival (read counts, media, viewport report)
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
const median = (xs) => quantile(xs, 0.5);
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** The page script, built from the UI's own sources with the deployment settings of the build. */
async function pageScript() {
  const settingsFile = process.env.LUMORA_UI_SETTINGS ?? join(dirname(builtBinary), 'ui-settings.json');
  if (!existsSync(settingsFile)) throw new Error(`no UI settings at ${settingsFile}`);
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  const define = Object.fromEntries(Object.entries(settings).map(([k, v]) => [`import.meta.env.${k}`, JSON.stringify(v)]));
  const esbuild = createRequire(join(repoRoot, 'ui', 'package.json'))('esbuild');
  const out = await esbuild.build({
    entryPoints: [join(repoRoot, 'bench', 'room', 'page.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'LumoraRoomBench',
    target: 'es2022',
    define,
    write: false,
    logLevel: 'silent',
  });
  return `${out.outputFiles[0].text}\nwindow.LumoraRoomBench = LumoraRoomBench;`;
}

const keyring = await startKeyring();
const service = await ChatService.start({ demo: false });
let session;
try {
  const reader = await service.ticket('벤치읽는사람');
  const readerId = reader.user_id;
  const writer = await service.member('벤치보내는사람');
  const room = await service.group('벤치 방', [readerId, writer.userId]);
  // Another session of the reader, for the timed requests and the read position.
  const readerApi = await service.member('벤치읽는사람');

  let lastSeq = 0;
  let firstSeq = null;
  for (let i = 1; i <= ROOM_SIZE; i++) {
    const from = i % 5 === 0 ? readerId : writer.userId;
    const sent = await service.post(from, room, `기록 메시지 ${i}번: 방을 여는 시간을 재기 위한 내용입니다.`);
    firstSeq ??= sent.seq;
    lastSeq = sent.seq;
  }
  // Read to the end: the room opens at its newest message.
  await readerApi.call('PATCH', '/chat/last-read', { body: { last_read_seq: lastSeq, room_id: room } });

  const profile = newProfile();
  session = await Session.start(profile);
  deliverTicket(profile, (await service.ticket('벤치읽는사람')).ticket);
  await waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 60000, what: 'the signed-in frame' }).catch(
    async (error) => {
      throw new Error(`${error.message}; the page shows: ${await session.execute('return document.body.innerText')}`);
    },
  );
  await session.execute(await pageScript());
  const bench = (call, args = []) =>
    session.executeAsync(
      `const [call, args, done] = arguments;
       Promise.resolve(window.LumoraRoomBench[call](...args)).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: String(error && error.stack || error) }));`,
      [call, args],
    ).then((r) => {
      if (!r.ok) throw new Error(`${call}: ${r.error}`);
      return r.value;
    });
  const click = (id) => session.driver.request('POST', `/session/${session.id}/element/${id}/click`, {});
  const roomButton = () =>
    waitFor(
      () =>
        session.execute(
          "return [...document.querySelectorAll('.lm-list-row__btn')].find((b) => (b.getAttribute('aria-label') || '').startsWith('벤치 방')) ?? null",
        ),
      { timeout: 20000, what: 'the room row' },
    );

  // ---- (b) opening the room ----
  const opens = [];
  for (let i = 0; i < OPENS; i++) {
    const button = await roomButton();
    await bench('forgetRows');
    await bench('armOpen');
    await click(button[ELEMENT]);
    opens.push(await bench('openResult'));
    await sleep(700);
    if (i < OPENS - 1) {
      await session.execute("document.querySelector('.lm-chat-back')?.click()");
      await sleep(300);
    }
  }

  // ---- (c) a window of 400 held messages (the list draws those near the view) ----
  await waitFor(() => bench('probeRenders'), { what: 'the row component' });
  await waitFor(
    async () => {
      if ((await bench('lowestSeq')) <= firstSeq) return true;
      await bench('scrollList', ['top']);
      return false;
    },
    { timeout: 60000, interval: 1100, what: `the room's first message (a window of ${WINDOW})` },
  );
  // Back to the end: the rows below the view are drawn as the list comes near them, a step at a
  // time, until the newest is in view and only the newest rows stay.
  for (let i = 0; i < 8; i++) {
    await bench('scrollList', ['end']);
    await sleep(i === 0 ? 1500 : 300);
  }
  const windowRows = await bench('rowCount');
  await bench('takeRenders');

  // ---- (a) 200 live messages, one at a time; (c) counted for every arrival ----
  const latency = [];
  const domLatency = [];
  const stages = [];
  const floor = [];
  const arrivals = [];
  for (let i = 1; i <= LIVE_MESSAGES; i++) {
    const sent = await service.post(writer.userId, room, `실시간 메시지 ${i}`);
    const storedAt = Date.parse(sent.created_at);
    const seen = await bench('rowPainted', [sent.seq]);
    latency.push(seen.paintAt - storedAt);
    domLatency.push(seen.domAt - storedAt);
    const signal = await bench('signalAt', [sent.seq]);
    if (signal !== null) {
      const drain = await bench('drainCalls', [signal, seen.domAt]);
      stages.push({
        signal: signal - storedAt,
        toRequest: drain ? drain.requestAt - signal : NaN,
        request: drain ? drain.answeredAt - drain.requestAt : NaN,
        toRow: drain ? seen.domAt - drain.answeredAt : NaN,
        paint: seen.paintAt - seen.domAt,
      });
    }
    await sleep(SETTLE_MS);
    const rendered = await bench('takeRenders');
    const top = await session.execute("return Number(document.querySelector('.lm-chatroom .message-row')?.dataset.seq)");
    const rows = new Set(rendered.map((r) => r.seq));
    const others = [...rows].filter((s) => s !== sent.seq);
    arrivals.push({ seq: sent.seq, renders: rendered.length, rows: rows.size, others, top: others.filter((s) => s === top).length });
    // The floor: the catch-up request for this message, alone on the wire.
    floor.push((await bench('timeDrain', [readerApi.token, room, sent.seq - 1])).ms);
  }
  const rowsAfter = await bench('rowCount');

  const p50 = median(latency);
  const p99 = quantile(latency, 0.99);
  const f50 = median(floor);
  const f99 = quantile(floor, 0.99);
  console.log(`(a) live message, stored → row drawn, ${LIVE_MESSAGES} messages (window ${windowRows} rows):`);
  console.log(`    latency      p50 ${fmt(p50)}   p99 ${fmt(p99)}   (row in the page: p50 ${fmt(median(domLatency))}, p99 ${fmt(quantile(domLatency, 0.99))})`);
  if (stages.length > 0) {
    const stage = (key) => {
      const xs = stages.map((x) => x[key]).filter((x) => Number.isFinite(x));
      return xs.length ? `${fmt(median(xs))} / ${fmt(quantile(xs, 0.99))}` : 'n/a';
    };
    console.log(`    stages (${stages.length} traced), p50 / p99:`);
    console.log(`      store → realtime signal in the page     ${stage('signal')}`);
    console.log(`      signal → drain request out              ${stage('toRequest')}`);
    console.log(`      drain request → answer read             ${stage('request')}`);
    console.log(`      answer → row in the page (merge, render) ${stage('toRow')}`);
    console.log(`      row → drawn                             ${stage('paint')}`);
  }
  console.log(`    one drain    p50 ${fmt(f50)}   p99 ${fmt(f99)}   (getChatMessages after a seq, from the page)`);
  console.log(`    ratio latency / drain round trip: p50 ${(p50 / f50).toFixed(2)}   p99 ${(p99 / f99).toFixed(2)}`);
  console.log(`(b) opening a room of ${ROOM_SIZE} messages, click → first positioned frame (${opens[0].rows} rows):`);
  console.log(`    median frame ${fmt(median(opens.map((o) => o.frameMs)))}, drawn ${fmt(median(opens.map((o) => o.paintMs)))}; each: ${opens.map((o) => o.paintMs.toFixed(0)).join(' ')} ms`);
  const rowsPer = arrivals.map((a) => a.rows);
  const othersTotal = arrivals.reduce((n, a) => n + a.others.length, 0);
  const topTotal = arrivals.reduce((n, a) => n + a.top, 0);
  console.log(`(c) rows rendered per live arrival in a window of ${WINDOW} held, ${windowRows} drawn (${rowsAfter} after), over ${arrivals.length} arrivals:`);
  console.log(`    rows median ${median(rowsPer)}, max ${Math.max(...rowsPer)}; render calls median ${median(arrivals.map((a) => a.renders))}`);
  console.log(`    rows other than the new one: ${othersTotal} in all, of which ${topTotal} the new top row (its predecessor left the window)`);
  const spread = new Map();
  for (const a of arrivals) {
    const extra = a.others.length - a.top;
    spread.set(extra, (spread.get(extra) ?? 0) + 1);
  }
  console.log(`    further rows per arrival → arrivals: ${[...spread].sort((x, y) => x[0] - y[0]).map(([k, n]) => `${k}→${n}`).join(', ')}`);
  const worst = arrivals.reduce((w, a) => (a.others.length > w.others.length ? a : w), arrivals[0]);
  console.log(`    most: seq ${worst.seq}, others ${worst.others.slice(0, 12).join(' ')}${worst.others.length > 12 ? ' …' : ''}`);
  const first = arrivals[0];
  console.log(`    first arrival: seq ${first.seq}, ${first.renders} render calls of ${first.rows} rows${first.others.length ? `, others ${first.others.slice(0, 8).join(' ')}${first.others.length > 8 ? ' …' : ''}` : ''}`);
} finally {
  await session?.close();
  await service.stop();
  await keyring.stop();
}
