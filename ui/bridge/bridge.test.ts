import { beforeEach, describe, expect, it } from 'vitest';
import { invoke, isInShell } from './core';
import { Resource } from './resource';
import { FakeShell } from './shell.fixture';

const shell = FakeShell.install(window);

beforeEach(() => shell.reset());

describe('bridge object', () => {
  it('is detected and names its window', () => {
    expect(isInShell()).toBe(true);
    expect(window.__LUMORA_BRIDGE__?.metadata.currentWindow.label).toBe('main');
  });

  it('sends the command with its arguments and the window label, and resolves with the result', async () => {
    shell.on('secret_load', (args) => `token-for-${String(args.key)}`);
    await expect(invoke('secret_load', { key: 'desktop_jwt' })).resolves.toBe('token-for-desktop_jwt');
    expect(shell.calls).toEqual([{ cmd: 'secret_load', args: { key: 'desktop_jwt' }, label: 'main' }]);
  });

  it('sends an empty argument object when none is given and turns a missing result into null', async () => {
    shell.on('system_idle_seconds', () => undefined);
    await expect(invoke('system_idle_seconds')).resolves.toBeNull();
    expect(shell.calls[0]?.args).toEqual({});
  });

  it('rejects with the plain error text', async () => {
    shell.on('secret_save', () => {
      throw '키체인 저장 실패';
    });
    const failure = await invoke('secret_save', { key: 'k', value: 'v' }).catch((e: unknown) => e);
    expect(failure).toBe('키체인 저장 실패');
    await expect(invoke('plugin:window|minimize', { label: 'main' })).rejects.toBe(
      'plugin:window|minimize not allowed',
    );
  });

  it('refuses, without sending anything, arguments that have no JSON form', async () => {
    const bridge = window.__LUMORA_BRIDGE__!;
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    for (const args of [() => 1, Symbol('x'), { n: 1n }, cyclic]) {
      await expect(bridge.invoke('secret_load', args as unknown as Record<string, unknown>)).rejects.toEqual(
        expect.any(String),
      );
    }
    expect(shell.calls).toEqual([]);
  });

  it('turns raw-byte results into an ArrayBuffer', async () => {
    shell.on('plugin:http|fetch_read_body', () => new Uint8Array([0, 255, 128, 1]));
    const result = await invoke<ArrayBuffer>('plugin:http|fetch_read_body', { rid: 3 });
    expect(result).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(result)]).toEqual([0, 255, 128, 1]);
  });

  it('sends byte strings as arrays of numbers, whatever view the caller holds', async () => {
    shell.on('copy_image_png', () => null);
    const buffer = new Uint8Array([9, 8, 7, 6, 5]).buffer;
    await invoke('copy_image_png', { bytes: new Uint8Array(buffer, 1, 3) });
    await invoke('copy_image_png', { bytes: buffer });
    expect(shell.calls.map((c) => c.args.bytes)).toEqual([
      [8, 7, 6],
      [9, 8, 7, 6, 5],
    ]);
  });

  it('calls a registered callback once when asked to', () => {
    const bridge = window.__LUMORA_BRIDGE__!;
    const seen: unknown[] = [];
    const onceId = bridge.transformCallback((p) => seen.push(['once', p]), true);
    const keptId = bridge.transformCallback((p) => seen.push(['kept', p]));
    for (const n of [1, 2]) {
      shell.push(onceId, n);
      shell.push(keptId, n);
    }
    bridge.unregisterCallback(keptId);
    shell.push(keptId, 3);
    expect(seen).toEqual([
      ['once', 1],
      ['kept', 1],
      ['kept', 2],
    ]);
  });
});

describe('Resource', () => {
  it('closes through the resources plug-in by its rid', async () => {
    shell.on('plugin:resources|close', () => null);
    await new Resource(42).close();
    expect(shell.calls).toEqual([{ cmd: 'plugin:resources|close', args: { rid: 42 }, label: 'main' }]);
  });
});
