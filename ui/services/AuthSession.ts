import { invoke, isInShell } from '../bridge/core';
import { listen } from '../bridge/event';
import { codeOf, statusOf } from './ApiError';
import type { ApiClientBase } from './ApiClientBase';
import { endDesktopSession, exchangeDesktopTicket, fetchDesktopSession, refreshDesktopToken } from './authRequest';
import {
  authReducer,
  INITIAL_SESSION_STATE,
  KEYCHAIN_CLEAR_FAILED_TEXT,
  type AuthAction,
  type SessionState,
} from './authState';
import { chatApiClient } from './ChatApiClient';
import { loginErrorMessage } from './loginMessages';
import { firstLoginTicket } from './parseLoginDeepLink';
import { prefetchRoomList } from './roomListPrefetch';
import { markStartStep } from './startMarks';
import { tokenStore as defaultTokenStore, type TokenStore } from './TokenStore';
import { localCache } from './cache/cacheInstance';
import { sessionConnection, type SessionConnectionStore } from './sessionConnection';
import type { DesktopSession, DesktopToken, MemberProfile } from './wire';

/** Asked before a login link signs in another account than the one signed in. */
export const SWITCH_ACCOUNT_TEXT = '다른 계정으로 로그인할까요? 지금 계정에서는 로그아웃돼요.';
/** A home notice: a login link was refused while a session is live, which stays as it was. */
export const LINK_REFUSED_TEXT = '로그인 링크가 만료되었거나 이미 사용되었어요.';
/** How long a log-out waits for the service to end the session before leaving anyway. */
export const END_SESSION_WAIT_MS = 5000;

// The desktop session. Work interleaves at every await, so three guards keep late results from
// overwriting newer ones: the check generation (a newer check or a logout wins), the current token
// (refresh results and refusals of another token are ignored), and the one-exchange-at-a-time flag.

export const REFRESH_INTERVAL_MS = 12 * 60 * 60 * 1000;
/** Session checks while the service cannot be reached: 1 s, doubling up to 30 s. */
export const RETRY_FIRST_MS = 1_000;
export const RETRY_CEILING_MS = 30_000;

/** The member's local cache as the session sees it: read at start, owned by one member. */
export interface SessionCache {
  load(): Promise<unknown>;
  profile(): MemberProfile | null;
  /** The session's member; another member than the cache's owner clears it. */
  adopt(profile: MemberProfile): Promise<void>;
  clear(): Promise<void>;
}

/** The web view's word that the network is back; yields the function that stops listening. */
export type NetworkBackSource = (handler: () => void) => () => void;

function pageOnline(handler: () => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  window.addEventListener('online', handler);
  return () => window.removeEventListener('online', handler);
}

export interface DesktopLoginApi {
  exchangeDesktopTicket(ticket: string): Promise<DesktopToken>;
  refreshDesktopToken(token: string): Promise<DesktopToken>;
  fetchDesktopSession(token: string): Promise<DesktopSession>;
  /** Ends the session at the service; a service without the call answers 404. */
  endDesktopSession(token: string): Promise<void>;
}

export interface DeepLinkSource {
  /** The URLs the program was opened with, or null. */
  current(): Promise<unknown>;
  /** URLs received while running; yields the function that stops listening. */
  listen(handler: (urls: unknown) => void): Promise<() => unknown>;
}

export interface AuthDeps {
  api: DesktopLoginApi;
  tokenStore: TokenStore;
  chatClient: Pick<ApiClientBase, 'setUnauthorizedCallback'>;
  /** Absent outside the shell: no deep links reach a plain browser page. */
  deepLinks: DeepLinkSource | null;
  /** The member's OK/Cancel answer to a question (the page's confirm dialog by default). */
  confirm?: (message: string) => boolean | Promise<boolean>;
  /** Told the stored token before its session check, so the chat list can be asked for alongside. */
  prefetch?: (token: string) => void;
  /** Without it nothing is shown before the service answers, and nothing is kept. */
  cache?: SessionCache;
  connection?: SessionConnectionStore;
  networkBack?: NetworkBackSource;
}

/** The page's own confirm dialog, which the shell shows as a native one; no page, no switch. */
function pageConfirm(message: string): boolean {
  return typeof window !== 'undefined' && typeof window.confirm === 'function' ? window.confirm(message) : false;
}

export type SessionErrorKind = 'auth_dead' | 'offline';

/** 401 and 403 mean the token is dead; anything else (no answer, a keychain failure) is offline. */
export function classifySessionError(error: unknown): SessionErrorKind {
  const status = statusOf(error);
  return status === 401 || status === 403 ? 'auth_dead' : 'offline';
}

function tokenOf(answer: DesktopToken | null | undefined): string | null {
  const jwt: unknown = answer?.desktop_jwt;
  return typeof jwt === 'string' && jwt !== '' ? jwt : null;
}

export class AuthSession {
  private state: SessionState = INITIAL_SESSION_STATE;
  private listeners: { listener: (state: SessionState) => void }[] = [];
  private currentToken: string | null = null;
  private generation = 0;
  private exchanging = false;
  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  private refreshingToken: string | null = null;
  private stopDeepLinks: (() => unknown) | null = null;
  private running = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryToken: string | null = null;
  private retryDelay = RETRY_FIRST_MS;
  private stopNetworkBack: (() => void) | null = null;
  /** Settles once the stored token has been read and checked (or found missing). */
  private storedSessionChecked: Promise<void> = Promise.resolve();
  /** A stored token the start-up could not check (no answer): its account is unknown, not gone. */
  private uncheckedStoredToken: string | null = null;
  private readonly noticeListeners = new Set<(text: string) => void>();

  constructor(private readonly deps: AuthDeps) {}

  getState(): SessionState {
    return this.state;
  }

  /** Notices for the signed-in frame (the session itself is unchanged). */
  readonly subscribeNotices = (listener: (text: string) => void): (() => void) => {
    const entry = (text: string) => listener(text);
    this.noticeListeners.add(entry);
    return () => {
      this.noticeListeners.delete(entry);
    };
  };

  subscribe(listener: (state: SessionState) => void): () => void {
    const entry = { listener };
    this.listeners = [...this.listeners, entry];
    return () => {
      this.listeners = this.listeners.filter((other) => other !== entry);
    };
  }

  /** Restores the stored session and starts listening for login deep links. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.deps.chatClient.setUnauthorizedCallback((token) => void this.expireSession(token));
    this.stopNetworkBack = (this.deps.networkBack ?? pageOnline)(() => this.retryNow());
    this.storedSessionChecked = this.startUp().catch(() => undefined);
    void this.takeDeepLinks();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.deps.chatClient.setUnauthorizedCallback(null);
    this.stopRefresh();
    this.stopRetry();
    this.stopNetworkBack?.();
    this.stopNetworkBack = null;
    this.stopDeepLinks?.();
    this.stopDeepLinks = null;
  }

  readonly submitTicket = async (ticket: string): Promise<void> => {
    if (this.exchanging) return;
    this.exchanging = true;
    try {
      const token = await this.exchange(ticket);
      if (token !== null) await this.checkSession(token);
    } finally {
      this.exchanging = false;
    }
  };

  readonly logout = async (): Promise<void> => {
    this.generation++;
    const token = this.currentToken ?? this.uncheckedStoredToken;
    // Nothing may use the token any more while the service is asked to end its session.
    this.currentToken = null;
    this.stopRefresh();
    if (token !== null) await this.endAtService(token);
    await this.endSession(null, true);
  };

  /** Ends the session after a refusal; a refusal of a token that is no longer current changes nothing. */
  readonly expireSession = async (token?: string | null): Promise<void> => {
    if (token && token !== this.currentToken) return;
    await this.endSession(null, false);
  };

  private dispatch(action: AuthAction): void {
    if (!this.running) return;
    this.state = authReducer(this.state, action);
    this.syncRefresh();
    for (const entry of [...this.listeners]) entry.listener(this.state);
  }

  private async startUp(): Promise<void> {
    const generation = this.generation;
    let token: string | null;
    try {
      token = await this.deps.tokenStore.load();
      markStartStep('token-loaded');
    } catch {
      // A keychain that cannot be read must not leave the member on the loading screen: show the
      // login screen with a note. The item (if any) stays, so a later start can still restore it.
      if (generation === this.generation) this.dispatch({ type: 'BOOT_KEYCHAIN_FAIL' });
      return;
    }
    if (generation !== this.generation) return;
    if (!token) {
      this.dispatch({ type: 'BOOT_NO_TOKEN' });
      return;
    }
    this.deps.prefetch?.(token);
    await this.showCachedSession(token, generation);
    if (generation !== this.generation) return;
    await this.checkSession(token, true);
  }

  /**
   * The home screen of the member the cache belongs to, before the service has answered: the
   * check that follows confirms it, replaces it (another member) or ends it (401/403).
   */
  private async showCachedSession(token: string, generation: number): Promise<void> {
    const cache = this.deps.cache;
    if (!cache) return;
    await cache.load();
    const profile = cache.profile();
    if (profile === null || generation !== this.generation) return;
    this.currentToken = token;
    this.dispatch({ type: 'BOOT_CACHED', token, profile });
  }

  /**
   * No answer from the service. A cached home screen stays as it is, marked offline; without one
   * the login screen says that the check goes on. Either way the stored token stays and the check
   * runs again after a back-off, or at once when the network is back.
   */
  private waitForConnection(token: string): void {
    this.deps.connection?.setOnline(false);
    const showingCached = this.state.phase === 'ready' && this.state.token === token;
    if (!showingCached) this.dispatch({ type: 'BOOT_OFFLINE' });
    this.stopRetry();
    this.retryToken = token;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_CEILING_MS);
    this.retryTimer = setTimeout(() => this.retryNow(), delay);
  }

  private retryNow(): void {
    const token = this.retryToken;
    if (token === null || !this.running) return;
    void this.checkSession(token);
  }

  private stopRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryToken = null;
  }

  /** The service answered for the session's member: the cache is theirs from now on. */
  private connected(session: DesktopSession): Promise<void> {
    this.retryDelay = RETRY_FIRST_MS;
    this.deps.connection?.setOnline(true);
    const profile = session.profile;
    // An account that may not use the chat opens on nothing cached at its next start either.
    if (session.eligible !== true || !profile) return this.forgetCache();
    return this.deps.cache ? this.deps.cache.adopt(profile).catch(() => undefined) : Promise.resolve();
  }

  private forgetCache(): Promise<void> {
    return this.deps.cache ? this.deps.cache.clear().catch(() => undefined) : Promise.resolve();
  }

  /**
   * `stored`: the token was just read from the store. Writing it back then starts beside the
   * service's answer instead of after it: the store keeps its requests in order, so a later save
   * or clear still wins, and a failed write counts as offline all the same.
   */
  private async checkSession(token: string, stored = false): Promise<void> {
    const generation = ++this.generation;
    this.stopRetry();
    const storing = stored ? this.deps.tokenStore.save(token) : null;
    storing?.catch(() => undefined);
    try {
      const session = await this.deps.api.fetchDesktopSession(token);
      if (generation !== this.generation) return;
      this.currentToken = token;
      this.uncheckedStoredToken = null;
      await (storing ?? this.deps.tokenStore.save(token));
      if (generation !== this.generation || this.currentToken !== token) return;
      await this.connected(session);
      if (generation !== this.generation || this.currentToken !== token) return;
      markStartStep('session-ok');
      this.dispatch({ type: 'SESSION_OK', token, session });
    } catch (error) {
      if (generation !== this.generation) return;
      if (classifySessionError(error) === 'offline') {
        if (stored) this.uncheckedStoredToken = token;
        this.waitForConnection(token);
        return;
      }
      this.currentToken = null;
      await Promise.all([this.deps.tokenStore.clear().catch(() => undefined), this.forgetCache()]);
      if (this.currentToken !== null) return;
      this.dispatch({ type: 'SESSION_FAIL' });
    }
  }

  private async endSession(notice: string | null, byMember: boolean): Promise<void> {
    this.currentToken = null;
    this.uncheckedStoredToken = null;
    this.stopRefresh();
    this.stopRetry();
    let cleared = true;
    const forgetting = this.forgetCache();
    try {
      await this.deps.tokenStore.clear();
    } catch {
      cleared = false;
    }
    await forgetting;
    if (this.currentToken !== null) return;
    // The member asked to leave: leave anyway, but say that the stored token may come back.
    this.dispatch({ type: 'LOGOUT', notice: !cleared && byMember ? KEYCHAIN_CLEAR_FAILED_TEXT : notice });
  }

  private syncRefresh(): void {
    const wanted = this.state.phase === 'ready' && this.state.token ? this.state.token : null;
    if (wanted === this.refreshingToken) return;
    this.stopRefresh();
    if (wanted === null) return;
    this.refreshingToken = wanted;
    this.refreshTimer = setInterval(() => void this.refresh(wanted), REFRESH_INTERVAL_MS);
    void this.refresh(wanted);
  }

  private stopRefresh(): void {
    if (this.refreshTimer !== null) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
    this.refreshingToken = null;
  }

  /**
   * Keeps the stored token fresh for the next start; the running session keeps the token it began
   * with.
   */
  private async refresh(token: string): Promise<void> {
    let fresh: string | null;
    try {
      fresh = tokenOf(await this.deps.api.refreshDesktopToken(token));
    } catch (error) {
      if (this.currentToken !== token) return;
      const status = statusOf(error);
      if (status === 401) await this.endSession(null, false);
      else if (status === 403) await this.endSession(loginErrorMessage(codeOf(error)), false);
      return;
    }
    if (this.currentToken !== token || fresh === null) return;
    // A failed save keeps the older stored token, which still works until it expires.
    await this.deps.tokenStore.save(fresh).catch(() => undefined);
  }

  /** A live session: one that a login link would replace. */
  private signedInAccount(): { userId: string | null } | null {
    if (this.currentToken !== null && (this.state.phase === 'ready' || this.state.phase === 'ineligible')) {
      return { userId: this.state.profile?.user_id ?? null };
    }
    // A stored token that could not be checked may still be the member's: its account is unknown.
    if (this.uncheckedStoredToken !== null) return { userId: null };
    return null;
  }

  /**
   * A login link that starts the program finds the stored session still unchecked. It counts as
   * signed in, so the link waits for that check and is then judged like one that arrives while
   * the program runs; a dead stored token counts as none.
   */
  private async linkWhileStoredTokenExists(): Promise<void> {
    await this.storedSessionChecked;
  }

  /**
   * A ticket from a login link. Any web page can open such a link with a ticket of its own account,
   * so while a session is live the link never changes the account silently: the ticket's account
   * is learnt from its own session answer; the same account changes nothing (the shell has already
   * brought the window forward), another one is taken only after the member says so, and the old
   * session is ended at the service first. Nor can a refused link end a live session: it is only
   * reported. Without a session the link signs in at once, as a pasted code does.
   */
  private async submitLinkTicket(ticket: string): Promise<void> {
    if (this.exchanging) return;
    this.exchanging = true;
    try {
      await this.linkWhileStoredTokenExists();
      if (this.signedInAccount() === null) {
        const token = await this.exchange(ticket);
        if (token !== null) await this.checkSession(token);
        return;
      }
      const token = await this.exchange(ticket);
      if (token === null) return;
      let linkAccount: string | null = null;
      try {
        linkAccount = (await this.deps.api.fetchDesktopSession(token)).profile?.user_id ?? null;
      } catch {
        // Unknown account: asked like another one; the session check below reports the failure.
      }
      const signedIn = this.signedInAccount();
      if (signedIn !== null) {
        if (linkAccount !== null && linkAccount === signedIn.userId) {
          // The link's own session is not wanted: end it rather than leave it alive unused.
          void this.endAtService(token);
          return;
        }
        const confirm = this.deps.confirm ?? pageConfirm;
        if (!(await confirm(SWITCH_ACCOUNT_TEXT))) {
          void this.endAtService(token);
          return;
        }
        const old = this.currentToken ?? this.uncheckedStoredToken;
        if (old !== null) await this.endAtService(old);
      }
      await this.checkSession(token);
    } finally {
      this.exchanging = false;
    }
  }

  /** Asks the service to end a session; best effort and bounded, it never fails. */
  private async endAtService(token: string): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, END_SESSION_WAIT_MS);
    });
    try {
      await Promise.race([this.deps.api.endDesktopSession(token).catch(() => undefined), waited]);
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * The session token for a ticket, or null once the refusal has been reported. A refusal while a
   * session is live leaves that session as it was and only says so: a stranger's link must not
   * end the member's session.
   */
  private async exchange(ticket: string): Promise<string | null> {
    let token: string | null;
    try {
      token = tokenOf(await this.deps.api.exchangeDesktopTicket(ticket.trim()));
    } catch (error) {
      this.refuseExchange(loginErrorMessage(codeOf(error)));
      return null;
    }
    // An answer without a token is as good as a refusal.
    if (token === null) this.refuseExchange(loginErrorMessage(null));
    return token;
  }

  private refuseExchange(message: string): void {
    if (this.currentToken !== null && (this.state.phase === 'ready' || this.state.phase === 'ineligible')) {
      if (!this.running) return;
      for (const listener of [...this.noticeListeners]) listener(LINK_REFUSED_TEXT);
      return;
    }
    this.dispatch({ type: 'EXCHANGE_FAIL', message });
  }

  private async takeDeepLinks(): Promise<void> {
    const source = this.deps.deepLinks;
    if (!source) return;
    const take = (urls: unknown) => {
      const ticket = firstLoginTicket(urls);
      if (ticket !== null && this.running) void this.submitLinkTicket(ticket);
    };
    try {
      const stop = await source.listen(take);
      if (this.running) this.stopDeepLinks = stop;
      else stop();
    } catch {
      // No deep links while running; the pasted code still works.
    }
    try {
      take(await source.current());
    } catch {
      // Likewise for the link the program was opened with.
    }
  }
}

export const shellDeepLinks: DeepLinkSource = {
  current: () => invoke<unknown>('plugin:deep-link|get_current'),
  listen: (handler) => listen<unknown>('deep-link://new-url', (event) => handler(event.payload)),
};

export function createAuthSession(overrides: Partial<AuthDeps> = {}): AuthSession {
  return new AuthSession({
    api: { exchangeDesktopTicket, refreshDesktopToken, fetchDesktopSession, endDesktopSession },
    tokenStore: defaultTokenStore,
    chatClient: chatApiClient,
    deepLinks: isInShell() ? shellDeepLinks : null,
    prefetch: prefetchRoomList,
    cache: localCache,
    connection: sessionConnection,
    ...overrides,
  });
}
