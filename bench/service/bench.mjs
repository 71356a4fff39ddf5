// Service benchmark: 20 members over loopback, each sending and draining (after = last seq) in a
// loop; prints sustained messages per second and the send-to-broadcast latency seen on another
// member's realtime socket (p50, p99).
//
//   node --experimental-websocket bench/service/bench.mjs build/lumora-service [seconds]
import { once } from 'node:events';
import { Worker } from 'node:worker_threads';
import { BENCH_ADMIN, startBenchService } from '../common/service.mjs';

const bin = process.argv[2] ?? 'build/lumora-service';
const seconds = Number(process.argv[3] ?? 30);
const MEMBERS = 20;
const ADMIN = BENCH_ADMIN;

const { child, base } = await startBenchService(bin);

const json = async (method, path, { token, admin, body } = {}) => {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (admin) headers['X-Admin-Token'] = ADMIN;
  const res = await fetch(base + path, { method, headers, body: body && JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
};

await json('POST', '/admin/config', { admin: true, body: { send_limit: 1000000, send_window_s: 1 } });

async function member(name) {
  const t = await json('POST', '/admin/tickets', { admin: true, body: { nickname: name } });
  const ex = await json('POST', '/api/auth/desktop/exchange', { body: { ticket: t.body.ticket } });
  const token = ex.body.desktop_jwt;
  const rt = await json('POST', '/api/chat/realtime-token', { token });
  return { name, token, realtime: rt.body.token };
}

// The realtime sockets live in a worker thread with its own event loop, so that reading 21
// sockets does not queue behind the senders' HTTP calls; times are absolute (timeOrigin + now).
const socketWorker = `
const { parentPort, workerData } = require('node:worker_threads');
const arrived = new Map();
const sockets = [];
const now = () => performance.timeOrigin + performance.now();
function socket(token, observe) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(workerData.url);
    ws.onopen = () => ws.send(JSON.stringify(['1', '1', 'realtime:chat:global', 'phx_join',
      { config: { private: true, broadcast: { self: false } }, access_token: token }]));
    ws.onmessage = (ev) => {
      const [, ref, , event, payload] = JSON.parse(ev.data);
      if (event === 'phx_reply' && ref === '1') payload.status === 'ok' ? resolve(ws) : reject(new Error('join refused'));
      else if (observe && event === 'broadcast' && payload.event === 'new_message' && !arrived.has(payload.payload.seq)) {
        arrived.set(payload.payload.seq, now());
      }
    };
    ws.onerror = () => reject(new Error('socket error'));
  });
}
parentPort.on('message', async (msg) => {
  if (msg.open) {
    for (let i = 0; i < msg.open.length; i++) sockets.push(await socket(msg.open[i], i === 0));
    parentPort.postMessage({ ready: true });
  } else if (msg.collect) {
        parentPort.postMessage({ arrived: [...arrived] });
  }
});
`;

const sentAt = new Map(); // seq -> absolute time the send started
const members = [];
for (let i = 0; i < MEMBERS; i++) members.push(await member(`bench${i}`));
const observer = await member('observer');
const worker = new Worker(socketWorker, {
  eval: true,
  workerData: { url: `${base.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=bench&vsn=2.0.0` },
});
const fromWorker = () => new Promise((resolve) => worker.once('message', resolve));
worker.postMessage({ open: [observer.realtime, ...members.map((m) => m.realtime)] });
await fromWorker();
const now = () => performance.timeOrigin + performance.now();

let stop = false;
let sends = 0;
let drains = 0;
let errors = 0;
async function sender(m) {
  let last = 0;
  let n = 0;
  while (!stop) {
    const started = now();
    const r = await json('POST', '/api/chat/messages', {
      token: m.token,
      body: { client_msg_id: `${m.name}-${n++}`, content: `bench ${m.name} ${n}` },
    });
    if (r.status !== 200) {
      errors++;
      continue;
    }
    sentAt.set(r.body.seq, started);
    sends++;
    const page = await json('GET', `/api/chat/messages?after=${last}&limit=100`, { token: m.token });
    if (page.status === 200 && page.body.items.length) last = page.body.items.at(-1).seq;
    drains++;
  }
}

const t0 = performance.now();
const running = members.map(sender);
await new Promise((r) => setTimeout(r, seconds * 1000));
stop = true;
await Promise.all(running);
const elapsed = (performance.now() - t0) / 1000;
await new Promise((r) => setTimeout(r, 500)); // let the last broadcasts land
worker.postMessage({ collect: true });
const arrivedAt = new Map((await fromWorker()).arrived);
await worker.terminate();

const lat = [];
for (const [seq, t] of sentAt) if (arrivedAt.has(seq)) lat.push(arrivedAt.get(seq) - t);
lat.sort((a, b) => a - b);
const pct = (p) => (lat.length ? lat[Math.min(lat.length - 1, Math.floor((p / 100) * lat.length))] : NaN);

console.log(`members: ${MEMBERS}, duration: ${elapsed.toFixed(1)} s`);
console.log(`messages stored: ${sends} (${(sends / elapsed).toFixed(1)} msg/s sustained), drains: ${drains}, errors: ${errors}`);
console.log(`broadcasts seen by another member: ${lat.length} of ${sends}`);
console.log(`send-to-broadcast latency: p50 ${pct(50).toFixed(2)} ms, p99 ${pct(99).toFixed(2)} ms`);

child.kill('SIGTERM');
await once(child, 'exit');
