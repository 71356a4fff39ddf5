// The signed-in start: a member with a realistic chat list on the stand-in service, and cold starts
// of both programs with the session token already stored (ours: in the real keyring; Chromium: in
// the local storage of a profile signed in once and copied for every start). Measured: exec → the
// first frame that shows rows of the chat list (the page's 'lumora:chat-list-painted' mark).
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ChatService, deliverTicket, startKeyring } from '../../tests/e2e/chat_support.mjs';
import { newProfile, Session } from '../../tests/e2e/harness.mjs';
import { fullCacheExpression } from './full_cache.mjs';
import { closeBrowser, cdpWait, launchChromium } from './chromium.mjs';
import { endTree, freshProfile, nowEpochMs, profileEnv, pssKiB, removeProfile, sleep, waitForStderr } from '../common/processes.mjs';

const NICKNAME = '시작벤치회원';
const DMS = 12;
const GROUPS = 17;
const MESSAGES_PER_ROOM = 3;
/** BENCH_FULL_CACHE=1: the warm starts find the cache at its bounds (50 rooms x 200 messages). */
const FULL_CACHE = process.env.BENCH_FULL_CACHE === '1';

/** 30 rooms (the open chat, 17 groups, 12 DMs), each with recent messages; every third room read. */
async function fillChatList(service) {
  const reader = await service.member(NICKNAME);
  const rooms = [{ id: 'global', senders: [] }];
  const peers = [];
  for (let i = 0; i < DMS; i++) {
    const peer = await service.member(`대화상대${i + 1}`);
    peers.push(peer);
    const { roomId } = await peer.call('POST', '/chat/dm/open', { body: { targetUserId: reader.userId } });
    rooms.push({ id: roomId, senders: [peer] });
  }
  for (let i = 0; i < GROUPS; i++) {
    const senders = [peers[i % DMS], peers[(i + 1) % DMS]];
    const id = await service.group(`모임 ${i + 1}: 주말 등산과 맛집 이야기`, [reader.userId, ...senders.map((p) => p.userId)]);
    rooms.push({ id, senders });
  }
  rooms[0].senders = peers;
  for (const [index, { id: room, senders }] of rooms.entries()) {
    let lastSeq = 0;
    for (let m = 0; m < MESSAGES_PER_ROOM; m++) {
      const sender = senders[(index + m) % senders.length].userId;
      const sent = await service.post(sender, room, `${index + 1}번 방의 ${m + 1}번째 소식: 이번 주 일정과 사진을 확인해 주세요.`);
      lastSeq = sent.seq;
    }
    if (index % 3 === 0) {
      const body = { last_read_seq: lastSeq };
      if (room !== 'global') body.room_id = room;
      await reader.call('PATCH', '/chat/last-read', { body });
    }
  }
  return { reader, rooms: rooms.length };
}

function startOurs(binary, dir) {
  const copy = join(dir, 'bin', 'lumora-chat');
  copyFileSync(binary, copy);
  chmodSync(copy, 0o755);
  const env = profileEnv(dir, { LUMORA_STARTUP_TRACE: '1' });
  const start = nowEpochMs();
  const child = spawn(copy, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // The shell's own steps before the page (configuration, toolkit, page requested).
  const nativeSteps = {};
  let text = '';
  child.stderr.on('data', (chunk) => {
    text += chunk;
    for (const m of text.matchAll(/startup-trace step=(\S+) epoch-ms=([\d.]+)\n/g)) nativeSteps[`lumora:${m[1]}`] = Number(m[2]);
    text = text.slice(text.lastIndexOf('\n') + 1);
  });
  return { child, start, nativeSteps, profile: { binary: copy, env } };
}

const listPainted = (child) =>
  waitForStderr(child, /startup-trace chat-list-marks=(\{.*\})\n/, 'painted chat list').then((m) => JSON.parse(m[1]));

// The steps before the painted list, as offsets from exec (for finding where the time goes).
function steps(marks, start) {
  return Object.fromEntries(Object.entries(marks).map(([name, at]) => [name.replace('lumora:', ''), Math.round(at - start)]));
}

export class SignedInBench {
  static async start(service) {
    const bench = new SignedInBench();
    bench.keyring = await startKeyring();
    bench.service = service ?? (await ChatService.start({ demo: false }));
    const { reader, rooms } = await fillChatList(bench.service);
    bench.reader = reader;
    bench.rooms = rooms;
    return bench;
  }

  /**
   * Signs the member in once in our program, so the keyring holds the session token; its data
   * folder, with the local cache the run wrote, is kept for the warm-cache starts.
   */
  async signInOurs(binary) {
    const dir = freshProfile();
    const { child, profile } = startOurs(binary, dir);
    await waitForStderr(child, /startup-trace first-script-epoch-ms=/, 'first page script');
    deliverTicket(profile, (await this.service.ticket(NICKNAME)).ticket);
    await listPainted(child);
    // The cache writes its batch half a second after the list; give it time to land.
    await sleep(3000);
    await endTree(child);
    this.warmData = mkdtempSync(join(tmpdir(), 'lumora-bench-warm-'));
    cpSync(join(dir, 'data'), join(this.warmData, 'data'), { recursive: true });
    removeProfile(dir);
    if (FULL_CACHE) await this.fillWarmCache(binary);
  }

  /** One more run, driven over WebDriver, that fills the kept cache to its bounds. */
  async fillWarmCache(binary) {
    const profile = newProfile({ binary });
    cpSync(join(this.warmData, 'data'), profile.data, { recursive: true });
    const session = await Session.start(profile);
    try {
      const result = await session.executeAsync(`const done = arguments[0]; ${fullCacheExpression}.then(done, (e) => done(String(e)));`);
      if (result !== 1) throw new Error(`filling the cache: ${result}`);
    } finally {
      await session.close();
    }
    rmSync(join(this.warmData, 'data'), { recursive: true, force: true });
    cpSync(profile.data, join(this.warmData, 'data'), { recursive: true });
    removeProfile(profile.root);
  }

  /** `warm`: the start finds the local cache of the earlier run (a copy, so every start is alike). */
  async runOurs(binary, settleMs, { warm = false } = {}) {
    const dir = freshProfile();
    if (warm) cpSync(join(this.warmData, 'data'), join(dir, 'data'), { recursive: true });
    const { child, start, nativeSteps } = startOurs(binary, dir);
    const pageMarks = await listPainted(child);
    const marks = { ...nativeSteps, ...pageMarks };
    await sleep(settleMs);
    const pss = pssKiB(child.pid);
    await endTree(child);
    removeProfile(dir);
    return { ms: marks['lumora:chat-list-painted'] - start, pss, steps: steps(marks, start) };
  }

  /** A Chromium profile whose local storage holds the member's token, for copying. */
  async prepareChromium(url) {
    this.chromeProfile = mkdtempSync(join(tmpdir(), 'lumora-bench-chromium-'));
    const { child, port } = launchChromium(url, join(this.chromeProfile, 'home'), join(this.chromeProfile, 'home'));
    await cdpWait(port, "document.readyState === 'complete' ? 1 : -1", 'the loaded page');
    await cdpWait(port, `(localStorage.setItem('desktop_jwt', ${JSON.stringify(this.reader.token)}), location.reload(), 1)`, 'the stored token');
    await cdpWait(port, listMarksExpression, 'the painted chat list');
    if (FULL_CACHE) {
      // The page writes its cache half a second after the list; the fill waits for it.
      await sleep(3000);
      const filled = await cdpWait(port, fullCacheExpression, 'the filled cache');
      if (filled !== 1) throw new Error(`filling Chromium's cache: ${filled}`);
    }
    await closeBrowser(port);
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    await sleep(500);
  }

  async runChromium(url, settleMs) {
    const dir = freshProfile();
    cpSync(join(this.chromeProfile, 'home'), join(dir, 'home'), { recursive: true });
    const start = nowEpochMs();
    const { child, port } = launchChromium(url, join(dir, 'home'), join(dir, 'home'));
    const marks = JSON.parse(await cdpWait(port, listMarksExpression, 'the painted chat list'));
    await sleep(settleMs);
    const pss = pssKiB(child.pid);
    await endTree(child);
    removeProfile(dir);
    return { ms: marks['lumora:chat-list-painted'] - start, pss, steps: steps(marks, start) };
  }

  async stop() {
    if (this.chromeProfile) removeProfile(this.chromeProfile);
    if (this.warmData) removeProfile(this.warmData);
    await this.service.stop();
    await this.keyring.stop();
  }
}

// The page's "lumora:" marks in epoch milliseconds once the list is painted; -1 before.
const listMarksExpression = `(() => {
  if (performance.getEntriesByName('lumora:chat-list-painted').length === 0) return -1;
  return JSON.stringify(Object.fromEntries(performance.getEntriesByType('mark')
    .filter((m) => m.name.startsWith('lumora:')).map((m) => [m.name, performance.timeOrigin + m.startTime])));
})()`;
