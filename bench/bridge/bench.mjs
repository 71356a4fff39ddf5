// Bridge benchmark, in the real executable driven through WebDriver:
//  1. invoke round trip of a trivial command ("plugin:app|version"), 10,000 sequential calls;
//  2. HTTP proxy throughput streaming a 50 MiB body from a loopback server through the raw proxy
//     commands, against the web view's own fetch of the same body in the same run.
// Run it through bench/bridge/run.sh (it needs a display and a private D-Bus session).
import { createServer } from 'node:http';
import { Session, newProfile } from '../../tests/e2e/harness.mjs';

const CALLS = 10_000;
const BATCH = 100; // performance.now() has 1 ms resolution in the web view: time calls in batches
const BODY_MIB = 50;
const RUNS = 3;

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
    const proxy = [];
    const web = [];
    for (let run = 0; run < RUNS; run++) {
      for (const [script, into] of [[PROXY, proxy], [WEB_FETCH, web]]) {
        const r = await session.executeAsync(script, [url]);
        if (r.error) throw new Error(r.error);
        if (r.status !== 200 || r.bytes !== BODY_MIB << 20) {
          throw new Error(`incomplete body: status ${r.status}, ${r.bytes} bytes`);
        }
        into.push(r);
      }
    }
    const proxyRate = median(proxy.map(mibPerSecond));
    const webRate = median(web.map(mibPerSecond));
    console.log(`HTTP body of ${BODY_MIB} MiB from 127.0.0.1, median of ${RUNS} runs each`);
    console.log(`  proxy commands ${proxyRate.toFixed(1)} MiB/s (${proxy[0].reads} reads per body)`);
    console.log(`  web view fetch ${webRate.toFixed(1)} MiB/s`);
    console.log(`  ratio proxy / web view fetch ${(proxyRate / webRate).toFixed(3)}`);
  } finally {
    await session.close();
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
