// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './ApiError';
import { endDesktopSession, exchangeDesktopTicket, fetchDesktopSession, refreshDesktopToken } from './authRequest';
import {
  AuthSession,
  END_SESSION_WAIT_MS,
  LINK_REFUSED_TEXT,
  REFRESH_INTERVAL_MS,
  SWITCH_ACCOUNT_TEXT,
  type AuthDeps,
  type DesktopLoginApi,
  type SessionCache,
} from './AuthSession';
import { SessionConnectionStore } from './sessionConnection';
import { KEYCHAIN_CLEAR_FAILED_TEXT, KEYCHAIN_READ_FAILED_TEXT, OFFLINE_TEXT } from './authState';
import { ChatApiClient } from './ChatApiClient';
import { startTestServer } from './testServer.fixture';
import type { TokenStore } from './TokenStore';
import type { DesktopSession, DesktopToken } from './wire';
import { deferred, type Deferred } from '../testing/deferred';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const TICKET_A = 'ticket-aaaaaaaaaaaa';
const TICKET_B = 'ticket-bbbbbbbbbbbb';
const profile = (nickname: string) => ({ user_id: `u-${nickname}`, nickname, avatar_url: null });
const eligible = (nickname: string): DesktopSession => ({ eligible: true, profile: profile(nickname) });

/** Every call waits until the test settles it, so interleavings can be played out exactly. */
class ControlledApi implements DesktopLoginApi {
  readonly exchanges: { ticket: string; answer: Deferred<DesktopToken> }[] = [];
  readonly sessions: { token: string; answer: Deferred<DesktopSession> }[] = [];
  readonly refreshes: { token: string; answer: Deferred<DesktopToken> }[] = [];

  exchangeDesktopTicket(ticket: string) {
    const answer = deferred<DesktopToken>();
    this.exchanges.push({ ticket, answer });
    return answer.promise;
  }
  fetchDesktopSession(token: string) {
    const answer = deferred<DesktopSession>();
    this.sessions.push({ token, answer });
    return answer.promise;
  }
  refreshDesktopToken(token: string) {
    const answer = deferred<DesktopToken>();
    this.refreshes.push({ token, answer });
    return answer.promise;
  }
  /** Sessions ended at the service; answered at once unless a test sets `endAnswer`. */
  readonly ended: string[] = [];
  endAnswer: Deferred<void> | null = null;
  async endDesktopSession(token: string) {
    this.ended.push(token);
    if (this.endAnswer) await this.endAnswer.promise;
  }
}

class FakeTokenStore implements TokenStore {
  stored: string | null;
  loadAnswer: Deferred<string | null> | null = null;
  failLoad = false;
  failClear = false;
  failSave = false;
  readonly log: string[] = [];

  constructor(stored: string | null = null) {
    this.stored = stored;
  }
  async save(token: string) {
    this.log.push(`save:${token}`);
    if (this.failSave) throw 'keychain locked';
    this.stored = token;
  }
  async load() {
    this.log.push('load');
    if (this.failLoad) throw 'keychain unavailable';
    if (this.loadAnswer) return this.loadAnswer.promise;
    return this.stored;
  }
  async clear() {
    this.log.push('clear');
    if (this.failClear) throw 'keychain unavailable';
    this.stored = null;
  }
}

function setUp(stored: string | null = null, withDeepLinks = true, extra: Partial<AuthDeps> = {}) {
  const api = new ControlledApi();
  const store = new FakeTokenStore(stored);
  let deliver: (urls: unknown) => void = () => undefined;
  const current = deferred<unknown>();
  const unlisten = vi.fn();
  let unauthorized: ((token: string | null) => void) | null = null;
  const asked: string[] = [];
  const confirmAnswer = { value: false };
  const prefetched: string[] = [];
  const session = new AuthSession({
    prefetch: (token) => prefetched.push(token),
    confirm: (message) => {
      asked.push(message);
      return confirmAnswer.value;
    },
    api,
    tokenStore: store,
    chatClient: { setUnauthorizedCallback: (cb) => (unauthorized = cb) },
    deepLinks: withDeepLinks
      ? {
          current: () => current.promise,
          listen: async (handler) => {
            deliver = handler;
            return unlisten;
          },
        }
      : null,
    ...extra,
  });
  return {
    api,
    store,
    session,
    unlisten,
    state: () => session.getState(),
    deepLink: (urls: unknown) => deliver(urls),
    openedWith: (urls: unknown) => current.resolve(urls),
    unauthorized: (token: string | null) => unauthorized?.(token),
    hasUnauthorized: () => unauthorized !== null,
    asked,
    confirmAnswer,
    prefetched,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('no stored token: logged out, nothing asked of the service', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    expect(t.state()).toEqual({ phase: 'loggedOut', token: null, profile: null, reason: null, loginError: null });
    expect(t.api.sessions).toHaveLength(0);
  });

  it('stored token, eligible: ready with the profile, token saved, refresh at once', async () => {
    const t = setUp('jwt-1');
    t.session.start();
    await flush();
    expect(t.state().phase).toBe('loading');
    // While the service checks it, the token is written back and the chat list asked for.
    expect(t.store.log).toEqual(['load', 'save:jwt-1']);
    expect(t.prefetched).toEqual(['jwt-1']);
    t.api.sessions[0]!.answer.resolve(eligible('하나'));
    await flush();
    expect(t.state()).toEqual({ phase: 'ready', token: 'jwt-1', profile: profile('하나'), reason: null, loginError: null });
    expect(t.store.log).toEqual(['load', 'save:jwt-1']);
    expect(t.api.refreshes.map((r) => r.token)).toEqual(['jwt-1']);
  });

  it('stored token, not eligible: ineligible with the reason, no refresh', async () => {
    const t = setUp('jwt-1');
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.resolve({ eligible: false, profile: profile('x'), reason: 'onboarding_incomplete' });
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ineligible', token: 'jwt-1', reason: 'onboarding_incomplete' });
    expect(t.api.refreshes).toHaveLength(0);
    expect(t.store.stored).toBe('jwt-1');
  });

  it.each([401, 403])('session check %i: token deleted, no message', async (status) => {
    const t = setUp('jwt-1');
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.reject(new ApiError('no', { status }));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: null });
    expect(t.store.stored).toBeNull();
  });

  it.each([
    ['no answer', new TypeError('fetch failed')],
    ['server error', new ApiError('HTTP 500', { status: 500 })],
  ])('offline start (%s) keeps the token for the next start', async (_name, error) => {
    const t = setUp('jwt-1');
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.reject(error);
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: OFFLINE_TEXT });
    expect(t.store.stored).toBe('jwt-1');
    expect(t.api.sessions).toHaveLength(1);

    const next = setUp(t.store.stored);
    next.session.start();
    await flush();
    next.api.sessions[0]!.answer.resolve(eligible('a'));
    await flush();
    expect(next.state()).toMatchObject({ phase: 'ready', token: 'jwt-1' });
  });

  it('a keychain that cannot be read leads to the login screen with a note, keeping the item', async () => {
    const t = setUp('jwt-1');
    t.store.failLoad = true;
    t.session.start();
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: KEYCHAIN_READ_FAILED_TEXT });
    expect(t.store.log).toEqual(['load']);
  });

  it('a keychain that cannot save during the check counts as offline', async () => {
    const t = setUp('jwt-1');
    t.store.failSave = true;
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible('a'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: OFFLINE_TEXT });
  });
});

describe('deep links and tickets', () => {
  // A link that starts the program: the stored token's own check decides first whether a session
  // is live, then the rule of a running program applies.
  it.each([
    ['same account: nothing asked, the stored session stays', eligible('옛'), 'u-옛', false, 'old'],
    ['another account, cancelled: the stored session stays', eligible('옛'), 'u-새', false, 'old'],
    ['another account, confirmed: the old session is ended, then the switch', eligible('옛'), 'u-새', true, 'new'],
    ['a dead stored token counts as none: no question', new ApiError('x', { status: 401 }), 'u-새', false, 'new'],
    ['an unchecked stored token (no answer) is asked about', new ApiError('x', { status: 503 }), 'u-새', true, 'new'],
  ] as const)('a login link at start while a token is stored: %s', async (_name, storedAnswer, linkUser, ok, finalToken) => {
    const t = setUp('old');
    t.confirmAnswer.value = ok;
    t.session.start();
    await flush();
    t.openedWith([`lumora://login?ticket=${TICKET_A}`]);
    await flush();
    expect(t.api.exchanges).toHaveLength(0);
    if (storedAnswer instanceof ApiError) t.api.sessions[0]!.answer.reject(storedAnswer);
    else t.api.sessions[0]!.answer.resolve(storedAnswer);
    await flush();
    expect(t.api.exchanges.map((e) => e.ticket)).toEqual([TICKET_A]);
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'new' });
    await flush();
    const linkSession: DesktopSession = { eligible: true, profile: { user_id: linkUser, nickname: '새', avatar_url: null } };
    for (let i = 1; i < t.api.sessions.length || i < 2; i++) {
      t.api.sessions[i]?.answer.resolve(linkSession);
      await flush();
    }
    const asked = storedAnswer instanceof ApiError ? storedAnswer.status !== 401 : linkUser !== 'u-옛';
    expect(t.asked).toEqual(asked ? [SWITCH_ACCOUNT_TEXT] : []);
    expect(t.store.stored).toBe(finalToken);
    if (finalToken === 'new') expect(t.state()).toMatchObject({ phase: 'ready', token: 'new' });
    else expect(t.state()).toMatchObject({ phase: 'ready', token: 'old', profile: profile('옛') });
    // Only a confirmed switch ends the old session; an unwanted ticket's session is ended too.
    expect(t.api.ended).toEqual(finalToken === 'new' ? (asked ? ['old'] : []) : ['new']);
  });

  it('a login link while the stored token is still being read waits for its check too', async () => {
    const t = setUp('old');
    t.store.loadAnswer = deferred();
    t.session.start();
    await flush();
    t.deepLink(`lumora:login?ticket=${TICKET_A}`);
    await flush();
    expect(t.api.exchanges).toHaveLength(0);
    t.store.loadAnswer.resolve('old');
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible('옛'));
    await flush();
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'new' });
    await flush();
    t.api.sessions[1]!.answer.resolve(eligible('새'));
    await flush();
    expect(t.asked).toEqual([SWITCH_ACCOUNT_TEXT]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'old' });
  });

  it('the links the program was opened with: the first valid one is used', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    t.openedWith([
      `lumora://login?ticket=${'x'.repeat(15)}`,
      `lumora://logout?ticket=${TICKET_B}`,
      `https://login?ticket=${TICKET_B}`,
      `lumora://login?ticket=${TICKET_A}`,
      `lumora://login?ticket=${TICKET_B}`,
    ]);
    await flush();
    expect(t.api.exchanges.map((e) => e.ticket)).toEqual([TICKET_A]);
  });

  it('a second ticket during an exchange is ignored, and the pasted code is trimmed', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    void t.session.submitTicket(`  ${TICKET_A}\n`);
    void t.session.submitTicket(TICKET_B);
    t.deepLink([`lumora://login?ticket=${TICKET_B}`]);
    await flush();
    expect(t.api.exchanges.map((e) => e.ticket)).toEqual([TICKET_A]);
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'a' });
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible('a'));
    await flush();
    void t.session.submitTicket(TICKET_B);
    expect(t.api.exchanges).toHaveLength(2);
  });

  it.each([
    ['invalid_ticket', new ApiError('x', { status: 400, code: 'invalid_ticket' }), '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.'],
    ['account_inactive', new ApiError('x', { status: 403, code: 'account_inactive' }), '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
    ['network', new TypeError('fetch failed'), '로그인에 실패했어요. 잠시 후 다시 시도해주세요.'],
  ])('a refused exchange (%s) shows its text', async (_name, error, text) => {
    const t = setUp(null);
    t.session.start();
    await flush();
    void t.session.submitTicket(TICKET_A);
    t.api.exchanges[0]!.answer.reject(error);
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: text });
  });

  it('a refused link while signed in changes nothing but a notice, and the next link still asks', async () => {
    const t = setUp('jwt-1');
    const notices: string[] = [];
    t.session.subscribeNotices((text) => notices.push(text));
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible('a'));
    await flush();
    const before = t.state();
    for (const refusal of [new ApiError('x', { status: 400, code: 'invalid_ticket' }), new TypeError('fetch failed')]) {
      t.deepLink([`lumora://login?ticket=${'A'.repeat(24)}`]);
      await flush();
      t.api.exchanges.at(-1)!.answer.reject(refusal);
      await flush();
    }
    expect(t.state()).toBe(before);
    expect(t.store.stored).toBe('jwt-1');
    expect(t.store.log).not.toContain('clear');
    expect(notices).toEqual([LINK_REFUSED_TEXT, LINK_REFUSED_TEXT]);

    t.deepLink([`lumora://login?ticket=${TICKET_B}`]);
    await flush();
    t.api.exchanges.at(-1)!.answer.resolve({ desktop_jwt: 'jwt-b' });
    await flush();
    t.api.sessions.at(-1)!.answer.resolve(eligible('b'));
    await flush();
    expect(t.asked).toEqual([SWITCH_ACCOUNT_TEXT]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'jwt-1' });
  });

  it('an exchange answer without a token is a failed login', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    void t.session.submitTicket(TICKET_A);
    t.api.exchanges[0]!.answer.resolve({} as DesktopToken);
    await flush();
    expect(t.api.sessions).toHaveLength(0);
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: '로그인에 실패했어요. 잠시 후 다시 시도해주세요.' });
  });

  it('stopping ends the deep-link subscription and the 401 hand-over', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    expect(t.hasUnauthorized()).toBe(true);
    t.session.stop();
    expect(t.unlisten).toHaveBeenCalledTimes(1);
    expect(t.hasUnauthorized()).toBe(false);
  });
});

async function readySession(token = 'A') {
  const t = setUp(token);
  t.session.start();
  await flush();
  t.api.sessions[0]!.answer.resolve(eligible(token));
  await flush();
  return t;
}

describe('login links while signed in', () => {
  const link = (ticket: string) => [`lumora://login?ticket=${ticket}`];
  const TICKET_C = 'ticket-cccccccccccc';

  async function signedInAs(nickname: string) {
    const t = setUp('tok-a');
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible(nickname));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok-a' });
    return t;
  }

  it('a link for another account asks first: cancel keeps the session, OK switches', async () => {
    const t = await signedInAs('가');
    t.deepLink(link(TICKET_B));
    await flush();
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'tok-b' });
    await flush();
    expect(t.api.sessions[1]!.token).toBe('tok-b');
    t.api.sessions[1]!.answer.resolve(eligible('나'));
    await flush();
    expect(t.asked).toEqual([SWITCH_ACCOUNT_TEXT]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok-a', profile: profile('가') });
    expect(t.store.stored).toBe('tok-a');
    expect(t.api.sessions).toHaveLength(2);

    t.confirmAnswer.value = true;
    t.deepLink(link(TICKET_C));
    await flush();
    t.api.exchanges[1]!.answer.resolve({ desktop_jwt: 'tok-b2' });
    await flush();
    t.api.sessions[2]!.answer.resolve(eligible('나'));
    await flush();
    expect(t.asked).toHaveLength(2);
    t.api.sessions[3]!.answer.resolve(eligible('나'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok-b2', profile: profile('나') });
    expect(t.store.stored).toBe('tok-b2');
    // The refused ticket's session and then, on OK, the old one were ended at the service.
    expect(t.api.ended).toEqual(['tok-b', 'tok-a']);
  });

  it('a link for the same account asks nothing and changes nothing', async () => {
    const t = await signedInAs('가');
    t.deepLink(link(TICKET_B));
    await flush();
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'tok-a2' });
    await flush();
    t.api.sessions[1]!.answer.resolve(eligible('가'));
    await flush();
    expect(t.asked).toEqual([]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok-a', profile: profile('가') });
    expect(t.store.stored).toBe('tok-a');
    expect(t.api.sessions).toHaveLength(2);
  });

  it('a link whose account cannot be learnt is asked about like another account', async () => {
    const t = await signedInAs('가');
    t.deepLink(link(TICKET_B));
    await flush();
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'tok-x' });
    await flush();
    t.api.sessions[1]!.answer.reject(new ApiError('down', { status: 503 }));
    await flush();
    expect(t.asked).toEqual([SWITCH_ACCOUNT_TEXT]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok-a' });
  });

  it('without a session a link signs in without asking', async () => {
    const t = setUp(null);
    t.session.start();
    await flush();
    t.deepLink(link(TICKET_A));
    await flush();
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'tok' });
    await flush();
    t.api.sessions[0]!.answer.resolve(eligible('가'));
    await flush();
    expect(t.asked).toEqual([]);
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'tok' });
  });
});

describe('end of session', () => {
  it('a late 401 for an old token leaves the new session; one for the current token ends it', async () => {
    const t = await readySession('A');
    void t.session.submitTicket(TICKET_A);
    t.api.exchanges[0]!.answer.resolve({ desktop_jwt: 'B' });
    await flush();
    t.api.sessions[1]!.answer.resolve(eligible('B'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'B' });
    t.unauthorized('A');
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'B' });
    expect(t.store.stored).toBe('B');
    t.unauthorized('B');
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', token: null, loginError: null });
    expect(t.store.stored).toBeNull();
  });

  it('expireSession without a token ends the current session', async () => {
    const t = await readySession();
    await t.session.expireSession();
    expect(t.state().phase).toBe('loggedOut');
    expect(t.store.stored).toBeNull();
  });

  it('logout drops a session check still in flight', async () => {
    const t = setUp('A');
    t.session.start();
    await flush();
    await t.session.logout();
    expect(t.state().phase).toBe('loggedOut');
    t.api.sessions[0]!.answer.resolve(eligible('A'));
    await flush();
    expect(t.state().phase).toBe('loggedOut');
    expect(t.store.stored).toBeNull();
  });

  it('logout ends the session at the service before the token is dropped', async () => {
    const t = await readySession('A');
    t.api.endAnswer = deferred();
    const out = t.session.logout();
    await flush();
    expect(t.api.ended).toEqual(['A']);
    expect(t.store.log).not.toContain('clear');
    t.api.endAnswer.resolve();
    await out;
    expect(t.store.log.at(-1)).toBe('clear');
    expect(t.state()).toMatchObject({ phase: 'loggedOut', token: null, loginError: null });
  });

  it.each([
    ['refuses (404 of a service without the call)', (d: Deferred<void>) => d.reject(new ApiError('x', { status: 404 }))],
    ['never answers', () => vi.advanceTimersByTime(END_SESSION_WAIT_MS)],
  ])('logout leaves all the same when the service %s', async (_name, settle) => {
    vi.useFakeTimers();
    const t = await readySession('A');
    t.api.endAnswer = deferred();
    const out = t.session.logout();
    await flush();
    settle(t.api.endAnswer);
    await out;
    expect(t.state()).toMatchObject({ phase: 'loggedOut', token: null, loginError: null });
    expect(t.store.stored).toBeNull();
  });

  it('logout still leaves when the keychain cannot delete, and says so', async () => {
    const t = await readySession();
    t.store.failClear = true;
    await t.session.logout();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', token: null, loginError: KEYCHAIN_CLEAR_FAILED_TEXT });
  });
});

describe('token refresh', () => {
  it('saves the fresh token for the next start, keeps the running one, repeats every 12 hours', async () => {
    vi.useFakeTimers();
    const t = await readySession('A');
    t.api.refreshes[0]!.answer.resolve({ desktop_jwt: 'A2' });
    await flush();
    expect(t.store.stored).toBe('A2');
    expect(t.state().token).toBe('A');
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS - 1);
    expect(t.api.refreshes).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.api.refreshes.map((r) => r.token)).toEqual(['A', 'A']);
    t.api.refreshes[1]!.answer.reject(new ApiError('x', { status: 500 }));
    await flush();
    expect(t.state().phase).toBe('ready');
    await t.session.logout();
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS * 2);
    expect(t.api.refreshes).toHaveLength(2);
  });

  it.each([
    [401, undefined, null],
    [403, 'account_inactive', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
    [403, 'onboarding_incomplete', '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.'],
    [403, 'something_new', '로그인에 실패했어요. 잠시 후 다시 시도해주세요.'],
  ])('refused with %i %s: logged out, token deleted', async (status, code, text) => {
    const t = await readySession('A');
    t.api.refreshes[0]!.answer.reject(new ApiError('x', { status, ...(code ? { code } : {}) }));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: text });
    expect(t.store.stored).toBeNull();
  });

  it('a refresh answer for a token that is no longer current is ignored', async () => {
    const t = await readySession('A');
    await t.session.logout();
    t.store.stored = 'other';
    t.api.refreshes[0]!.answer.reject(new ApiError('x', { status: 401 }));
    await flush();
    expect(t.store.log.filter((op) => op === 'clear')).toHaveLength(1);
    expect(t.store.stored).toBe('other');
  });
});

describe('over loopback', () => {
  it('a chat call refused with 401 ends the session it belongs to', async () => {
    const server = await startTestServer();
    try {
      server.handle((request) => {
        if (request.url === '/api/auth/desktop/session') return { body: eligible('루') };
        if (request.url === '/api/auth/desktop/refresh') return { body: { desktop_jwt: 'fresh' } };
        return { status: 401, body: { error: 'unauthorized' } };
      });
      const base = server.baseUrl;
      const chat = new ChatApiClient(base);
      const store = new FakeTokenStore('live');
      const session = new AuthSession({
        api: {
          exchangeDesktopTicket: (ticket) => exchangeDesktopTicket(ticket, base),
          refreshDesktopToken: (token) => refreshDesktopToken(token, base),
          fetchDesktopSession: (token) => fetchDesktopSession(token, base),
          endDesktopSession: (token) => endDesktopSession(token, base),
        },
        tokenStore: store,
        chatClient: chat,
        deepLinks: null,
      });
      const phases: string[] = [];
      session.subscribe((s) => phases.push(s.phase));
      session.start();
      await vi.waitFor(() => expect(store.stored).toBe('fresh'), { timeout: 10_000 });
      expect(session.getState()).toMatchObject({ phase: 'ready', token: 'live', profile: profile('루') });

      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      await expect(chat.getChatUnread('stale')).rejects.toMatchObject({ status: 401 });
      await flush();
      expect(session.getState().phase).toBe('ready');
      await expect(chat.getChatUnread('live')).rejects.toMatchObject({ status: 401 });
      await vi.waitFor(() => expect(session.getState().phase).toBe('loggedOut'), { timeout: 10_000 });
      expect(store.stored).toBeNull();
      expect(phases).toEqual(['ready', 'loggedOut']);
      session.stop();
    } finally {
      vi.restoreAllMocks();
      await server.close();
    }
  });
});

describe('offline at start', () => {
  class FakeCache implements SessionCache {
    log: string[] = [];
    constructor(public held: ReturnType<typeof profile> | null) {}
    async load() {
      this.log.push('load');
    }
    profile() {
      return this.held;
    }
    async adopt(member: ReturnType<typeof profile>) {
      this.log.push(`adopt:${member.user_id}`);
      this.held = member;
    }
    async clear() {
      this.log.push('clear');
      this.held = null;
    }
  }

  function offlineSetUp(cached: ReturnType<typeof profile> | null) {
    vi.useFakeTimers();
    const cache = new FakeCache(cached);
    const connection = new SessionConnectionStore();
    let networkBack: () => void = () => undefined;
    const t = setUp('jwt-1', false, {
      cache,
      connection,
      networkBack: (handler) => {
        networkBack = handler;
        return () => undefined;
      },
    });
    return { ...t, cache, connection, networkBack: () => networkBack() };
  }

  it('shows the cached member at once, stays there while offline, retries 1 s doubling, at once when the network is back', async () => {
    const t = offlineSetUp(profile('a'));
    t.session.start();
    await flush();
    // Painted before the service answered.
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'jwt-1', profile: { user_id: 'u-a' } });
    t.api.sessions[0]!.answer.reject(new TypeError('fetch failed'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'jwt-1' });
    expect(t.connection.get()).toEqual({ online: false, epoch: 0 });
    expect(t.store.stored).toBe('jwt-1');

    const delays: number[] = [];
    for (let round = 1; round <= 7; round++) {
      const before = Date.now();
      await vi.advanceTimersByTimeAsync(0);
      while (t.api.sessions.length === round) await vi.advanceTimersByTimeAsync(250);
      delays.push(Date.now() - before);
      t.api.sessions[round]!.answer.reject(new ApiError('HTTP 502', { status: 502 }));
      await flush();
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);

    t.networkBack();
    expect(t.api.sessions).toHaveLength(9);
    t.api.sessions[8]!.answer.resolve(eligible('a'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'jwt-1' });
    expect(t.connection.get()).toEqual({ online: true, epoch: 1 });
    expect(t.cache.log).toContain('adopt:u-a');
    // Nothing retries once answered.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.api.sessions).toHaveLength(9);
  });

  it('without a cache: the login screen says it keeps trying, and the session starts when the service answers', async () => {
    const t = offlineSetUp(null);
    t.session.start();
    await flush();
    expect(t.state().phase).toBe('loading');
    t.api.sessions[0]!.answer.reject(new TypeError('fetch failed'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', loginError: OFFLINE_TEXT });
    await vi.advanceTimersByTimeAsync(1000);
    t.api.sessions[1]!.answer.resolve(eligible('a'));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'ready', token: 'jwt-1', loginError: null });
  });

  it.each([401, 403])('a cached start answered %i ends on the login screen with token and cache gone', async (status) => {
    const t = offlineSetUp(profile('a'));
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.reject(new ApiError('refused', { status }));
    await flush();
    expect(t.state()).toMatchObject({ phase: 'loggedOut', token: null, loginError: null });
    expect(t.store.stored).toBeNull();
    expect(t.cache.log).toContain('clear');
  });

  it('logout clears the cache and stops the retries', async () => {
    const t = offlineSetUp(profile('a'));
    t.session.start();
    await flush();
    t.api.sessions[0]!.answer.reject(new TypeError('fetch failed'));
    await flush();
    await t.session.logout();
    expect(t.cache.log).toContain('clear');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.api.sessions).toHaveLength(1);
    expect(t.state().phase).toBe('loggedOut');
  });
});
