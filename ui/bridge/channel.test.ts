import { beforeEach, describe, expect, it } from 'vitest';
import { Channel } from './channel';
import { invoke } from './core';
import { FakeShell } from './shell.fixture';

const shell = FakeShell.install(window);

beforeEach(() => shell.reset());

type Record = { index: number; message: string } | { index: number; end: unknown };

function deliver(records: Record[]): { received: string[]; channel: Channel<string> } {
  const received: string[] = [];
  const channel = new Channel<string>((m) => received.push(m));
  for (const r of records) shell.push(channel.id, r);
  return { received, channel };
}

describe('Channel', () => {
  it('serialises to its callback id when passed as an argument', async () => {
    shell.on('plugin:updater|download_and_install', () => null);
    const channel = new Channel();
    await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: 7 });
    expect(shell.calls[0]?.args).toEqual({ onEvent: `__CHANNEL__:${channel.id}`, rid: 7 });
  });

  it.each<[string, Record[]]>([
    ['in order', [{ index: 0, message: 'a' }, { index: 1, message: 'b' }, { index: 2, end: true }]],
    ['1, 0, then the end marker', [{ index: 1, message: 'b' }, { index: 0, message: 'a' }, { index: 2, end: true }]],
    ['the end marker before both', [{ index: 2, end: null }, { index: 1, message: 'b' }, { index: 0, message: 'a' }]],
  ])('delivers in index order and then ends: %s', (_name, records) => {
    const { received, channel } = deliver(records);
    expect(received).toEqual(['a', 'b']);
    // Ended: the registration is gone, later messages reach nobody.
    shell.push(channel.id, { index: 2, message: 'late' });
    expect(received).toEqual(['a', 'b']);
  });

  it('waits for missing messages before ending', () => {
    const { received, channel } = deliver([{ index: 3, end: false }, { index: 0, message: 'a' }, { index: 2, message: 'c' }]);
    expect(received).toEqual(['a']);
    shell.push(channel.id, { index: 1, message: 'b' });
    expect(received).toEqual(['a', 'b', 'c']);
    shell.push(channel.id, { index: 3, message: 'late' });
    expect(received).toEqual(['a', 'b', 'c']);
  });

  it('ignores a repeated index instead of delivering it twice', () => {
    const { received } = deliver([{ index: 0, message: 'a' }, { index: 0, message: 'a' }, { index: 1, message: 'b' }]);
    expect(received).toEqual(['a', 'b']);
  });

  it('ends at once on an end marker with no messages', () => {
    const { received, channel } = deliver([{ index: 0, end: true }]);
    shell.push(channel.id, { index: 0, message: 'late' });
    expect(received).toEqual([]);
  });
});
