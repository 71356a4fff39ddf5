// The stand-in chat service for end-to-end journeys, and members who act through it.
// The client's build settings point at 127.0.0.1:8787, so the service listens there; journeys run
// one at a time. A build configured for another port sets LUMORA_SERVICE_PORT to match.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { newProfile, repoRoot, waitFor, Session, x11 } from './harness.mjs';

export const serviceBinary = process.env.LUMORA_SERVICE_BIN ?? join(repoRoot, 'build', 'lumora-service');
export const SERVICE_PORT = process.env.LUMORA_SERVICE_PORT ?? '8787';
export const SERVICE_ORIGIN = `http://127.0.0.1:${SERVICE_PORT}`;
export const SYSTEM_SENDER = '000000000000000000000000';

export class ChatService {
  // Starts a fresh service with the demo data in memory (or none with { demo: false }); with
  // { dataDir } its data lives in that directory, so restart() finds it again.
  static async start(options = {}) {
    const { demo = true, updatesDir, extraEnv = {}, dataDir, adminToken = randomBytes(24).toString('hex') } = options;
    const args = dataDir ? ['--data', dataDir, '--port', SERVICE_PORT] : ['--memory', '--port', SERVICE_PORT];
    if (!demo) args.push('--no-demo');
    if (updatesDir) args.push('--updates', updatesDir);
    const child = spawn(serviceBinary, args, {
      env: { ...process.env, LUMORA_ADMIN_TOKEN: adminToken, ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const service = new ChatService(child, adminToken);
    service.options = { ...options, adminToken };
    let stdout = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => service.log.push(String(d)));
    await waitFor(
      () => {
        if (child.exitCode !== null) throw new Error(`lumora-service exited (${child.exitCode}): is port ${SERVICE_PORT} taken? ${service.log.join('')}`);
        return stdout.includes('lumora-service listening on');
      },
      { what: 'lumora-service to listen' },
    );
    await waitFor(() => fetch(`${SERVICE_ORIGIN}/healthz`).then((r) => r.ok), { what: 'lumora-service health' });
    return service;
  }

  constructor(child, adminToken) {
    this.child = child;
    this.adminToken = adminToken;
    this.log = [];
  }

  async admin(method, path, body) {
    const res = await fetch(`${SERVICE_ORIGIN}/admin${path}`, {
      method,
      headers: { 'content-type': 'application/json', 'x-admin-token': this.adminToken },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    const json = text ? JSON.parse(text) : null;
    if (!res.ok) throw new Error(`admin ${method} ${path}: ${res.status} ${text}`);
    return json;
  }

  // A one-time login ticket for a member (created when the nickname is new).
  async ticket(nickname) {
    return this.admin('POST', '/tickets', { nickname });
  }

  // A member acting through the REST API, as the mobile app would.
  async member(nickname) {
    const { ticket, user_id: userId } = await this.ticket(nickname);
    const exchanged = await api('POST', '/auth/desktop/exchange', { body: { ticket } });
    return new Member(nickname, userId, exchanged.desktop_jwt);
  }

  async post(senderId, roomId, content, extra = {}) {
    const body = { sender_id: senderId, content, ...extra };
    if (roomId && roomId !== 'global') body.room_id = roomId;
    return this.admin('POST', '/messages', body);
  }

  async group(name, memberIds) {
    return (await this.admin('POST', '/groups', { name, members: memberIds })).roomId;
  }

  async dropRealtime() {
    return this.admin('POST', '/realtime/drop');
  }

  // Stops the service and starts it again on the same data (a service started with { dataDir }).
  async restart() {
    await this.stop();
    const next = await ChatService.start(this.options);
    this.child = next.child;
    this.log = next.log;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await waitFor(() => this.child.exitCode !== null, { what: 'lumora-service to stop' }).catch(() => this.child.kill('SIGKILL'));
  }
}

export async function api(method, path, { token, body, query } = {}) {
  const url = new URL(`${SERVICE_ORIGIN}/api${path}`);
  for (const [k, v] of Object.entries(query ?? {})) if (v !== undefined) url.searchParams.set(k, String(v));
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  const json = text ? JSON.parse(text) : null;
  if (!res.ok) throw Object.assign(new Error(`${method} ${path}: ${res.status} ${text}`), { status: res.status, body: json });
  return json;
}

export class Member {
  constructor(nickname, userId, token) {
    this.nickname = nickname;
    this.userId = userId;
    this.token = token;
  }

  call(method, path, options = {}) {
    return api(method, path, { ...options, token: this.token });
  }

  // Sends through the chat API (rate limits and rules apply, as for any member).
  send(roomKey, content, extra = {}) {
    const body = { content, client_msg_id: crypto.randomUUID(), ...extra };
    if (roomKey !== 'global') body.room_id = roomKey;
    return this.call('POST', '/chat/messages', { body });
  }
}

// Delivers a login ticket to the running program the way the desktop does: a second launch with
// the "lumora:" link, which the single-instance socket forwards to the first copy.
export function deliverTicket(profile, ticket) {
  const r = spawnSync(profile.binary, [`lumora://login?ticket=${ticket}`], { env: profile.env, encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`second launch failed (${r.status}): ${r.stderr}`);
}

// Starts the program and signs a member in through the deep link; resolves when the page shows
// the signed-in frame.
export async function signedInSession(profile, service, nickname) {
  const session = await Session.start(profile);
  const { ticket, user_id: userId } = await service.ticket(nickname);
  deliverTicket(profile, ticket);
  await waitFor(() => session.execute("return !!document.querySelector('.lm-home')"), { timeout: 20000, what: 'the signed-in frame' });
  return { session, userId };
}

const hasSecretService = async () =>
  (
    await x11('gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets')
  ).includes('true');

// A fresh, unlocked keyring on the private session bus: the program keeps its session token there,
// so signing in needs one. Each keyring starts empty, so a member's program never finds another
// member's token; stop() waits until the service has left the bus.
export async function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-keyring-'));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  let child = await spawnKeyring(dir);
  const stopDaemon = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await waitFor(async () => !(await hasSecretService()), { what: 'the keyring to leave the bus' }).catch(() => {});
  };
  return {
    // The daemon goes and comes back on the same keyring file, as after a crash of the desktop's.
    async restart() {
      await stopDaemon();
      child = await spawnKeyring(dir);
    },
    async stop() {
      await stopDaemon();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function spawnKeyring(dir) {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'), XDG_RUNTIME_DIR: join(dir, 'run') },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  // The password is read until the end of input.
  child.stdin.end('pw');
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`gnome-keyring-daemon exited (${child.exitCode}): ${errors}`);
      return hasSecretService();
    },
    { what: 'the keyring on the session bus' },
  );
  return child;
}

// The desk a journey runs at: a fresh keyring on the session bus and the local service (options as
// for ChatService.start), then the program on a fresh profile signed in as a member. stop() ends
// what was started, the program first, also after a start that failed halfway.
export class ChatDesk {
  static async start(options = {}) {
    const desk = new ChatDesk();
    desk.keyring = await startKeyring();
    try {
      desk.service = await ChatService.start(options);
    } catch (error) {
      await desk.stop();
      throw error;
    }
    return desk;
  }

  // Starts the program and signs the member in; resolves with the session once the page shows the
  // signed-in frame.
  async signIn(nickname, profile = newProfile()) {
    this.profile = profile;
    ({ session: this.session } = await signedInSession(profile, this.service, nickname));
    return this.session;
  }

  // The program starts again on the same profile (signed in from the keychain, if it still is).
  async restart() {
    await this.session?.close();
    this.session = await Session.start(this.profile);
    return this.session;
  }

  async stop() {
    await this.session?.close();
    await this.service?.stop();
    await this.keyring?.stop();
  }
}
