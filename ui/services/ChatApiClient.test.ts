// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { settings } from '../config';
import { ApiError } from './ApiError';
import { apiFetch, setApiFetchTransport } from './apiFetch';
import { exchangeDesktopTicket, fetchDesktopSession, refreshDesktopToken } from './authRequest';
import { ChatApiClient } from './ChatApiClient';
import { sendPresence } from './sendPresence';
import { startTestServer, type TestServer } from './testServer.fixture';

let server: TestServer;
let client: ChatApiClient;
// URLs as the client handed them to the transport (the wire drops an empty query's "?").
const requested: string[] = [];

const recordingTransport = (input: string | URL | Request, init?: RequestInit): Promise<Response> => {
  requested.push(String(input));
  return globalThis.fetch(input, init);
};

beforeAll(async () => {
  server = await startTestServer();
  client = new ChatApiClient(server.baseUrl);
  setApiFetchTransport(recordingTransport);
});
afterAll(async () => {
  setApiFetchTransport(null);
  await server.close();
});
afterEach(() => {
  server.seen.length = 0;
  requested.length = 0;
  server.handle(() => ({ body: {} }));
  client.setUnauthorizedCallback(null);
  vi.restoreAllMocks();
});

const OURS = ['content-type', 'x-kestrel-client', 'x-kestrel-client-version', 'authorization'];
const oursInOrder = (names: string[]) => names.map((n) => n.toLowerCase()).filter((n) => OURS.includes(n));
const last = () => server.seen[server.seen.length - 1]!;

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    return error as ApiError;
  }
  throw new Error('the call did not fail');
}

describe('ChatApiClient requests on the wire', () => {
  const T = 'tok-1';
  const cases: [string, (c: ChatApiClient) => Promise<unknown>, string, string, unknown][] = [
    [
      'send (open chat: no room_id, force only when set)',
      (c) => c.sendChatMessage(T, { client_msg_id: 'm1', content: 'hi', force: false }),
      'POST',
      '/api/chat/messages',
      { client_msg_id: 'm1', content: 'hi' },
    ],
    [
      'send with everything, in order',
      (c) =>
        c.sendChatMessage(T, {
          room_id: 'group:7',
          reply_to: { seq: 3, sender_id: 'u', sender_nickname: 'n', excerpt: 'e', has_media: false, media_kind: null },
          force: true,
          mentions: [{ userId: 'u2', nickname: '둘' }],
          media: [{ path: 'p/1.jpg', width: 10, height: 20, blur: '' }],
          content: '',
          client_msg_id: 'm2',
        }),
      'POST',
      '/api/chat/messages',
      {
        client_msg_id: 'm2',
        content: '',
        media: [{ path: 'p/1.jpg', width: 10, height: 20, blur: '' }],
        mentions: [{ userId: 'u2', nickname: '둘' }],
        force: true,
        reply_to: { seq: 3, sender_id: 'u', sender_nickname: 'n', excerpt: 'e', has_media: false, media_kind: null },
        room_id: 'group:7',
      },
    ],
    ['messages, no options', (c) => c.getChatMessages(T), 'GET', '/api/chat/messages?', undefined],
    [
      'messages, keys in order',
      (c) => c.getChatMessages(T, { room_id: 'dm:3', limit: 100, around: 5, after: 0, before: 9 }),
      'GET',
      '/api/chat/messages?before=9&after=0&around=5&limit=100&room_id=dm%3A3',
      undefined,
    ],
    ['last read, open chat', (c) => c.setChatLastRead(T, 0), 'PATCH', '/api/chat/last-read', { last_read_seq: 0 }],
    [
      'last read, dm',
      (c) => c.setChatLastRead(T, 12, 'dm:1'),
      'PATCH',
      '/api/chat/last-read',
      { last_read_seq: 12, room_id: 'dm:1' },
    ],
    ['unread', (c) => c.getChatUnread(T), 'GET', '/api/chat/unread', undefined],
    ['sign', (c) => c.signChatMedia(T, ['a', 'b']), 'POST', '/api/chat/media/sign', { paths: ['a', 'b'] }],
    [
      'upload urls, default mime',
      (c) => c.getChatUploadUrls(T, 2),
      'POST',
      '/api/chat/media/upload-url',
      { count: 2, mime: 'image/jpeg' },
    ],
    [
      'mention suggestions: trimmed, group room',
      (c) => c.getChatMentionSuggestions(T, '  김 철 ', 'group:4'),
      'GET',
      '/api/chat/mention-suggestions?q=%EA%B9%80%20%EC%B2%A0&room_id=group%3A4',
      undefined,
    ],
    ['realtime token', (c) => c.getChatRealtimeToken(T), 'POST', '/api/chat/realtime-token', undefined],
    [
      'report, id encoded as one segment',
      (c) => c.reportChatMessage(T, 'a/b?c', 'spam'),
      'POST',
      '/api/chat/messages/a%2Fb%3Fc/report',
      { reason: 'spam' },
    ],
    ['delete', (c) => c.deleteChatMessage(T, 'm9'), 'DELETE', '/api/chat/messages/m9', undefined],
    ['reaction', (c) => c.toggleChatReaction(T, 'm9'), 'POST', '/api/chat/messages/m9/reaction', undefined],
    ['reactors default limit', (c) => c.getChatReactors(T, 'm9'), 'GET', '/api/chat/messages/m9/reactions?limit=30', undefined],
    [
      'reactors with cursor',
      (c) => c.getChatReactors(T, 'm9', { limit: 5, cursor: 'x y' }),
      'GET',
      '/api/chat/messages/m9/reactions?limit=5&cursor=x%20y',
      undefined,
    ],
    [
      'read counts',
      (c) => c.getChatReadCounts(T, [3, 4, 10], 'group:1'),
      'GET',
      '/api/chat/read-counts?seqs=3%2C4%2C10&room_id=group%3A1',
      undefined,
    ],
    ['read counts, open chat', (c) => c.getChatReadCounts(T, [1]), 'GET', '/api/chat/read-counts?seqs=1', undefined],
    ['dm open', (c) => c.openDmRoom(T, 'u5'), 'POST', '/api/chat/dm/open', { targetUserId: 'u5' }],
    ['dm rooms', (c) => c.getDmRooms(T), 'GET', '/api/chat/dm/rooms', undefined],
    ['rooms', (c) => c.getChatRooms(T), 'GET', '/api/chat/rooms', undefined],
    ['mentions, open chat key sent', (c) => c.getChatMentions(T, 'global'), 'GET', '/api/chat/mentions?room_id=global', undefined],
    [
      'search everywhere',
      (c) => c.searchChatMessages(T, { q: 'abc', before: null }),
      'GET',
      '/api/chat/search?q=abc&limit=20&include_group_rooms=1',
      undefined,
    ],
    [
      'search in a room with a cursor',
      (c) => c.searchChatMessages(T, { q: 'a&b', room_id: 'global', limit: 5, before: 40 }),
      'GET',
      '/api/chat/search?q=a%26b&limit=5&room_id=global&before=40',
      undefined,
    ],
    ['dm hide', (c) => c.hideDmRoom(T, 'dm:2'), 'POST', '/api/chat/dm/hide', { roomId: 'dm:2' }],
    ['dm leave', (c) => c.leaveDmRoom(T, 'dm:2'), 'POST', '/api/chat/dm/leave', { roomId: 'dm:2' }],
    ['group leave', (c) => c.leaveGroupRoom(T, 'group:2'), 'POST', '/api/chat/group/leave', { room_id: 'group:2' }],
    ['mute', (c) => c.setChatRoomMuted(T, 'dm:2', true), 'POST', '/api/chat/rooms/mute', { roomId: 'dm:2', muted: true }],
    [
      'support contact',
      (c) => c.sendChatSupportContact(T, { category: 'bug', message: '안돼요' }),
      'POST',
      '/api/chat/support-contact',
      { category: 'bug', message: '안돼요' },
    ],
  ];

  it.each(cases)('%s', async (_name, run, method, url, body) => {
    await run(client);
    expect(server.seen).toHaveLength(1);
    const seen = last();
    expect(seen.method).toBe(method);
    expect(requested).toEqual([server.baseUrl.replace(/\/api$/, '') + url]);
    expect(seen.url).toBe(url.replace(/\?$/, ''));
    if (body === undefined) expect(seen.body).toBe('');
    else expect(seen.body).toBe(JSON.stringify(body));
    expect(oursInOrder(seen.headerNames)).toEqual(OURS);
    expect(seen.headers['content-type']).toBe('application/json');
    expect(seen.headers['x-kestrel-client']).toBe('desktop');
    expect(seen.headers['x-kestrel-client-version']).toBe(settings.appVersion);
    expect(seen.headers.authorization).toBe('Bearer tok-1');
  });

  it('sends no Authorization header without a token', async () => {
    await client.getChatUnread('');
    expect(oursInOrder(last().headerNames)).toEqual(OURS.slice(0, 3));
  });

  it('sends nothing for empty inputs', async () => {
    await expect(client.signChatMedia('t', [], 'dm:1')).resolves.toEqual({ urls: [], thumbUrls: [] });
    await expect(client.getChatReadCounts('t', [])).resolves.toEqual({ counts: {} });
    await expect(client.getChatMentionSuggestions('t', ' \t ')).resolves.toEqual({ users: [] });
    await expect(client.deleteChatMessage('t', '..')).rejects.toThrow();
    expect(server.seen).toHaveLength(0);
  });

  it('yields the parsed answer, and fails without status on an unreadable success body', async () => {
    server.handle(() => ({ body: { items: [{ seq: 1 }], nextCursor: null } }));
    await expect(client.getChatMessages('t', { after: 0 })).resolves.toEqual({ items: [{ seq: 1 }], nextCursor: null });
    server.handle(() => ({ raw: '<html>ok</html>' }));
    const error = await failure(client.getChatUnread('t'));
    expect(error).toBeInstanceOf(SyntaxError);
    expect((error as { status?: number }).status).toBeUndefined();
  });
});

describe('ChatApiClient failures', () => {
  it('a 401 hands the refused request its own token exactly once', async () => {
    const refused: (string | null)[] = [];
    client.setUnauthorizedCallback((token) => refused.push(token));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    server.handle(() => ({ status: 401, body: { error: 'unauthorized', message: 'no' } }));
    const error = await failure(client.getChatRooms('old-token'));
    expect(refused).toEqual(['old-token']);
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe('로그인이 만료되었습니다. 다시 로그인해주세요.');
    expect(error.status).toBe(401);
    expect(error.code).toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith('🚫 401 Unauthorized detected, triggering logout...');
  });

  it('without a given token the 401 falls back to the bearer the request carried', async () => {
    const refused: (string | null)[] = [];
    client.setUnauthorizedCallback((token) => refused.push(token));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    server.handle(() => ({ status: 401 }));
    const answer = await apiFetch(`${server.baseUrl}/chat/unread`, { headers: { authorization: 'bearer   carried' } });
    await expect(client.throwError(answer, 'x')).rejects.toMatchObject({ status: 401 });
    const bare = await apiFetch(`${server.baseUrl}/chat/unread`, { headers: { Authorization: 'Basic abc' } });
    await expect(client.throwError(bare, 'x')).rejects.toMatchObject({ status: 401 });
    expect(refused).toEqual(['carried', null]);
  });

  it.each([
    ['a body that is not JSON', { status: 500, raw: '<h1>Bad gateway</h1>' }, { message: '메시지 전송 실패 (500)' }],
    ['a JSON body that is not a record', { status: 502, raw: '[1,2]' }, { message: '메시지 전송 실패 (502)' }],
    [
      'the code wins over the message',
      { status: 409, body: { error: 'mute_limit', message: '너무 많아요', limit: 20 } },
      { message: 'mute_limit', code: 'mute_limit', limit: 20 },
    ],
    [
      'message only',
      { status: 400, body: { message: 'bad input', retryAfter: 'soon' } },
      { message: 'bad input', code: undefined, retryAfter: undefined },
    ],
    [
      'rate limit fields copied',
      { status: 429, body: { error: 'chat_rate_limited', retryAfter: 12, hint: '천천히' } },
      { message: 'chat_rate_limited', code: 'chat_rate_limited', retryAfter: 12, hint: '천천히' },
    ],
  ])('%s', async (_name, reply, expected) => {
    const called = vi.fn();
    client.setUnauthorizedCallback(called);
    server.handle(() => reply);
    const error = await failure(client.sendChatMessage('t', { client_msg_id: 'c' }));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: reply.status, ...expected });
    if (!('code' in expected)) expect(error.code).toBeUndefined();
    expect(called).not.toHaveBeenCalled();
  });

  it('a request that never got an answer fails without status', async () => {
    const dead = new ChatApiClient('http://127.0.0.1:1/api');
    const error = await failure(dead.getChatUnread('t'));
    expect((error as { status?: number }).status).toBeUndefined();
  });
});

describe('answer normalisation', () => {
  it('reactors: masked entries never expose who reacted', async () => {
    server.handle(() => ({
      body: {
        items: [
          { userId: 'u1', nickname: 'A', avatarThumbUrl: 'http://x/a', reactedAt: 't1', isMe: true },
          { userId: 'u2', nickname: 'B', avatarThumbUrl: 'http://x/b', masked: true, isMe: 'yes' },
          {},
          7,
        ],
        nextCursor: '',
      },
    }));
    const page = await client.getChatReactors('t', 'm');
    expect(page).toEqual({
      items: [
        { userId: 'u1', nickname: 'A', avatarThumbUrl: 'http://x/a', reactedAt: 't1', isMe: true, masked: false },
        { userId: null, nickname: 'B', avatarThumbUrl: null, reactedAt: '', isMe: false, masked: true },
        { userId: null, nickname: '', avatarThumbUrl: null, reactedAt: '', isMe: false, masked: false },
        { userId: null, nickname: '', avatarThumbUrl: null, reactedAt: '', isMe: false, masked: false },
      ],
      nextCursor: null,
      count: 4,
    });
    server.handle(() => ({ body: { items: 'nope', nextCursor: 'c2', count: 17 } }));
    await expect(client.getChatReactors('t', 'm')).resolves.toEqual({ items: [], nextCursor: 'c2', count: 17 });
  });

  it('mentions: entries without a positive whole seq are dropped', async () => {
    server.handle(() => ({
      body: {
        items: [
          { seq: 0 },
          { seq: -3 },
          { seq: 2.5 },
          { messageId: 'x' },
          { seq: '4' },
          { seq: 5, messageId: 'm5', actorId: 'a', actorNickname: '가', createdAt: 'c' },
          { seq: 6 },
        ],
      },
    }));
    await expect(client.getChatMentions('t', 'group:1')).resolves.toEqual({
      items: [
        { messageId: 'm5', seq: 5, actorId: 'a', actorNickname: '가', createdAt: 'c' },
        { messageId: '', seq: 6, actorId: '', actorNickname: '', createdAt: '' },
      ],
      count: 2,
    });
  });
});

describe('desktop login calls', () => {
  it.each([
    ['exchange', () => exchangeDesktopTicket('T'.repeat(20), server.baseUrl), 'POST', '/api/auth/desktop/exchange', false],
    ['refresh', () => refreshDesktopToken('jwt', server.baseUrl), 'POST', '/api/auth/desktop/refresh', true],
    ['session', () => fetchDesktopSession('jwt', server.baseUrl), 'GET', '/api/auth/desktop/session', true],
  ] as const)('%s', async (name, run, method, url, bearer) => {
    server.handle(() => ({ body: { desktop_jwt: 'new' } }));
    await expect(run()).resolves.toEqual({ desktop_jwt: 'new' });
    const seen = last();
    expect([seen.method, seen.url]).toEqual([method, url]);
    expect(oursInOrder(seen.headerNames)).toEqual(
      bearer ? ['content-type', 'x-kestrel-client-version', 'authorization'] : ['content-type', 'x-kestrel-client-version'],
    );
    if (bearer) expect(seen.headers.authorization).toBe('Bearer jwt');
    expect(seen.body).toBe(name === 'exchange' ? JSON.stringify({ ticket: 'T'.repeat(20) }) : '');
  });

  it.each([
    ['message wins over the code', { status: 403, body: { error: 'account_inactive', message: '정지' } }, '정지', 'account_inactive'],
    ['code alone', { status: 400, body: { error: 'invalid_ticket' } }, 'invalid_ticket', 'invalid_ticket'],
    ['not JSON', { status: 502, raw: 'upstream down' }, 'HTTP 502', undefined],
  ])('failure: %s', async (_name, reply, message, code) => {
    server.handle(() => reply);
    const error = await failure(exchangeDesktopTicket('x'.repeat(16), server.baseUrl));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ message, status: reply.status });
    expect(error.code).toBe(code);
  });

  it('a 401 on refresh does not reach the chat client callback', async () => {
    const called = vi.fn();
    client.setUnauthorizedCallback(called);
    server.handle(() => ({ status: 401, body: {} }));
    await expect(refreshDesktopToken('jwt', server.baseUrl)).rejects.toMatchObject({ status: 401, message: 'HTTP 401' });
    expect(called).not.toHaveBeenCalled();
  });
});

describe('sendPresence', () => {
  it('posts the state with the chat headers', async () => {
    await sendPresence('p-tok', 'idle', server.baseUrl);
    const seen = last();
    expect([seen.method, seen.url, seen.body]).toEqual(['POST', '/api/chat/presence', '{"state":"idle"}']);
    expect(oursInOrder(seen.headerNames)).toEqual(OURS);
  });

  it('lets the answer body go unread, so it holds no connection', async () => {
    const cancelled = vi.fn();
    setApiFetchTransport(async (_input, init) => {
      expect(init).not.toHaveProperty('discardBody');
      const body = new ReadableStream({ pull: (c) => c.enqueue(new TextEncoder().encode('{"ok":true}')), cancel: cancelled });
      return new Response(body, { status: 200 });
    });
    try {
      await sendPresence('p', 'active', server.baseUrl);
    } finally {
      setApiFetchTransport(recordingTransport);
    }
    expect(cancelled).toHaveBeenCalledTimes(1);
  });

  it('fails plainly on any non-2xx, a 401 included, without the unauthorized handling', async () => {
    const called = vi.fn();
    client.setUnauthorizedCallback(called);
    for (const status of [401, 503]) {
      server.handle(() => ({ status, raw: 'x' }));
      await expect(sendPresence('p', 'active', server.baseUrl)).rejects.toThrow(`presence ${status}`);
    }
    expect(called).not.toHaveBeenCalled();
  });
});
