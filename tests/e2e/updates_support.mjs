// What the update and auto-start journeys share. The older program (the lumora-chat-update-test
// target, built beside this build) reports the release before this build's and trusts a key made
// for the test in the build directory; the release tool signs this build's own executable with
// that key, so the older program can update itself to it through the local service's feed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Session, builtBinary, newProfile, processArgs, programPids, repoRoot, sleep, waitFor } from './harness.mjs';
import { ChatService, SERVICE_ORIGIN, deliverTicket } from './chat_support.mjs';

export const buildDir = dirname(builtBinary);
const olderDir = join(buildDir, 'update-test');
export const olderBinary = join(olderDir, 'lumora-chat');
const testKey = join(olderDir, 'test.key');
const testPub = join(olderDir, 'test.pub');

export const FEED_PATH = '/downloads/pc/latest.json';
export const ERROR_TEXT = '업데이트 확인에 실패했어요. 잠시 후 다시 시도해주세요.';
export const DOWNLOADING = /^업데이트 받는 중… \d+%$/;

function configuredVersion(dir) {
  const header = readFileSync(join(dir, 'generated', 'build_settings.hpp'), 'utf8');
  return header.match(/kVersion = "([^"]+)"/)[1];
}

// The two versions, or a failure that says what to build.
export function versions() {
  assert.ok(existsSync(olderBinary) && existsSync(testKey),
    `the older program and its key are built by the lumora-chat-update-test target into ${olderDir}`);
  return { older: configuredVersion(olderDir), newer: configuredVersion(buildDir) };
}

export const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

const scratch = [];
export function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}
export function removeScratch() {
  for (const dir of scratch.splice(0)) rmSync(dir, { recursive: true, force: true });
}

// A feed that offers a build (by default this one) signed with the test key; packages are linked
// at `baseUrl`.
export function makeFeed(baseUrl, build = buildDir) {
  const out = scratchDir('lumora-feed-');
  const release = spawnSync('bash', [join(repoRoot, 'tools', 'make-release.sh'), '--build-dir', build, '--out', out,
    '--base-url', baseUrl, '--trusted-key', testPub], { env: { ...process.env, LUMORA_UPDATE_SECRET_KEY: testKey }, encoding: 'utf8' });
  assert.equal(release.status, 0, release.stderr);
  return out;
}

// A release that claims this build's version but holds the older program: installing it changes
// nothing, as when a build was packaged under the wrong version.
export function mislabelledBuild() {
  const dir = scratchDir('lumora-mislabelled-');
  mkdirSync(join(dir, 'generated'));
  copyFileSync(olderBinary, join(dir, 'lumora-chat'));
  copyFileSync(join(buildDir, 'generated', 'build_settings.hpp'), join(dir, 'generated', 'build_settings.hpp'));
  return dir;
}

// Serves the feed's packages from the service a slice at a time, as a slow network would, so a
// download lasts long enough to be watched.
export class SlowLink {
  static async start() {
    const link = new SlowLink();
    link.server = createServer((req, res) => void link.relay(req, res).catch(() => res.destroy()));
    await new Promise((resolve) => link.server.listen(0, '127.0.0.1', resolve));
    link.origin = `http://127.0.0.1:${link.server.address().port}`;
    return link;
  }

  requests = [];

  async relay(req, res) {
    this.requests.push(req.url);
    let gone = false;
    res.on('close', () => (gone = true));
    const upstream = await fetch(SERVICE_ORIGIN + req.url);
    const body = Buffer.from(await upstream.arrayBuffer());
    res.writeHead(upstream.status, {
      'content-type': upstream.headers.get('content-type') ?? 'application/octet-stream',
      'content-length': body.length,
    });
    const slice = Math.ceil(body.length / 40);
    for (let at = 0; at < body.length && !gone; at += slice) {
      res.write(body.subarray(at, at + slice));
      await sleep(50);
    }
    res.end();
  }

  packageRequests() {
    return this.requests.filter((url) => url.startsWith('/downloads/pc/lumora-chat-')).length;
  }

  stop() {
    this.server.closeAllConnections();
    this.server.close();
  }
}

// Requests the service answered, by the start of their log line ("GET /downloads/...").
export function served(service, prefix) {
  return service.log.join('').split('\n').filter((line) => line.startsWith(prefix)).length;
}

// A member's machine, whose programs end with the test.
export function profileFor(t) {
  const profile = newProfile();
  scratch.push(profile.root);
  t.after(async () => {
    for (const pid of await programPids(profile)) process.kill(pid, 'SIGTERM');
    await waitFor(async () => (await programPids(profile)).length === 0, { what: 'the program to end' }).catch(() => {});
  });
  return profile;
}

// ... with the older program installed.
export function olderProfile(t) {
  const profile = profileFor(t);
  copyFileSync(olderBinary, profile.binary);
  return profile;
}

export async function serviceFor(t, options) {
  const service = await ChatService.start(options);
  t.after(() => service.stop());
  return service;
}

export async function sessionFor(t, start) {
  const session = await start;
  t.after(() => session.driver.stop());
  return session;
}

export const signedIn = (session) =>
  waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 20000, what: 'the signed-in frame' });

// Signs a member in through the deep link, as the browser's login page would, with the keychain
// emptied first so no earlier session is picked up.
export async function signIn(t, profile, service, nickname) {
  spawnSync('secret-tool', ['clear', 'service', 'kr.lumora.desktopchat', 'account', 'desktop_jwt']);
  const session = await sessionFor(t, Session.start(profile));
  const { ticket } = await service.ticket(nickname);
  deliverTicket(profile, ticket);
  await signedIn(session);
  return session;
}

export async function version(session) {
  const answer = await session.invoke('plugin:app|version');
  assert.ok(answer.ok, answer.error);
  return answer.value;
}

// The copy the program started of itself after `session`'s copy ended, once it is the only one.
export async function restartedCopy(profile, session) {
  const [pid] = await waitFor(async () => {
    const pids = await programPids(profile);
    return pids.length === 1 && pids[0] !== session.pid ? pids : null;
  }, { timeout: 30000, what: 'the program to restart' });
  session.driver.stop();
  // A plain start from the file now in place (not the replaced one, not a WebDriver session).
  assert.equal(readlinkSync(`/proc/${pid}/exe`), profile.binary);
  assert.deepEqual(await processArgs(pid), [profile.binary]);
  assert.deepEqual(readdirSync(profile.bin), ['lumora-chat'], 'nothing left beside the program');
  return pid;
}

// Ends a copy that is not a WebDriver session, so the next start can be one.
export async function endCopy(profile, pid) {
  process.kill(pid, 'SIGTERM');
  await waitFor(async () => (await programPids(profile)).length === 0, { what: 'the program to end' });
}

// The program put this build in place of its own file and started again from it, once; the new
// copy's page came up and checked the feed at its launch.
export async function expectRestartedIntoNewRelease(profile, session, service, newer) {
  const checks = served(service, `GET ${FEED_PATH} `);
  const pid = await restartedCopy(profile, session);
  const released = Buffer.from(await (await fetch(`${SERVICE_ORIGIN}/downloads/pc/lumora-chat-${newer}-linux-x86_64`)).arrayBuffer());
  assert.equal(sha256(profile.binary), createHash('sha256').update(released).digest('hex'), 'the executable is the released one');
  await waitFor(() => served(service, `GET ${FEED_PATH} `) > checks, { what: 'the launch check of the new copy' });
  await sleep(3000);
  assert.deepEqual(await programPids(profile), [pid], 'restarted exactly once');
  await endCopy(profile, pid);
  const again = await Session.start(profile);
  try {
    assert.equal(await version(again), newer);
    assert.deepEqual(await again.invoke('plugin:updater|check'), { ok: true, value: null });
  } finally {
    await again.close();
  }
}
