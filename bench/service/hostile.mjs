// Hostile-input benchmark: what a few hostile requests cost the service. For each it prints the
// answer, how long it took, the slowest /healthz answer while it was in flight (polled every
// 10 ms) and the service's peak resident memory so far. Then the exhaustion rows, each against a
// fresh service: the answer, the time to it, and the CPU seconds and peak resident memory the
// service spent on it.
//
//   node bench/service/hostile.mjs build/lumora-service [picture.jpg]
//
// The picture (a large JPEG, e.g. 6000 x 6000 of one colour) is optional; without it the
// picture rows of the first part are skipped.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { BENCH_ADMIN, startBenchService } from '../common/service.mjs';

const bin = process.argv[2] ?? 'build/lumora-service';
const picturePath = process.argv[3];
const ADMIN = BENCH_ADMIN;

async function startService() {
  const { child: proc, base: url } = await startBenchService(bin);
  return { proc, url };
}

const { child, base } = await startBenchService(bin);
let exited = null;
child.on('exit', (code, signal) => (exited = signal ?? code));

const peakOf = (pid) => {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Math.round(Number(m[1]) / 1024) : NaN;
  } catch {
    return NaN;
  }
};
const peakMiB = () => peakOf(child.pid);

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

// ---- Exhaustion rows, each on a fresh service ----

const cpuOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100; // utime + stime, in clock ticks of 1/100 s
  } catch {
    return NaN;
  }
};

async function signIn(url, nickname) {
  const t = await (await fetch(url + '/admin/tickets', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Admin-Token': ADMIN },
    body: JSON.stringify({ nickname }),
  })).json();
  return (await (await fetch(url + '/api/auth/desktop/exchange', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ticket: t.ticket }),
  })).json()).desktop_jwt;
}

async function targets(url, tok, n) {
  const out = [];
  while (out.length < n) {
    const res = await fetch(url + '/api/chat/media/upload-url', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tok}` },
      body: JSON.stringify({ count: Math.min(5, n - out.length) }),
    });
    for (const u of (await res.json()).uploads) out.push(u.signedUrl.slice(u.signedUrl.indexOf('/media/')));
  }
  return out;
}

// A grayscale progressive JPEG of zero coefficients: one DC scan, then the same AC scan
// `acScans` times, each a few end-of-band runs long (what a scan bomb is made of).
function progressivePicture(width, height, acScans) {
  const parts = [Buffer.from([0xff, 0xd8])];
  const segment = (marker, body) => {
    const head = Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
    parts.push(head, Buffer.from(body));
  };
  segment(0xdb, [0, ...Array(64).fill(1)]);
  segment(0xc2, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]);
  segment(0xc4, [0x00, 1, ...Array(15).fill(0), 0]);
  segment(0xc4, [0x10, 1, 1, ...Array(14).fill(0), 0xe0, 0xc0]);
  const bits = () => {
    const bytes = [];
    let acc = 0;
    let n = 0;
    const put = (value, count) => {
      for (let i = count - 1; i >= 0; i--) {
        acc = (acc << 1) | ((value >> i) & 1);
        if (++n === 8) {
          bytes.push(acc);
          if (acc === 0xff) bytes.push(0);
          acc = 0;
          n = 0;
        }
      }
    };
    const finish = () => {
      while (n !== 0) put(1, 1);
      return Buffer.from(bytes);
    };
    return { put, finish };
  };
  const blocks = Math.ceil(width / 8) * Math.ceil(height / 8);
  segment(0xda, [1, 1, 0, 0, 0, 0]);
  parts.push(Buffer.alloc(Math.ceil(blocks / 8))); // a zero bit for each block
  const ac = bits();
  let left = blocks;
  while (left >= 16384) {
    const run = Math.min(left, 32767);
    ac.put(0, 1);
    ac.put(run - 16384, 14);
    left -= run;
  }
  if (left > 0) {
    ac.put(2, 2);
    ac.put(left - 4096, 12);
  }
  const acData = ac.finish();
  for (let i = 0; i < acScans; i++) {
    segment(0xda, [1, 1, 0, 1, 63, 0]);
    parts.push(acData);
  }
  parts.push(Buffer.from([0xff, 0xd9]));
  return Buffer.concat(parts);
}

// A raw connection: what it sends, and the status line of the first answer (or null).
function raw(url) {
  const { hostname, port } = new URL(url);
  const sock = connect(Number(port), hostname);
  sock.on('error', () => {});
  let got = '';
  sock.on('data', (d) => (got += d.toString('latin1')));
  const closed = new Promise((r) => sock.on('close', r));
  return {
    sock,
    closed,
    send: (bytes) => new Promise((r) => (sock.destroyed ? r(false) : sock.write(bytes, (e) => r(!e)))),
    status: async (ms) => {
      const end = Date.now() + ms;
      while (!/\r\n\r\n/.test(got) && Date.now() < end && !sock.destroyed) await new Promise((r) => setTimeout(r, 5));
      const m = got.match(/^HTTP\/1\.1 (\d+)/);
      return m ? Number(m[1]) : null;
    },
    text: () => got,
  };
}

const putHead = (url, target, length) =>
  `PUT ${target} HTTP/1.1\r\nHost: ${new URL(url).host}\r\nContent-Type: image/jpeg\r\nContent-Length: ${length}\r\n\r\n`;

function wsFrame(fin, opcode, payload) {
  const len = payload.length;
  const head = len < 126 ? Buffer.from([(fin ? 0x80 : 0) | opcode, 0x80 | len]) : Buffer.from([(fin ? 0x80 : 0) | opcode, 0x80 | 126, len >> 8, len & 0xff]);
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}

const exhaustionRows = [
  [
    'progressive picture of 2000 scans (6000 x 6000)',
    async (url) => {
      const tok = await signIn(url, '스캔폭탄');
      const [target] = await targets(url, tok, 1);
      const bomb = progressivePicture(6000, 6000, 2000);
      const t0 = performance.now();
      const res = await fetch(url + target, { method: 'PUT', headers: { 'Content-Type': 'image/jpeg' }, body: bomb });
      const body = await res.json().catch(() => ({}));
      return { answer: `${res.status} ${body.error ?? ''}`, ms: performance.now() - t0 };
    },
  ],
  [
    'eight 6300 x 6300 progressive pictures at once',
    async (url) => {
      const tok = await signIn(url, '동시업로드');
      const list = await targets(url, tok, 8);
      const picture = progressivePicture(6300, 6300, 3);
      const t0 = performance.now();
      const statuses = await Promise.all(
        list.map(async (target) => {
          const c = raw(url);
          await c.send(Buffer.concat([Buffer.from(putHead(url, target, picture.length)), picture]));
          const s = await c.status(300000);
          c.sock.destroy();
          return s;
        }),
      );
      return { answer: statuses.join(','), ms: performance.now() - t0 };
    },
  ],
  [
    'realtime message of 48 MiB in 60 KiB fragments',
    async (url) => {
      const c = raw(url);
      await c.send(
        `GET /realtime/v1/websocket?apikey=k&vsn=2.0.0 HTTP/1.1\r\nHost: ${new URL(url).host}\r\n` +
          'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
          'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
      );
      await c.status(10000);
      const chunk = Buffer.alloc(60 * 1024, 0x20);
      const t0 = performance.now();
      let open = await c.send(wsFrame(false, 1, chunk));
      let sent = chunk.length;
      while (open && sent < 48 << 20) {
        open = await c.send(wsFrame(false, 0, chunk));
        sent += chunk.length;
      }
      const ms = performance.now() - t0;
      c.sock.destroy();
      return { answer: open ? `all ${sent >> 20} MiB taken` : `closed after ${(sent / 1024).toFixed(0)} KiB`, ms };
    },
  ],
  [
    '40 uploads of 10 MiB to slots that do not exist',
    async (url) => {
      const t0 = performance.now();
      const mib = Buffer.alloc(1 << 20, 0x78);
      const answers = await Promise.all(
        Array.from({ length: 40 }, async (_, i) => {
          const c = raw(url);
          const target = i % 2 ? '/media/upload/not-a-slot' : `/media/upload/chat/${'a'.repeat(24)}/${'b'.repeat(32)}.jpg?exp=9999999999&sig=forged`;
          await c.send(putHead(url, target, 10 << 20));
          const sending = (async () => {
            for (let k = 0; k < 10 && (await c.send(mib)); k++);
          })();
          const s = await c.status(60000);
          const at = performance.now() - t0;
          await Promise.race([sending, c.closed, new Promise((r) => setTimeout(r, 10000))]);
          c.sock.destroy();
          return { s, at };
        }),
      );
      const last = Math.max(...answers.map((a) => a.at));
      return { answer: [...new Set(answers.map((a) => a.s))].join(','), ms: last };
    },
  ],
  [
    'a ninth open upload body (eight already open)',
    async (url) => {
      const tok = await signIn(url, '느린업로드');
      const list = await targets(url, tok, 9);
      const open = [];
      for (let i = 0; i < 8; i++) {
        const c = raw(url);
        await c.send(Buffer.concat([Buffer.from(putHead(url, list[i], 10 << 20)), Buffer.alloc(1 << 20)]));
        open.push(c);
      }
      await new Promise((r) => setTimeout(r, 500));
      const ninth = raw(url);
      const t0 = performance.now();
      // Refused at its headers; the server still reads its (small) body past before answering.
      await ninth.send(Buffer.concat([Buffer.from(putHead(url, list[8], 1 << 20)), Buffer.alloc(1 << 20)]));
      const s = await ninth.status(5000);
      const ms = performance.now() - t0;
      for (const c of [...open, ninth]) c.sock.destroy();
      return { answer: `${s ?? 'no answer within 5 s'}`, ms };
    },
  ],
];

console.log('\nexhaustion rows (a fresh service each)');
for (const [name, attack] of exhaustionRows) {
  const svc = await startService();
  const cpu0 = cpuOf(svc.proc.pid);
  let out;
  try {
    out = await attack(svc.url);
  } catch (e) {
    out = { answer: `error: ${e.message}`, ms: NaN };
  }
  await new Promise((r) => setTimeout(r, 200));
  const cpu = cpuOf(svc.proc.pid) - cpu0;
  console.log(
    `${name.padEnd(50)} ${String(out.answer).padEnd(28)} ${out.ms.toFixed(0).padStart(7)} ms to the answer  ` +
      `CPU ${cpu.toFixed(2).padStart(6)} s  peak RSS ${String(peakOf(svc.proc.pid)).padStart(5)} MiB`,
  );
  svc.proc.kill('SIGTERM');
  await new Promise((r) => svc.proc.on('exit', r));
}
