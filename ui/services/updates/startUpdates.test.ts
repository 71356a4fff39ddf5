import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, type PageWindow } from '../../bridge/shell.fixture';
import { AUTOSTART_BOOTSTRAPPED_KEY } from '../markers';
import { MemoryStorage } from '../memoryStorage.fixture';
import { startUpdates } from './startUpdates';
import { UpdateManager } from './UpdateManager';

const shell = FakeShell.install(window as unknown as PageWindow);

beforeEach(() => {
  vi.useFakeTimers();
  shell.reset();
  localStorage.clear();
  let enabled = false;
  shell
    .on('plugin:autostart|is_enabled', () => enabled)
    .on('plugin:autostart|enable', () => ((enabled = true), null))
    .on('plugin:updater|check', () => null);
});
afterEach(() => vi.useRealTimers());

describe('startUpdates', () => {
  it('bootstraps auto-start, checks now and every 6 hours, and stops the periodic checks', async () => {
    const manager = new UpdateManager({ storage: new MemoryStorage() });
    const stop = startUpdates(manager);
    // The auto-start module loads on first use.
    await vi.waitFor(() => expect(localStorage.getItem(AUTOSTART_BOOTSTRAPPED_KEY)).toBe('1'));
    expect(shell.callsOf('plugin:autostart|enable')).toHaveLength(1);
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(manager.get().status).toBe('up-to-date');

    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(3 * 21_600_000);
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(2);
  });
});
