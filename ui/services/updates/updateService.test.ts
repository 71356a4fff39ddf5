// The update commands as they leave the page: the real injected bridge script against a scripted
// shell, with progress pushed through the channel the page passed.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, type PageWindow } from '../../bridge/shell.fixture';
import { MemoryStorage } from '../memoryStorage.fixture';
import { UpdateManager, type UpdateState } from './UpdateManager';
import { shellUpdateService } from './updateService';

const shell = FakeShell.install(window as unknown as PageWindow);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const ANSWER = {
  rid: 12,
  currentVersion: '0.3.18',
  version: '0.4.0',
  date: '2026-01-05T03:00:00Z',
  body: '',
  rawJson: { version: '0.4.0' },
};

beforeEach(() => shell.reset());

describe('update service commands', () => {
  it('reads the check answer: null is no update; an update keeps its id and version, empty notes are none', async () => {
    shell.on('plugin:updater|check', () => null);
    await expect(shellUpdateService.checkForUpdate()).resolves.toBeNull();
    shell.on('plugin:updater|check', () => ANSWER);
    await expect(shellUpdateService.checkForUpdate()).resolves.toEqual({ ...ANSWER, body: null, installKind: 'user' });
    expect(shell.callsOf('plugin:updater|check').map((c) => c.args)).toEqual([{}, {}]);
    // Only the shell's own word makes it a system install.
    for (const [installKind, read] of [['system', 'system'], ['user', 'user'], ['SYSTEM', 'user'], [1, 'user']]) {
      shell.on('plugin:updater|check', () => ({ ...ANSWER, installKind }));
      await expect(shellUpdateService.checkForUpdate()).resolves.toMatchObject({ installKind: read });
    }
  });

  it('treats an answer without an update id or version as a failed check', async () => {
    shell.on('plugin:updater|check', () => ({ version: '0.4.0' }));
    await expect(shellUpdateService.checkForUpdate()).rejects.toThrow();
    shell.on('plugin:updater|check', () => ({ rid: 3, version: '' }));
    await expect(shellUpdateService.checkForUpdate()).rejects.toThrow();
  });

  it('installs through a channel, re-ordering progress, then restarts', async () => {
    let finish: () => void = () => {};
    shell
      .on('plugin:updater|check', () => ANSWER)
      .on('plugin:updater|download_and_install', () => new Promise<null>((resolve) => (finish = () => resolve(null))))
      .on('plugin:process|restart', () => new Promise(() => {}));
    const m = new UpdateManager({ storage: new MemoryStorage(), autoInstallOnLaunch: () => false });
    const seen: UpdateState[] = [];
    m.subscribe(() => seen.push(m.get()));
    await m.check('manual');
    void m.install();
    await flush();

    const call = shell.callsOf('plugin:updater|download_and_install')[0]!;
    expect(call.args.rid).toBe(12);
    const channel = /^__CHANNEL__:(\d+)$/.exec(call.args.onEvent as string);
    expect(channel).not.toBeNull();
    const id = Number(channel![1]);
    shell.push(id, { index: 1, message: { event: 'Progress', data: { chunkLength: 300 } } });
    shell.push(id, { index: 0, message: { event: 'Started', data: { contentLength: 1000 } } });
    expect(m.get()).toEqual({ status: 'downloading', version: '0.4.0', received: 300, total: 1000 });
    shell.push(id, { index: 2, message: { event: 'Finished' } });
    shell.push(id, { index: 3, end: true });
    finish();
    await flush();

    expect(seen.map((s) => s.status)).toEqual([
      'checking',
      'available',
      'downloading',
      'downloading',
      'downloading',
      'installing',
    ]);
    expect(shell.callsOf('plugin:process|restart').map((c) => c.args)).toEqual([{}]);
  });

  it('a refused command becomes the error state with its text', async () => {
    shell.on('plugin:updater|check', () => {
      throw 'plugin:updater|check not allowed';
    });
    const m = new UpdateManager({ storage: new MemoryStorage() });
    await m.check('manual');
    expect(m.get()).toEqual({ status: 'error', message: 'plugin:updater|check not allowed' });
  });
});
