// Without the shell (a plain browser page): auto-start reads as off and nothing is stored.
import { describe, expect, it } from 'vitest';
import { AUTOSTART_BOOTSTRAPPED_KEY } from '../markers';
import { MemoryStorage } from '../memoryStorage.fixture';
import { bootstrapAutostart, isAutostartEnabled, setAutostartEnabled } from './autostart';
import { UpdateManager } from './UpdateManager';

describe('updates and auto-start outside the shell', () => {
  it('auto-start reads as off and the first-run step stores nothing', async () => {
    const storage = new MemoryStorage();
    expect(await isAutostartEnabled()).toBe(false);
    expect(await setAutostartEnabled(true)).toBe(false);
    await bootstrapAutostart(storage);
    expect(storage.values.has(AUTOSTART_BOOTSTRAPPED_KEY)).toBe(false);
    expect(storage.reads).toBe(0);
  });

  it('the update manager never leaves "idle"', async () => {
    const m = new UpdateManager({ storage: new MemoryStorage() });
    const stop = m.start();
    await m.check('manual');
    expect(m.get()).toEqual({ status: 'idle' });
    stop();
  });
});
