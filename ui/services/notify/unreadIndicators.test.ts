import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/shell.fixture';
import { applyUnreadIndicators, unreadTexts } from './unreadIndicators';

const shell = FakeShell.install(window);

describe('unreadTexts', () => {
  it.each<[number, boolean, string, string, number]>([
    [0, false, '루모라', '루모라 채팅', 0],
    [0, true, '루모라', '루모라 채팅', 0],
    [-4, true, '루모라', '루모라 채팅', 0],
    [Number.NaN, false, '루모라', '루모라 채팅', 0],
    [Infinity, true, '루모라', '루모라 채팅', 0],
    [0.9, false, '루모라', '루모라 채팅', 0],
    [1, false, '(1) 루모라', '루모라 채팅 — 안 읽은 메시지 1개', 1],
    [7.9, false, '(7) 루모라', '루모라 채팅 — 안 읽은 메시지 7개', 7],
    [98, false, '(98) 루모라', '루모라 채팅 — 안 읽은 메시지 98개', 98],
    [98, true, '(99+) 루모라', '루모라 채팅 — 안 읽은 메시지 99+개', 99],
    [99, false, '(99+) 루모라', '루모라 채팅 — 안 읽은 메시지 99+개', 99],
    [150, false, '(99+) 루모라', '루모라 채팅 — 안 읽은 메시지 99+개', 99],
  ])('%d (capped %s)', (count, capped, title, tooltip, badge) => {
    expect(unreadTexts(count, capped)).toEqual({ title, tooltip, badge });
  });
});

describe('applyUnreadIndicators', () => {
  beforeEach(() => {
    shell.reset();
    shell.on('plugin:window|set_title', () => null).on('tray_set_tooltip', () => null).on('set_unread_badge', () => null);
  });

  it('sets the title, the tooltip and the badge, in that order', async () => {
    await applyUnreadIndicators(150, false);
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|set_title', { label: 'main', value: '(99+) 루모라' }],
      ['tray_set_tooltip', { text: '루모라 채팅 — 안 읽은 메시지 99+개' }],
      ['set_unread_badge', { count: 99 }],
    ]);
  });

  it('a failing step skips the rest silently; the next call tries everything again', async () => {
    shell.on('tray_set_tooltip', () => {
      throw 'no tray';
    });
    await expect(applyUnreadIndicators(3, false)).resolves.toBeUndefined();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:window|set_title', 'tray_set_tooltip']);
    shell.on('tray_set_tooltip', () => null);
    shell.calls.length = 0;
    await applyUnreadIndicators(0, true);
    expect(shell.calls.map((c) => c.args)).toEqual([{ label: 'main', value: '루모라' }, { text: '루모라 채팅' }, { count: 0 }]);
  });
});
