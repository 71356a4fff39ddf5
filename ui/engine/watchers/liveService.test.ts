// The real realtime client library, loaded through the watchers' own loader, against the local
// stand-in service: join with a realtime token, hear "new_message", drain over REST.
// Needs the built service: LUMORA_SERVICE_BIN, else build/lumora-service of this repository.

import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { request } from 'node:http';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { settings } from '../../config';
import type { ChatMessage } from '../../services/wire';
import type { ConnectionParams } from './connectionParams';
import { OpenRoomWatcher, type ConnectionStatus } from './OpenRoomWatcher';
import { RoomListWatcher } from './RoomListWatcher';

const serviceBin = process.env.LUMORA_SERVICE_BIN ?? resolve(__dirname, '../../../build/lumora-service');
const ADMIN_TOKEN = randomBytes(16).toString('hex');

interface Answer {
  status: number;
  body: Record<string, unknown>;
}

// Node's own HTTP client: the page's fetch of the test DOM would apply cross-origin rules.
function call(base: string, method: string, path: string, headers: Record<string, string>, body?: unknown) {
  return new Promise<Answer>((done, fail) => {
    const req = request(`${base}${path}`, { method, headers: { 'Content-Type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk: string) => (text += chunk));
      res.on('end', () => done({ status: res.statusCode ?? 0, body: text ? (JSON.parse(text) as Answer['body']) : {} }));
    });
    req.on('error', fail);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

function until(test: () => boolean, what: string, ms = 10_000): Promise<void> {
  return new Promise((done, fail) => {
    const started = Date.now();
    const tick = () => {
      if (test()) done();
      else if (Date.now() - started > ms) fail(new Error(`timed out waiting for ${what}`));
      else setTimeout(tick, 20);
    };
    tick();
  });
}

describe.skipIf(!existsSync(serviceBin))('watchers against the local service', () => {
  let child: ChildProcess;
  let base = '';
  const admin = (method: string, path: string, body?: unknown) =>
    call(base, method, `/admin${path}`, { 'X-Admin-Token': ADMIN_TOKEN }, body);
  const api = (jwt: string, method: string, path: string, body?: unknown) =>
    call(base, method, `/api${path}`, { Authorization: `Bearer ${jwt}` }, body);

  async function signIn(nickname: string) {
    const ticket = await admin('POST', '/tickets', { nickname });
    const exchange = await call(base, 'POST', '/api/auth/desktop/exchange', {}, { ticket: ticket.body.ticket });
    return { userId: String(ticket.body.user_id), jwt: String(exchange.body.desktop_jwt) };
  }

  function tokenSource(jwt: string, topic?: string) {
    return async (): Promise<ConnectionParams> => {
      const answer = await api(jwt, 'POST', '/chat/realtime-token');
      if (answer.status !== 200) throw Object.assign(new Error('token'), { status: answer.status });
      const params: ConnectionParams = {
        token: String(answer.body.token),
        expiresIn: Number(answer.body.expiresIn),
        url: `${base.replace(/^http/, 'ws')}/realtime/v1`,
        key: settings.realtimeKey,
      };
      if (topic) params.topic = topic;
      return params;
    };
  }

  function drainSource(jwt: string) {
    return async (room: string, after: number): Promise<ChatMessage[]> => {
      const roomPart = room === 'global' ? '' : `&room_id=${encodeURIComponent(room)}`;
      const answer = await api(jwt, 'GET', `/chat/messages?after=${after}&limit=100${roomPart}`);
      if (answer.status !== 200) throw Object.assign(new Error('drain'), { status: answer.status });
      return answer.body.items as ChatMessage[];
    };
  }

  beforeAll(async () => {
    child = spawn(serviceBin, ['--memory', '--no-demo', '--port', '0'], {
      // The service checks the socket's key against the one the client is built with.
      env: { ...process.env, LUMORA_ADMIN_TOKEN: ADMIN_TOKEN, LUMORA_REALTIME_KEY: settings.realtimeKey },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    base = await new Promise<string>((done, fail) => {
      let out = '';
      child.stdout!.on('data', (chunk: Buffer) => {
        out += chunk.toString('utf8');
        const match = /listening on (http:\/\/\S+)/.exec(out);
        if (match) done(match[1]!);
      });
      child.on('exit', (code) => fail(new Error(`service exited with ${code}`)));
    });
  }, 15_000);

  afterAll(async () => {
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  });

  it('the room-list watcher joins the open chat and a group, and hands on what another member posts', async () => {
    const me = await signIn('관찰자');
    const other = await signIn('글쓴이');
    const group = await admin('POST', '/groups', { name: '산책 모임', members: [me.userId, other.userId] });
    const groupId = String(group.body.roomId);
    const seen: [string, number[]][] = [];
    const watcher = new RoomListWatcher({
      fetchToken: tokenSource(me.jwt),
      listRooms: async () => [
        { roomId: 'global', topic: 'chat:global', lastSeq: 0 },
        { roomId: groupId, topic: `chat:${groupId}`, lastSeq: 0 },
      ],
      drainAfter: drainSource(me.jwt),
      isRoomVisible: () => false,
      onMessages: (room, messages) => seen.push([room, messages.map((m) => m.seq)]),
      onSessionExpired: () => seen.push(['expired', []]),
    });
    watcher.start();
    try {
      // Joining drains each room once; both are empty, so nothing is handed on yet.
      await new Promise((done) => setTimeout(done, 500));
      const posted = await admin('POST', '/messages', { sender_id: other.userId, room_id: groupId, content: '출발해요' });
      expect(posted.status).toBe(200);
      await until(() => seen.length > 0, 'the group message');
      expect(seen).toEqual([[groupId, [Number(posted.body.seq)]]]);
    } finally {
      watcher.stop();
    }
  }, 20_000);

  it('the open-room watcher reports connected, drains on a signal, and goes offline at stop', async () => {
    const me = await signIn('방지기');
    const other = await signIn('손님');
    const statuses: ConnectionStatus[] = [];
    const delivered: number[] = [];
    const drain = drainSource(me.jwt);
    const start = await drain('global', 0);
    const watcher = new OpenRoomWatcher({
      fetchToken: tokenSource(me.jwt, 'chat:global'),
      drainAfter: (after) => drain('global', Math.max(after, ...start.map((m) => m.seq), 0)),
      onMessages: (messages, reason) => {
        if (reason === 'realtime') delivered.push(...messages.map((m) => m.seq));
      },
      onStatus: (status) => statuses.push(status),
      onReaction: () => undefined,
      onModerated: () => undefined,
      onSessionExpired: () => statuses.push('offline'),
    });
    watcher.start();
    try {
      await until(() => statuses.includes('connected'), 'connected');
      const posted = await admin('POST', '/messages', { sender_id: other.userId, content: '안녕하세요' });
      await until(() => delivered.length > 0, 'the live message');
      expect(delivered).toEqual([Number(posted.body.seq)]);
    } finally {
      watcher.stop();
    }
    expect(statuses).toEqual(['connecting', 'connected', 'offline']);
  }, 20_000);
});
