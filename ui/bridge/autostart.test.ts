import { describe, expect, it } from 'vitest';
import { disable, enable, isEnabled } from './autostart';
import { FakeShell } from './shell.fixture';

const shell = FakeShell.install(window);

describe('auto-start interface', () => {
  it('maps each operation to its command', async () => {
    let enabled = false;
    shell
      .on('plugin:autostart|is_enabled', () => enabled)
      .on('plugin:autostart|enable', () => ((enabled = true), null))
      .on('plugin:autostart|disable', () => ((enabled = false), null));
    await expect(isEnabled()).resolves.toBe(false);
    await enable();
    await expect(isEnabled()).resolves.toBe(true);
    await disable();
    await expect(isEnabled()).resolves.toBe(false);
    expect(shell.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true);
  });
});
