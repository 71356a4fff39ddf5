// Hostile update feeds against the real shell: the older program, signed in, finds a release at
// launch and tries to install it from a feed that lies. Each row must end in the error state in the
// settings panel, with the program still running, its executable unchanged, nothing left beside it,
// and its memory bounded. (A good release installing is the update journey's own test.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { programPids, waitFor } from './harness.mjs';
import { SERVICE_ORIGIN, startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import {
  ERROR_TEXT, makeFeed, olderBinary, olderProfile, removeScratch, serviceFor, sha256, signIn, versions,
} from './updates_support.mjs';

// The shell's own process may not grow by the package: the build caps packages at 256 MiB, and an
// endless body runs up to that cap.
const RSS_CEILING = 200 * 1024 * 1024;
// What the endless server sends at most, so it stops by itself.
const ENDLESS_LIMIT = 512 * 1024 * 1024;

let keyring;
let older;
let newer;

before(async () => {
  ({ older, newer } = versions());
  keyring = await startKeyring();
});

after(async () => {
  await keyring?.stop();
  removeScratch();
});

// A package server that speaks raw HTTP, so it can say what a well-behaved server never would.
async function rawServer(answer) {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
    socket.once('data', () => answer(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

const lyingLength = (socket) =>
  socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n' +
    'Content-Length: 4611686018427387904\r\n\r\nlie');

// What the endless server managed to send before the program hung up.
const endless = { sent: 0 };
const CAP = 256 * 1024 * 1024;

function endlessBody(socket) {
  socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n');
  const chunk = Buffer.concat([Buffer.from('10000\r\n'), Buffer.alloc(0x10000, 0x5a), Buffer.from('\r\n')]);
  let sent = 0;
  const pump = () => {
    while (!socket.destroyed && sent < ENDLESS_LIMIT) {
      sent += 0x10000;
      endless.sent = sent;
      if (!socket.write(chunk)) return socket.once('drain', pump);
    }
    socket.end();
  };
  pump();
}

function readManifest(feed) {
  return JSON.parse(readFileSync(join(feed, 'pc', 'latest.json'), 'utf8'));
}

function writeManifest(feed, manifest) {
  writeFileSync(join(feed, 'pc', 'latest.json'), JSON.stringify(manifest));
}

// This build's own release, signed again by the same key with minisign's default trusted comment.
function signedWithoutReleaseComment() {
  const feed = makeFeed(SERVICE_ORIGIN);
  const name = readdirSync(join(feed, 'pc')).find((f) => f.startsWith('lumora-chat-') && !f.endsWith('.minisig'));
  const pkg = join(feed, 'pc', name);
  const signed = spawnSync('minisign', ['-S', '-s', join(dirname(olderBinary), 'test.key'), '-m', pkg, '-x', `${pkg}.minisig`],
    { input: '', encoding: 'utf8' });
  assert.equal(signed.status, 0, signed.stderr);
  const manifest = readManifest(feed);
  manifest.platforms['linux-x86_64'].signature = readFileSync(`${pkg}.minisig`).toString('base64');
  writeManifest(feed, manifest);
  return { feed };
}

// The older program's own release, validly signed as what it is, offered under this build's version
// by whoever serves the manifest (which is not signed).
function olderReleaseOfferedAsNewer() {
  const feed = makeFeed(SERVICE_ORIGIN, dirname(olderBinary));
  const manifest = readManifest(feed);
  assert.equal(manifest.version, older);
  manifest.version = newer;
  writeManifest(feed, manifest);
  return { feed };
}

async function fromRawServer(answer) {
  const server = await rawServer(answer);
  return { feed: makeFeed(server.origin), stop: () => server.stop() };
}

function peakRss(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.replace(/\D+/g, '')) * 1024;
}

const rows = [
  ['a Content-Length of 4611686018427387904', () => fromRawServer(lyingLength)],
  ['a package body that never ends', () => fromRawServer(endlessBody), () => {
    // Read up to the cap, then dropped: not a timeout or any other failure.
    assert.ok(endless.sent >= CAP && endless.sent < ENDLESS_LIMIT, `sent ${endless.sent} bytes`);
  }],
  ['an older release, validly signed, offered as newer', olderReleaseOfferedAsNewer],
  ['a signature without the release comment', signedWithoutReleaseComment],
];

for (const [name, arrange, check] of rows) {
  test(`hostile feed: ${name} ends in the error state`, async (t) => {
    const { feed, stop } = await arrange();
    t.after(() => stop?.());
    const service = await serviceFor(t, { updatesDir: feed });
    const profile = olderProfile(t);
    const olderSum = sha256(profile.binary);
    const session = await signIn(t, profile, service, 'hostile');
    const screen = new Screen(session);
    await screen.clickButton('설정');
    await waitFor(async () => (await screen.textOf('.lm-settings__update-status')) === ERROR_TEXT,
      { timeout: 60000, what: 'the error in the settings panel' });
    assert.deepEqual(await programPids(profile), [session.pid], 'the program runs on');
    assert.equal(sha256(profile.binary), olderSum);
    assert.deepEqual(readdirSync(profile.bin), ['lumora-chat'], 'nothing left beside the program');
    const peak = peakRss(session.pid);
    t.diagnostic(`peak RSS of the shell: ${(peak / 1048576).toFixed(1)} MiB`);
    assert.ok(peak < RSS_CEILING, `peak RSS ${peak} bytes`);
    check?.();
    await session.close();
  });
}
