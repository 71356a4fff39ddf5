// Hostile-input benchmark: what a few hostile requests cost the service. For each it prints the
// answer, how long it took, the slowest /healthz answer while it was in flight (polled every
// 10 ms) and the service's peak resident memory so far.
//
//   node bench/service/hostile.mjs build/lumora-service [picture.jpg]
//
// The picture (a large JPEG, e.g. 6000 x 6000 of one colour) is optional; without it the
// picture rows are skipped.
import { readFileSync } from 'node:fs';
import { BENCH_ADMIN, startBenchService } from '../common/service.mjs';

const bin = process.argv[2] ?? 'build/lumora-service';
const picturePath = process.argv[3];
const ADMIN = BENCH_ADMIN;

const { child, base } = await startBenchService(bin);
let exited = null;
child.on('exit', (code, signal) => (exited = signal ?? code));

const peakMiB = () => {
  try {
    const m = readFileSync(`/proc/${child.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Math.round(Number(m[1]) / 1024) : NaN;
  } catch {
    return NaN;
  }
};

const call = async (method, path, { token, admin, body, raw, type } = {}) => {
  const headers = { 'Content-Type': type ?? 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (admin) headers['X-Admin-Token'] = ADMIN;
  const init = { method, headers, body: raw ?? (body && JSON.stringify(body)) };
  if (raw instanceof ReadableStream) init.duplex = 'half';
  const res = await fetch(path.startsWith('http') ? path : base + path, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: res.status, error: json?.error ?? '' };
};

const tk = await (await fetch(base + '/admin/tickets', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', 'X-Admin-Token': ADMIN },
  body: JSON.stringify({ nickname: '벤치공격자' }),
})).json();
const token = (await (await fetch(base + '/api/auth/desktop/exchange', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ ticket: tk.ticket }),
})).json()).desktop_jwt;

async function slot() {
  const res = await fetch(base + '/api/chat/media/upload-url', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ count: 1 }),
  });
  return (await res.json()).uploads[0].signedUrl;
}

// A body of `total` bytes sent in 1 MiB chunks with no declared length.
function endless(total) {
  const chunk = new Uint8Array(1 << 20).fill(0x20);
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      if (sent >= total) return controller.close();
      sent += chunk.length;
      controller.enqueue(chunk);
    },
  });
}

async function measure(name, send) {
  let slowest = 0;
  let probes = 0;
  let running = true;
  const probe = (async () => {
    while (running) {
      const t0 = performance.now();
      try {
        await fetch(base + '/healthz');
        probes += 1;
        slowest = Math.max(slowest, performance.now() - t0);
      } catch {
        slowest = Infinity;
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  const t0 = performance.now();
  let answer;
  try {
    answer = await send();
  } catch (e) {
    answer = { status: 'no answer', error: e.cause?.code ?? e.message };
  }
  const took = performance.now() - t0;
  running = false;
  await probe;
  console.log(
    `${name.padEnd(44)} ${String(answer.status).padEnd(4)} ${answer.error.padEnd(16)} ` +
      `${took.toFixed(0).padStart(6)} ms  healthz max ${slowest.toFixed(1).padStart(7)} ms ` +
      `(${probes} probes)  peak RSS ${peakMiB()} MiB${exited !== null ? `  EXITED ${exited}` : ''}`,
  );
}

console.log(`service ${bin}, peak RSS at start ${peakMiB()} MiB`);
const deep = (n) => '['.repeat(n) + ']'.repeat(n);
await measure('chunked body of 300 MiB to /api/chat/messages', () =>
  call('POST', '/api/chat/messages', { token, raw: endless(300 << 20) }));
if (picturePath && exited === null) {
  const picture = readFileSync(picturePath);
  await measure(`picture upload (${picturePath.split('/').pop()})`, async () =>
    call('PUT', await slot(), { raw: picture, type: 'image/jpeg' }));
  // The same file claiming 20000 x 20000 pixels in its frame header.
  const bomb = Buffer.from(picture);
  for (let i = 2; i + 9 < bomb.length; i++) {
    if (bomb[i] === 0xff && bomb[i + 1] === 0xc0) {
      bomb.writeUInt16BE(20000, i + 5);
      bomb.writeUInt16BE(20000, i + 7);
      break;
    }
  }
  if (exited === null) {
    await measure('picture header claiming 20000 x 20000 px', async () =>
      call('PUT', await slot(), { raw: bomb, type: 'image/jpeg' }));
  }
}
// Last, as it may end the service.
if (exited === null) {
  await measure('JSON 64,000 levels deep, no login', () =>
    call('POST', '/api/auth/desktop/exchange', { raw: `{"ticket":${deep(64000)}}` }));
}
await new Promise((r) => setTimeout(r, 200));
if (exited !== null) console.log(`the service ended: ${exited}`);
child.kill('SIGTERM');
