// Without the shell's bridge object every OS call is a quiet no-op.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../wire';
import {
  applyUnreadIndicators,
  ensureNotificationPermission,
  hideMainWindow,
  hideOnCloseRequest,
  listenTrayActions,
  MessageNotifier,
  PresenceReporter,
  sendOsNotification,
  systemIdleSeconds,
} from './index';

afterEach(() => vi.unstubAllGlobals());

describe('browser mode', () => {
  it('has no bridge here', () => {
    expect(window.__LUMORA_BRIDGE__).toBeUndefined();
  });

  it('shows, sets and hides nothing, and never throws', async () => {
    const constructed = vi.fn();
    const requestPermission = vi.fn(() => Promise.resolve('granted'));
    vi.stubGlobal('Notification', Object.assign(constructed, { permission: 'default', requestPermission }));
    const fetch = vi.fn(() => Promise.resolve(new Response(null)));
    vi.stubGlobal('fetch', fetch);

    await applyUnreadIndicators(5, false);
    await hideMainWindow();
    hideOnCloseRequest()();
    listenTrayActions(() => {})();
    await ensureNotificationPermission();
    sendOsNotification({ id: 1, title: 't', body: 'b', silent: false });
    expect(await systemIdleSeconds()).toBeNull();

    const notifier = new MessageNotifier('me');
    notifier.start();
    const message: ChatMessage = {
      id: 'm',
      seq: 1,
      room_id: 'dm:x',
      sender_id: 'peer',
      sender_nickname: 'p',
      sender_avatar_url: null,
      content: 'hi',
      created_at: '',
      client_msg_id: 'c',
    };
    notifier.notify([message], { bypassWatermark: true, assumeUnfocused: true });
    notifier.stop();

    const reporter = new PresenceReporter('tok');
    reporter.start();
    await new Promise((r) => setTimeout(r, 0));
    reporter.stop();

    expect(constructed).not.toHaveBeenCalled();
    expect(requestPermission).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });
});
