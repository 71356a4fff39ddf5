// The notifier inside the shell: the real bridge and notification shim scripts over a fake shell.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/shell.fixture';
import { WINDOW_EVENTS } from '../../bridge/window';
import type { ChatMessage } from '../wire';
import { MessageNotifier } from './MessageNotifier';
import { notificationId } from './notifyGrouping';
import { ensureNotificationPermission } from './osNotification';
import { WindowFocus } from './WindowFocus';

const shell = FakeShell.install(window, ['notification.js'], (s) =>
  s.on('plugin:notification|is_permission_granted', () => null),
);
const MAIN = { kind: 'Window', label: 'main' };

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

function msg(seq: number): ChatMessage {
  return {
    id: `m${seq}`,
    seq,
    room_id: 'dm:abc',
    sender_id: 'peer',
    sender_nickname: '민지',
    sender_avatar_url: null,
    content: `메시지 ${seq}`,
    created_at: '',
    client_msg_id: `c${seq}`,
  };
}

beforeEach(() => shell.reset());

describe('permission', () => {
  it('asks when not granted, and not again once the page knows the answer', async () => {
    shell.on('plugin:notification|is_permission_granted', () => false);
    shell.on('plugin:notification|request_permission', () => 'granted');
    await ensureNotificationPermission();
    expect(shell.calls.map((c) => c.cmd)).toEqual([
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
    ]);
    shell.reset();
    await ensureNotificationPermission();
    expect(shell.calls).toEqual([]);
  });
});

describe('sending through the page notification', () => {
  it('carries id, title, body and silence to the shell; a refused send is swallowed', async () => {
    shell.on('plugin:notification|notify', () => {
      throw 'no notification server';
    });
    const notifier = new MessageNotifier('me', { ensurePermission: () => Promise.resolve() });
    notifier.notify([msg(1), msg(2)], { bypassWatermark: true, assumeUnfocused: true });
    await settle();
    expect(shell.callsOf('plugin:notification|notify').map((c) => c.args)).toEqual([
      { options: { id: notificationId('dm:abc'), title: '민지', body: '메시지 1', silent: false } },
      { options: { id: notificationId('dm:abc'), title: '민지', body: '새 메시지 2건', silent: false } },
    ]);
  });
});

describe('window focus', () => {
  it("follows the shell's focus changes and page events until disposed", async () => {
    const focus = new WindowFocus();
    await settle();
    shell.emit(WINDOW_EVENTS.focus, null, MAIN);
    expect(focus.isFocused()).toBe(true);
    shell.emit(WINDOW_EVENTS.blur, null, MAIN);
    expect(focus.isFocused()).toBe(false);
    window.dispatchEvent(new Event('focus'));
    expect(focus.isFocused()).toBe(true);
    focus.dispose();
    await settle();
    expect(shell.listeners).toEqual([]);
    shell.emit(WINDOW_EVENTS.blur, null, MAIN);
    window.dispatchEvent(new Event('blur'));
    expect(focus.isFocused()).toBe(true);
  });

  it('a registration that completes after the notifier stopped is undone', async () => {
    const notifier = new MessageNotifier('me', { ensurePermission: () => Promise.resolve() });
    notifier.start();
    notifier.stop();
    await settle();
    await settle();
    expect(shell.listeners).toEqual([]);
    expect(shell.callsOf('plugin:event|unlisten')).toHaveLength(2);
  });
});
