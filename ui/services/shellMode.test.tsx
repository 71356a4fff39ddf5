// Inside the shell: the real injected bridge script runs against a scripted shell, so these tests
// see the exact commands and arguments that leave the page.
import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, type PageWindow } from '../bridge/shell.fixture';
import { settings } from '../config';
import { ApiError } from './ApiError';
import { AuthProvider, useAuth } from './AuthProvider';
import { createAuthSession, SWITCH_ACCOUNT_TEXT, type DesktopLoginApi } from './AuthSession';
import { KEYCHAIN_READ_FAILED_TEXT } from './authState';
import { ChatApiClient } from './ChatApiClient';
import { openLoginPage } from './openLoginPage';
import { tokenStore } from './TokenStore';

const shell = FakeShell.install(window as unknown as PageWindow);
const TICKET = 'ticket-from-browser-0001';

let keychain: Map<string, string>;

beforeEach(() => {
  shell.reset();
  keychain = new Map();
  shell
    .on('secret_save', (args) => void keychain.set(args.key as string, args.value as string))
    .on('secret_load', (args) => keychain.get(args.key as string) ?? null)
    .on('secret_delete', (args) => void keychain.delete(args.key as string))
    .on('plugin:deep-link|get_current', () => null);
});
afterEach(cleanup);

describe('TokenStore in the shell', () => {
  it('keeps the token in the keychain item "desktop_jwt", never in local storage', async () => {
    await tokenStore.save('jwt-1');
    expect(await tokenStore.load()).toBe('jwt-1');
    await tokenStore.clear();
    expect(await tokenStore.load()).toBeNull();
    await tokenStore.clear();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['secret_save', { key: 'desktop_jwt', value: 'jwt-1' }],
      ['secret_load', { key: 'desktop_jwt' }],
      ['secret_delete', { key: 'desktop_jwt' }],
      ['secret_load', { key: 'desktop_jwt' }],
      ['secret_delete', { key: 'desktop_jwt' }],
    ]);
    expect(localStorage.getItem('desktop_jwt')).toBeNull();
  });

  it('anything but a text from the keychain means no token', async () => {
    shell.on('secret_load', () => 42);
    expect(await tokenStore.load()).toBeNull();
  });

  it('passes keychain failures on as failures', async () => {
    shell.on('secret_save', () => {
      throw 'Cannot create an item in a locked collection';
    });
    await expect(tokenStore.save('x')).rejects.toThrow('locked collection');
  });
});

function Probe() {
  const auth = useAuth();
  return (
    <p data-testid="session">
      {auth.phase}|{auth.token ?? '-'}|{auth.profile?.nickname ?? '-'}|{auth.loginError ?? '-'}
    </p>
  );
}

const api = (): DesktopLoginApi => ({
  exchangeDesktopTicket: vi.fn(async (ticket: string) => {
    if (ticket !== TICKET) throw new ApiError('invalid_ticket', { status: 400, code: 'invalid_ticket' });
    return { desktop_jwt: 'jwt-new' };
  }),
  fetchDesktopSession: vi.fn(async (token: string) => ({
    eligible: true,
    profile: { user_id: token, nickname: token === 'jwt-new' ? '새 회원' : '옛 회원', avatar_url: null },
  })),
  refreshDesktopToken: vi.fn(async (token: string) => ({ desktop_jwt: `${token}-r` })),
  endDesktopSession: vi.fn(async () => undefined),
});

const shown = () => screen.getByTestId('session').textContent;

describe('AuthProvider in the shell', () => {
  it('restores from the keychain, then signs in from a deep link while running once the member agrees', async () => {
    keychain.set('desktop_jwt', 'jwt-old');
    // The page's confirm is the shell's native one: the link is for another account.
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { unmount } = render(
      <AuthProvider session={createAuthSession({ api: api() })}>
        <Probe />
      </AuthProvider>,
    );
    expect(shown()).toBe('loading|-|-|-');
    await waitFor(() => expect(shown()).toBe('ready|jwt-old|옛 회원|-'));
    expect(shell.callsOf('plugin:deep-link|get_current')).toHaveLength(1);
    expect(shell.listeners.map((l) => l.event)).toEqual(['deep-link://new-url']);

    shell.emit('deep-link://new-url', ['https://example.invalid/', `lumora://login?ticket=${TICKET}`]);
    await waitFor(() => expect(shown()).toBe('ready|jwt-new|새 회원|-'));
    expect(confirm).toHaveBeenCalledWith(SWITCH_ACCOUNT_TEXT);
    confirm.mockRestore();
    // The refreshed token is what the next start restores.
    await waitFor(() => expect(keychain.get('desktop_jwt')).toBe('jwt-new-r'));

    unmount();
    expect(shell.listeners).toEqual([]);
  });

  it('signs in with the link the program was opened with', async () => {
    shell.on('plugin:deep-link|get_current', () => [`lumora:login?ticket=${TICKET}`]);
    render(
      <AuthProvider session={createAuthSession({ api: api() })}>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(shown()).toBe('ready|jwt-new|새 회원|-'));
  });

  it('a keychain that cannot be read does not leave the member on the loading screen', async () => {
    shell.on('secret_load', () => {
      throw 'org.freedesktop.DBus.Error.ServiceUnknown';
    });
    shell.on('plugin:deep-link|get_current', () => {
      throw 'deep links unavailable';
    });
    render(
      <AuthProvider session={createAuthSession({ api: api() })}>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(shown()).toBe(`loggedOut|-|-|${KEYCHAIN_READ_FAILED_TEXT}`));
  });
});

describe('opening the web login page', () => {
  it('goes to the default browser through the opener, and reports its failure', async () => {
    shell.on('plugin:opener|open_url', () => null);
    await openLoginPage();
    expect(shell.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([{ url: settings.loginPageUrl }]);
    shell.on('plugin:opener|open_url', () => {
      throw 'no browser';
    });
    await expect(openLoginPage()).rejects.toThrow('no browser');
  });
});

describe('REST calls in the shell', () => {
  it('travel through the HTTP proxy with the chat headers in order, and a 401 names its token', async () => {
    shell
      .on('plugin:http|fetch', () => 1)
      .on('plugin:http|fetch_send', () => ({ status: 401, statusText: 'Unauthorized', url: 'x', headers: [], rid: 2 }))
      .on('plugin:http|fetch_read_body', () => new Uint8Array([1]));
    const native = vi.spyOn(globalThis, 'fetch');
    const client = new ChatApiClient('https://chat.example.test/api');
    const refused: (string | null)[] = [];
    client.setUnauthorizedCallback((token) => refused.push(token));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await expect(client.getChatMessages('tok', { after: 3, room_id: 'dm:1' })).rejects.toMatchObject({ status: 401 });

    const config = shell.callsOf('plugin:http|fetch')[0]!.args.clientConfig as {
      method: string;
      url: string;
      headers: [string, string][];
    };
    expect(config.method).toBe('GET');
    expect(config.url).toBe('https://chat.example.test/api/chat/messages?after=3&room_id=dm%3A1');
    expect(config.headers).toEqual([
      ['Content-Type', 'application/json'],
      ['X-Kestrel-Client', 'desktop'],
      ['X-Kestrel-Client-Version', settings.appVersion],
      ['Authorization', 'Bearer tok'],
    ]);
    expect(refused).toEqual(['tok']);
    expect(native).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });
});
