import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, type PageWindow } from '../../bridge/shell.fixture';
import { AUTOSTART_BOOTSTRAPPED_KEY } from '../markers';
import { MemoryStorage } from '../memoryStorage.fixture';
import { bootstrapAutostart, isAutostartEnabled, setAutostartEnabled } from './autostart';

const shell = FakeShell.install(window as unknown as PageWindow);

let enabled: boolean;
let refuse: Set<string>;
let storage: MemoryStorage;

beforeEach(() => {
  shell.reset();
  enabled = false;
  refuse = new Set();
  storage = new MemoryStorage();
  const guarded = (cmd: string, run: () => unknown) =>
    shell.on(cmd, () => {
      if (refuse.has(cmd)) throw 'refused';
      return run();
    });
  guarded('plugin:autostart|is_enabled', () => enabled);
  guarded('plugin:autostart|enable', () => ((enabled = true), null));
  guarded('plugin:autostart|disable', () => ((enabled = false), null));
});

const commands = () => shell.calls.map((c) => c.cmd.replace('plugin:autostart|', ''));

describe('bootstrapAutostart', () => {
  it('turns auto-start on at the first run and stores the marker', async () => {
    await bootstrapAutostart(storage);
    expect(enabled).toBe(true);
    expect(commands()).toEqual(['is_enabled', 'enable']);
    expect(storage.values.get(AUTOSTART_BOOTSTRAPPED_KEY)).toBe('1');
  });

  it('leaves an entry that is already on alone and stores the marker', async () => {
    enabled = true;
    await bootstrapAutostart(storage);
    expect(commands()).toEqual(['is_enabled']);
    expect(storage.values.get(AUTOSTART_BOOTSTRAPPED_KEY)).toBe('1');
  });

  it.each(['plugin:autostart|is_enabled', 'plugin:autostart|enable'])(
    'stores no marker when %s fails, so the next start tries again',
    async (cmd) => {
      refuse.add(cmd);
      await bootstrapAutostart(storage);
      expect(storage.values.has(AUTOSTART_BOOTSTRAPPED_KEY)).toBe(false);
      refuse.clear();
      await bootstrapAutostart(storage);
      expect(enabled).toBe(true);
      expect(storage.values.get(AUTOSTART_BOOTSTRAPPED_KEY)).toBe('1');
    },
  );

  it('once bootstrapped, an entry the member switched off stays off', async () => {
    await bootstrapAutostart(storage);
    expect(await setAutostartEnabled(false)).toBe(false);
    shell.calls.length = 0;
    await bootstrapAutostart(storage);
    expect(enabled).toBe(false);
    expect(commands()).toEqual([]);
  });

  it('does nothing when local storage cannot be read', async () => {
    storage.failReads = true;
    await bootstrapAutostart(storage);
    expect(commands()).toEqual([]);
  });
});

describe('isAutostartEnabled / setAutostartEnabled', () => {
  it('reads the system state, and false when the query fails or answers no boolean', async () => {
    enabled = true;
    expect(await isAutostartEnabled()).toBe(true);
    shell.on('plugin:autostart|is_enabled', () => 'yes');
    expect(await isAutostartEnabled()).toBe(false);
    refuse.add('plugin:autostart|is_enabled');
    shell.on('plugin:autostart|is_enabled', () => {
      throw 'no dbus';
    });
    expect(await isAutostartEnabled()).toBe(false);
  });

  it('yields the state read afresh after the change, also when the change is refused', async () => {
    expect(await setAutostartEnabled(true)).toBe(true);
    expect(commands()).toEqual(['enable', 'is_enabled']);
    refuse.add('plugin:autostart|disable');
    expect(await setAutostartEnabled(false)).toBe(true);
  });
});
