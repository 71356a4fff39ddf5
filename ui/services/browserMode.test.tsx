// In a plain browser (no bridge object): local storage holds the token, the page's fetch carries
// the requests, the login page opens in a new window, and no deep links are awaited.
import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settings } from '../config';
import { apiFetch, bearerTokenOf } from './apiFetch';
import { AuthProvider, useAuth } from './AuthProvider';
import { createAuthSession } from './AuthSession';
import { openLoginPage } from './openLoginPage';
import { tokenStore } from './TokenStore';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Probe() {
  const auth = useAuth();
  return (
    <div>
      <p data-testid="phase">{`${auth.phase}|${auth.token ?? '-'}`}</p>
      <button onClick={() => void auth.logout()}>logout</button>
    </div>
  );
}

describe('browser fallbacks', () => {
  it('the token lives in local storage under "desktop_jwt"', async () => {
    await tokenStore.save('jwt-b');
    expect(localStorage.getItem('desktop_jwt')).toBe('jwt-b');
    expect(await tokenStore.load()).toBe('jwt-b');
    await tokenStore.clear();
    expect(localStorage.getItem('desktop_jwt')).toBeNull();
  });

  it('AuthProvider restores from local storage and logout removes it', async () => {
    localStorage.setItem('desktop_jwt', 'jwt-b');
    const api = {
      exchangeDesktopTicket: vi.fn(),
      refreshDesktopToken: vi.fn(async () => ({ desktop_jwt: 'jwt-b2' })),
      endDesktopSession: vi.fn(async () => undefined),
      fetchDesktopSession: vi.fn(async () => ({
        eligible: true,
        profile: { user_id: 'u', nickname: 'n', avatar_url: null },
      })),
    };
    render(
      <AuthProvider session={createAuthSession({ api })}>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('phase').textContent).toBe('ready|jwt-b'));
    await waitFor(() => expect(localStorage.getItem('desktop_jwt')).toBe('jwt-b2'));
    screen.getByText('logout').click();
    await waitFor(() => expect(screen.getByTestId('phase').textContent).toBe('loggedOut|-'));
    expect(localStorage.getItem('desktop_jwt')).toBeNull();
  });

  it('useAuth outside the provider is a programming error', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useAuth outside AuthProvider');
  });

  it('the login page opens in a new window', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openLoginPage();
    expect(open).toHaveBeenCalledWith(settings.loginPageUrl, '_blank', 'noopener,noreferrer');
  });

  it("apiFetch uses the page's fetch and records the bearer of each answer", async () => {
    const answer = new Response('{}', { status: 200 });
    const native = vi.spyOn(globalThis, 'fetch').mockResolvedValue(answer);
    const got = await apiFetch('http://127.0.0.1:9/api/chat/unread', { headers: { Authorization: 'Bearer  t-1' } });
    expect(native).toHaveBeenCalledTimes(1);
    expect(got).toBe(answer);
    expect(bearerTokenOf(got)).toBe('t-1');
  });
});
