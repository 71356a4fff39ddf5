// Bridge benchmark, in the real executable driven through WebDriver:
//  1. invoke round trip of a trivial command ("plugin:app|version"), 2,000 sequential calls in each
//     of 8 fresh sessions, then of real ones (an event with a payload of message rows, secret_load
//     against a running keyring, a small proxy fetch from loopback), next to the floor of the web
//     view's message channel itself (a message the shell refuses before any command runs); with
//     BRIDGE_BASE_BIN set, the same figures for that build in the same run, the two programs taking
//     turns. Round trips vary by a factor of 2 or more from one session to the next on a busy
//     machine: compare builds only over many sessions of the same run;
//  2. HTTP proxy throughput streaming a 50 MiB body from a loopback server: through the page's proxy
//     fetch (ui/bridge/http.ts, which reads bodies through their body URL) and through the raw
//     proxy commands (chunks over the bridge), against the web view's own fetch of the same body in
//     the same run;
//  3. small answers: the time of one proxied request by body size, body read over the bridge
//     against body read through the body URL, and the web view's own fetch.
// Run it through bench/bridge/run.sh (it needs a display and a private D-Bus session).
// Knobs for shorter trials: BENCH_BODY_MIB (50), BENCH_RUNS (3), BENCH_SMALL_REQUESTS (200 per size).
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { Session, newProfile, programPids } from '../../tests/e2e/harness.mjs';
import { pageModule } from '../../tests/e2e/page_modules.mjs';
import { startKeyring } from '../../tests/e2e/chat_support.mjs';

const knob = (name, fallback) => {
  const value = Number(process.env[name]);
  return Number.isInteger(value) && value > 0 ? value : fallback;
};

// Knobs for shorter trial runs: BRIDGE_CALLS (trivial calls per session), BRIDGE_ROUNDS (sessions
// per build in part 1), BRIDGE_PARTS ("invoke", "proxy" or both, comma-separated), BRIDGE_BASE_BIN
// (another build of the program to measure part 1 against), BRIDGE_KINDS (which calls part 1
// times: trivial, floor, emit, secret, fetch).
const CALLS = Number(process.env.BRIDGE_CALLS ?? 2_000);
const ROUNDS = Number(process.env.BRIDGE_ROUNDS ?? 8);
const PARTS = (process.env.BRIDGE_PARTS ?? 'invoke,proxy').split(',');
const BASE_BIN = process.env.BRIDGE_BASE_BIN;
const KINDS = (process.env.BRIDGE_KINDS ?? 'trivial,floor,emit,secret,fetch').split(',');
const BATCH = 100; // performance.now() has 1 ms resolution in the web view: time calls in batches
const BODY_MIB = knob('BENCH_BODY_MIB', 50);
const RUNS = knob('BENCH_RUNS', 3);
const SMALL_REQUESTS = knob('BENCH_SMALL_REQUESTS', 200);
const SMALL_BATCH = 20;
const SMALL_SIZES = [256, 2048, 8192, 16384, 32768, 131072];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};

// The body: 50 MiB of a repeating pattern, sent in 1 MiB writes that respect back-pressure. The
// page's origin is the internal one, so its own fetch needs the CORS header.
function startServer() {
  const piece = Buffer.alloc(1 << 20);
  for (let i = 0; i < piece.length; i++) piece[i] = i & 0xff;
  const server = createServer((req, res) => {
    if (req.url === '/small') {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify({ ok: true, items: [1, 2, 3] }));
      return;
    }
    const small = /^\/small\/(\d+)$/.exec(req.url);
    if (small) {
      // A JSON-like answer of the asked size, as the chat API sends them.
      const body = Buffer.alloc(Number(small[1]), 'x');
      body[0] = 0x22;
      body[body.length - 1] = 0x22;
      res.writeHead(200, {
        'content-type': 'application/json',
        'content-length': String(body.length),
        'access-control-allow-origin': '*',
      });
      res.end(body);
      return;
    }
    if (req.url !== '/blob') {
      res.writeHead(404, { 'access-control-allow-origin': '*' }).end();
      return;
    }
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': String(BODY_MIB * piece.length),
      'access-control-allow-origin': '*',
    });
    let left = BODY_MIB;
    const pump = () => {
      while (left > 0) {
        left--;
        if (!res.write(piece)) return res.once('drain', pump);
      }
      res.end();
    };
    pump();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(8787, '127.0.0.1', () => resolve(server));
  });
}

// Times `calls` sequential round trips of one kind in batches; "floor" posts straight to the
// message handler a message the shell refuses as malformed, so no command runs.
const INVOKE = `const [kind, calls, batch, url, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  const handler = window.webkit.messageHandlers.lumora;
  const smallFetch = async () => {
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    const response = await bridge.invoke('plugin:http|fetch_send', { rid });
    for (;;) {
      const chunk = await bridge.invoke('plugin:http|fetch_read_body', { rid: response.rid });
      if (new Uint8Array(chunk, chunk.byteLength - 1)[0] === 1) break;
    }
  };
  const rows = Array.from({ length: 20 }, (_, i) => ({
    id: 'm' + i, roomId: 'r1', sender: { id: 'u' + (i % 3), name: '회원 ' + i },
    text: '안녕하세요, 오늘 모임은 7시에 시작합니다. '.repeat(3), sentAt: 1765000000000 + i, reactions: [],
  }));
  const one = {
    trivial: () => bridge.invoke('plugin:app|version'),
    emit: () => bridge.invoke('plugin:event|emit', { event: 'bench', payload: { rows } }),
    secret: () => bridge.invoke('secret_load', { key: 'bench_token' }),
    fetch: smallFetch,
    floor: () => handler.postMessage(0).catch(() => {}),
  }[kind];
  (async () => {
    const means = [];
    const start = performance.now();
    for (let b = 0; b < calls / batch; b++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) await one();
      means.push((performance.now() - t0) / batch);
    }
    return { means, total: performance.now() - start };
  })().then(done, (e) => done({ error: String(e) }));`;

// What part 1 measures: [kind, label, calls, batch].
const INVOKE_KINDS = [
  ['trivial', '"plugin:app|version"', CALLS, BATCH],
  ['floor', 'message channel floor (refused message)', CALLS, BATCH],
  ['emit', '"plugin:event|emit" of 20 message rows (about 6 KiB of JSON)', CALLS, BATCH],
  ['secret', 'secret_load of a stored key', Math.max(100, CALLS / 5), BATCH / 5],
  ['fetch', 'small proxy fetch (fetch, fetch_send, 2 body reads)', Math.max(50, CALLS / 20), BATCH / 10],
];

const PROXY = `const [url, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  (async () => {
    const t0 = performance.now();
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    const response = await bridge.invoke('plugin:http|fetch_send', { rid });
    let bytes = 0, reads = 0;
    for (;;) {
      const chunk = await bridge.invoke('plugin:http|fetch_read_body', { rid: response.rid });
      reads++;
      if (new Uint8Array(chunk, chunk.byteLength - 1)[0] === 1) break;
      bytes += chunk.byteLength - 1;
    }
    return { ms: performance.now() - t0, bytes, reads, status: response.status };
  })().then(done, (e) => done({ error: String(e) }));`;

const PAGE_PROXY = `const [url, done] = arguments;
  (async () => {
    const t0 = performance.now();
    const response = await window.__benchHttp.fetch(url);
    const reader = response.body.getReader();
    let bytes = 0, reads = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      bytes += value.byteLength;
      reads++;
    }
    return { ms: performance.now() - t0, bytes, reads, status: response.status };
  })().then(done, (e) => done({ error: String(e) }));`;

// The body URL read by the page's own fetch alone, without the stream http.ts wraps around it:
// the floor of the internal-origin path.
const BODY_URL = `const [url, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  (async () => {
    const t0 = performance.now();
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    const sent = await bridge.invoke('plugin:http|fetch_send', { rid });
    const response = await fetch(sent.bodyUrl, { cache: 'no-store' });
    const reader = response.body.getReader();
    let bytes = 0, reads = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      bytes += value.byteLength;
      reads++;
    }
    return { ms: performance.now() - t0, bytes, reads, status: response.status };
  })().then(done, (e) => done({ error: String(e) }));`;

// Small answers, timed in batches: the body read over the bridge ("bridge"), through the body URL
// ("url"), or by the web view's own fetch ("web"). The ways take turns batch by batch, so that the
// load of a shared machine falls on all of them alike.
const SMALL = `const [url, ways, requests, batch, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  const one = async (way) => {
    if (way === 'web') return (await fetch(url, { cache: 'no-store' })).arrayBuffer().then((b) => b.byteLength);
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    const sent = await bridge.invoke('plugin:http|fetch_send', { rid });
    if (way === 'url') {
      if (!sent.bodyUrl) throw new Error('no body URL');
      return (await fetch(sent.bodyUrl, { cache: 'no-store' })).arrayBuffer().then((b) => b.byteLength);
    }
    let bytes = 0;
    for (;;) {
      const chunk = await bridge.invoke('plugin:http|fetch_read_body', { rid: sent.rid });
      if (new Uint8Array(chunk, chunk.byteLength - 1)[0] === 1) return bytes;
      bytes += chunk.byteLength - 1;
    }
  };
  (async () => {
    const means = Object.fromEntries(ways.map((w) => [w, []]));
    const bytes = {};
    for (let b = 0; b < requests / batch; b++) {
      for (const way of ways) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) bytes[way] = await one(way);
        means[way].push((performance.now() - t0) / batch);
      }
    }
    return { means, bytes };
  })().then(done, (e) => done({ error: String(e) }));`;

const WEB_FETCH = `const [url, done] = arguments;
  (async () => {
    const t0 = performance.now();
    const response = await fetch(url, { cache: 'no-store' });
    const reader = response.body.getReader();
    let bytes = 0, reads = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      bytes += value.byteLength;
      reads++;
    }
    return { ms: performance.now() - t0, bytes, reads, status: response.status };
  })().then(done, (e) => done({ error: String(e) }));`;

// CPU time (user + system, in clock ticks of 10 ms) of the program and every process it started
// (the web view's web and network processes): on a shared machine a steadier figure of the work
// a body costs than the wall time.
function cpuTicks(roots) {
  const stats = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const mine = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, st] of stats) {
      if (!mine.has(pid) && mine.has(st.ppid)) {
        mine.add(pid);
        grew = true;
      }
    }
  }
  let ticks = 0;
  for (const pid of mine) ticks += stats.get(pid)?.ticks ?? 0;
  return ticks;
}

function mibPerSecond({ ms, bytes }) {
  return bytes / (1 << 20) / (ms / 1000);
}

// One session per build and round, one build after the other and never two at once: a second
// program running beside the first slows the first one's round trips by half or more. The order
// alternates from round to round. Each kind is timed after a warm-up: the first calls pay for lazy
// set-up on both sides.
async function measureInvoke(binary, kinds) {
  const session = await Session.start(newProfile(binary ? { binary } : {}));
  try {
    const saved = await session.invoke('secret_save', { key: 'bench_token', value: 'x'.repeat(200) });
    if (!saved.ok) throw new Error(`secret_save: ${saved.error}`);
    const url = 'http://127.0.0.1:8787/small';
    const figures = {};
    for (const [kind, , calls, batch] of kinds) {
      await session.executeAsync(INVOKE, [kind, Math.min(calls, 10 * batch), batch, url]);
      const r = await session.executeAsync(INVOKE, [kind, calls, batch, url]);
      if (r.error) throw new Error(`${kind}: ${r.error}`);
      figures[kind] = r;
    }
    return figures;
  } finally {
    await session.close();
  }
}

async function invokePart() {
  const builds = BASE_BIN ? [['this build', null], ['base', BASE_BIN]] : [['this build', null]];
  const kinds = INVOKE_KINDS.filter(([k]) => KINDS.includes(k));
  const runs = new Map(builds.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...builds].reverse() : builds;
    for (const [name, binary] of order) runs.get(name).push(await measureInvoke(binary, kinds));
  }
  console.log('invoke round trip, sequential calls timed in batches (per-call figures are batch means),');
  console.log(`  ${ROUNDS} session(s) per build, one at a time; figures over the batches of all sessions`);
  for (const [kind, label, calls, batch] of kinds) {
    console.log(`${label}: ${ROUNDS} x ${calls} calls, batches of ${batch}`);
    const p50 = {};
    for (const [name] of builds) {
      const all = runs.get(name).map((f) => f[kind]);
      const means = all.flatMap((r) => r.means);
      const total = all.reduce((sum, r) => sum + r.total, 0);
      p50[name] = median(means);
      const sessions = all.map((r) => median(r.means).toFixed(2)).join(' ');
      console.log(
        `  ${name.padEnd(10)} median ${p50[name].toFixed(3)} ms  p90 ${quantile(means, 0.9).toFixed(3)} ms  ` +
          `p99 ${quantile(means, 0.99).toFixed(3)} ms  mean ${(total / (ROUNDS * calls)).toFixed(3)} ms` +
          `  (session medians ${sessions})`,
      );
    }
    if (BASE_BIN) console.log(`  ratio this build / base (median) ${(p50['this build'] / p50.base).toFixed(3)}`);
  }
  // How far a call lies above the channel's floor, paired within each session: a slow session
  // (another program busy on the machine) lifts both alike.
  if (kinds.some(([k]) => k === 'floor')) {
    console.log('above the channel floor, median over sessions of (kind median - floor median)');
    for (const [kind, label] of kinds.filter(([k]) => k !== 'floor')) {
      const line = builds.map(([name]) => {
        const gaps = runs.get(name).map((f) => median(f[kind].means) - median(f.floor.means));
        return `${name} ${median(gaps).toFixed(3)} ms`;
      });
      console.log(`  ${label}: ${line.join(', ')}`);
    }
  }
}

async function proxyPart() {
  const session = await Session.start(newProfile());
  try {
    const url = 'http://127.0.0.1:8787/blob';
    const hasUrl = await session.executeAsync(`const done = arguments[0];
      const b = window.__LUMORA_BRIDGE__;
      b.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:8787/small/16', headers: [], data: null } })
        .then((rid) => b.invoke('plugin:http|fetch_send', { rid }))
        .then((sent) => { b.invoke('plugin:http|fetch_cancel_body', { rid: sent.rid }); done(!!sent.bodyUrl); }, () => done(false));`);
    await session.execute(await pageModule('bridge/http.ts', '__benchHttp'));
    const page = [];
    const direct = [];
    const proxy = [];
    const web = [];
    const roots = await programPids(session.profile);
    for (let run = 0; run < RUNS; run++) {
      const ways = [[PAGE_PROXY, page], ...(hasUrl ? [[BODY_URL, direct]] : []), [PROXY, proxy], [WEB_FETCH, web]];
      for (const [script, into] of ways) {
        const before = cpuTicks(roots);
        const r = await session.executeAsync(script, [url]);
        r.cpuMs = (cpuTicks(roots) - before) * 10;
        if (r.error) throw new Error(r.error);
        if (r.status !== 200 || r.bytes !== BODY_MIB << 20) {
          throw new Error(`incomplete body: status ${r.status}, ${r.bytes} bytes`);
        }
        into.push(r);
      }
    }
    const pageRate = median(page.map(mibPerSecond));
    const proxyRate = median(proxy.map(mibPerSecond));
    const webRate = median(web.map(mibPerSecond));
    console.log(`HTTP body of ${BODY_MIB} MiB from 127.0.0.1, median of ${RUNS} runs each`);
    const cpu = (runs) => `${(median(runs.map((r) => r.cpuMs)) / BODY_MIB).toFixed(1)} CPU ms/MiB`;
    const ratios = [];
    console.log(`  page proxy fetch ${pageRate.toFixed(1)} MiB/s, ${cpu(page)} (${page[0].reads} chunks per body)`);
    if (hasUrl) {
      const directRate = median(direct.map(mibPerSecond));
      console.log(`  body URL alone   ${directRate.toFixed(1)} MiB/s, ${cpu(direct)} (${direct[0].reads} chunks per body)`);
      ratios.push(['body URL alone', directRate]);
    }
    console.log(`  proxy commands   ${proxyRate.toFixed(1)} MiB/s, ${cpu(proxy)} (${proxy[0].reads} reads per body)`);
    console.log(`  web view fetch   ${webRate.toFixed(1)} MiB/s, ${cpu(web)}`);
    console.log(`  ratio page proxy fetch / web view fetch ${(pageRate / webRate).toFixed(3)}`);
    console.log(`  ratio proxy commands / web view fetch ${(proxyRate / webRate).toFixed(3)}`);
    for (const [name, rate] of ratios) console.log(`  ratio ${name} / web view fetch ${(rate / webRate).toFixed(3)}`);

    console.log(`small answers: ms per request (median of batch means, ${SMALL_REQUESTS} requests per size)`);
    const ways = hasUrl ? ['bridge', 'url', 'web'] : ['bridge', 'web'];
    console.log(`  ${'bytes'.padStart(7)} ${ways.map((w) => w.padStart(8)).join(' ')}`);
    for (const size of SMALL_SIZES) {
      const smallUrl = `http://127.0.0.1:8787/small/${size}`;
      await session.executeAsync(SMALL, [smallUrl, ways, SMALL_BATCH, SMALL_BATCH]); // warm-up
      const r = await session.executeAsync(SMALL, [smallUrl, ways, SMALL_REQUESTS, SMALL_BATCH]);
      if (r.error) throw new Error(`${size}: ${r.error}`);
      for (const way of ways) {
        if (r.bytes[way] !== size) throw new Error(`${way} ${size}: ${r.bytes[way]} bytes`);
      }
      console.log(`  ${String(size).padStart(7)} ${ways.map((w) => median(r.means[w]).toFixed(3).padStart(8)).join(' ')}`);
    }
  } finally {
    await session.close();
  }
}

async function main() {
  const server = await startServer();
  const keyring = PARTS.includes('invoke') ? await startKeyring() : null;
  try {
    if (PARTS.includes('invoke')) await invokePart();
    if (PARTS.includes('proxy')) await proxyPart();
  } finally {
    await keyring?.stop();
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
