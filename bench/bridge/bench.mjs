// Bridge benchmark, in the real executable driven through WebDriver:
//  1. invoke round trip of a trivial command ("plugin:app|version"), 10,000 sequential calls;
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

const knob = (name, fallback) => {
  const value = Number(process.env[name]);
  return Number.isInteger(value) && value > 0 ? value : fallback;
};

const CALLS = 10_000;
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

const INVOKE = `const [calls, batch, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  (async () => {
    const means = [];
    const start = performance.now();
    for (let b = 0; b < calls / batch; b++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) await bridge.invoke('plugin:app|version');
      means.push((performance.now() - t0) / batch);
    }
    return { means, total: performance.now() - start };
  })().then(done, (e) => done({ error: String(e) }));`;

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

async function main() {
  const server = await startServer();
  const session = await Session.start(newProfile());
  try {
    // Warm-up: the first calls pay for lazy set-up on both sides.
    await session.executeAsync(INVOKE, [500, BATCH]);
    const invoke = await session.executeAsync(INVOKE, [CALLS, BATCH]);
    if (invoke.error) throw new Error(invoke.error);
    console.log(`invoke round trip, ${CALLS} sequential "plugin:app|version" calls`);
    console.log(`  timed in batches of ${BATCH} (per-call figures are batch means)`);
    console.log(`  mean   ${(invoke.total / CALLS).toFixed(3)} ms`);
    console.log(`  median ${median(invoke.means).toFixed(3)} ms`);
    console.log(`  p99    ${quantile(invoke.means, 0.99).toFixed(3)} ms (of ${invoke.means.length} batches)`);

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
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
