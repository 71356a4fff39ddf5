// The root's start-up wiring against the real bridge script and a stand-in shell.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, type PageWindow } from '../bridge/shell.fixture';
import { WINDOW_EVENTS } from '../bridge/window';
import { settings } from '../config';
import type { AuthValue } from '../services/AuthProvider';
import { fakeAuthValue } from '../services/authValue.fixture';
import { AUTOSTART_BOOTSTRAPPED_KEY } from '../services/markers';
import { getNotifySettings, updateNotifySettings } from '../services/NotifySettings';
import type { HomeScreenProps } from './HomeScreen';

const auth = vi.hoisted(() => ({ current: null as unknown as AuthValue }));
vi.mock('../services/AuthProvider', () => ({ useAuth: () => auth.current }));
const home = vi.hoisted(() => ({ props: null as HomeScreenProps | null }));
vi.mock('./HomeScreen', () => ({
  HomeScreen: (props: HomeScreenProps) => {
    home.props = props;
    return <p>home of {props.profile.nickname}</p>;
  },
}));

const { AppRoot } = await import('./AppRoot');

const shell = FakeShell.install(window as unknown as PageWindow);
const MAIN = { kind: 'Window', label: 'main' };
const PROFILE = { user_id: 'u1', nickname: '하나', avatar_url: null };

const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

function session(fields: Partial<AuthValue> = {}): AuthValue {
  auth.current = fakeAuthValue(fields);
  return auth.current;
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  home.props = null;
  updateNotifySettings({ snoozeUntil: null });
  shell
    .on('plugin:window|hide', () => null)
    .on('plugin:window|destroy', () => null)
    .on('plugin:autostart|is_enabled', () => false)
    .on('plugin:autostart|enable', () => null)
    .on('plugin:updater|check', () => null);
});
afterEach(cleanup);

describe('AppRoot start-up', () => {
  it('close hides the window, tray actions reach the session and the snooze, updates and auto-start start', async () => {
    const first = session();
    const view = render(<AppRoot />);
    await settle();
    await waitFor(() => expect(localStorage.getItem(AUTOSTART_BOOTSTRAPPED_KEY)).toBe('1'));
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1);

    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    expect(shell.callsOf('plugin:window|hide')).toHaveLength(1);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);

    const before = Date.now();
    shell.emit('tray', { action: 'snooze:1h' });
    const until = getNotifySettings().snoozeUntil!;
    expect(until).toBeGreaterThanOrEqual(before + 3_600_000);
    expect(until).toBeLessThanOrEqual(Date.now() + 3_600_000);
    shell.emit('tray', { action: 'snooze:untilOn' });
    expect(getNotifySettings().snoozeUntil).toBe(Number.POSITIVE_INFINITY);
    shell.emit('tray', { action: 'snooze:2h' });
    expect(getNotifySettings().snoozeUntil).toBe(Number.POSITIVE_INFINITY);
    shell.emit('tray', { action: 'snooze:off' });
    expect(getNotifySettings().snoozeUntil).toBeNull();

    // The latest logout is the one called.
    const second = session({ phase: 'ready', token: 't', profile: PROFILE });
    view.rerender(<AppRoot />);
    shell.emit('tray', { action: 'logout' });
    expect(first.logout).not.toHaveBeenCalled();
    expect(second.logout).toHaveBeenCalledTimes(1);

    view.unmount();
    await settle();
    expect(shell.listeners).toEqual([]);
  });
});

describe('AppRoot screens', () => {
  it('shows the loading line, then the home frame for a ready session with token and profile', () => {
    session({ phase: 'loading' });
    const view = render(<AppRoot />);
    expect(screen.getByRole('status').textContent).toBe('불러오는 중…');
    expect(view.container.firstElementChild!.className).toBe('lm-shell');

    const ready = session({ phase: 'ready', token: 'tok', profile: PROFILE });
    view.rerender(<AppRoot />);
    expect(screen.getByText('home of 하나')).toBeTruthy();
    expect(home.props).toMatchObject({ token: 'tok', profile: PROFILE });
    home.props!.onSessionExpired('tok');
    expect(ready.expireSession).toHaveBeenCalledWith('tok');
  });

  it('a session notice goes to the home frame of that session only, each time it is told', async () => {
    let tell: (text: string) => void = () => undefined;
    const subscribeNotices = (listener: (text: string) => void) => {
      tell = listener;
      return () => undefined;
    };
    session({ phase: 'ready', token: 'tok', profile: PROFILE, subscribeNotices });
    const view = render(<AppRoot />);
    expect(home.props!.sessionNotice).toBeNull();
    act(() => tell('링크 거절'));
    const first = home.props!.sessionNotice;
    expect(first).toMatchObject({ text: '링크 거절' });
    act(() => tell('링크 거절'));
    expect(home.props!.sessionNotice).not.toBe(first);

    session({ phase: 'ready', token: 'tok-2', profile: PROFILE, subscribeNotices });
    view.rerender(<AppRoot />);
    expect(home.props!.sessionNotice).toBeNull();
  });

  it.each<[string, Partial<AuthValue>]>([
    ['logged out', { phase: 'loggedOut' }],
    ['ready without a profile', { phase: 'ready', token: 'tok' }],
    ['ready without a token', { phase: 'ready', profile: PROFILE }],
  ])('%s shows the login screen', (_name, fields) => {
    session(fields);
    render(<AppRoot />);
    expect(screen.getByRole('button', { name: '브라우저로 로그인' })).toBeTruthy();
    expect(home.props).toBeNull();
  });

  it('the login button opens the login page through the shell; a refusal shows the fallback text', async () => {
    session();
    render(<AppRoot />);
    shell.on('plugin:opener|open_url', () => null);
    fireEvent.click(screen.getByRole('button', { name: '브라우저로 로그인' }));
    await settle();
    expect(shell.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([{ url: settings.loginPageUrl }]);
    expect(screen.queryByRole('alert')).toBeNull();
    shell.on('plugin:opener|open_url', () => {
      throw 'no handler for https';
    });
    fireEvent.click(screen.getByRole('button', { name: '브라우저로 로그인' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      '브라우저를 열지 못했어요. 아래 "자동으로 돌아오지 않나요?"를 펼쳐 로그인 코드로 진행해 주세요.',
    );
  });
});
