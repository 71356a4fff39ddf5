import { beforeEach, describe, expect, it } from 'vitest';
import { emit, emitTo, listen, once, type BridgeEvent } from './event';
import { FakeShell } from './shell.fixture';

const shell = FakeShell.install(window);

beforeEach(() => shell.reset());

describe('listen', () => {
  it.each([
    ['no target', undefined, { kind: 'Any' }],
    ['a label', 'main', { kind: 'AnyLabel', label: 'main' }],
    ['a window target', { kind: 'Window', label: 'main' } as const, { kind: 'Window', label: 'main' }],
  ])('registers with %s', async (_name, target, expected) => {
    await listen('tray', () => {}, target);
    const call = shell.callsOf('plugin:event|listen')[0];
    expect(call?.args).toEqual({ event: 'tray', target: expected, handler: expect.any(Number) });
  });

  it('hands the event record to the handler until unlistened', async () => {
    const seen: BridgeEvent<{ action: string }>[] = [];
    const unlisten = await listen<{ action: string }>('tray', (e) => seen.push(e));
    shell.emit('tray', { action: 'snooze:30m' });
    const eventId = shell.listeners[0]?.id;
    expect(seen).toEqual([{ event: 'tray', id: eventId, payload: { action: 'snooze:30m' } }]);

    await unlisten();
    expect(shell.callsOf('plugin:event|unlisten')[0]?.args).toEqual({ event: 'tray', eventId });
    // Even a delivery the shell sent before it heard of the unlisten is dropped.
    shell.push(shell.callsOf('plugin:event|listen')[0]?.args.handler as number, {
      event: 'tray',
      id: eventId,
      payload: { action: 'logout' },
    });
    expect(seen).toHaveLength(1);
  });

  it('stops deliveries even when the shell refuses the unlisten', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('tray', (e) => seen.push(e));
    shell.on('plugin:event|unlisten', () => {
      throw 'refused';
    });
    await expect(unlisten()).resolves.toBeUndefined();
    shell.emit('tray', { action: 'logout' });
    expect(seen).toEqual([]);
  });

  it('fails when the shell refuses the listener, leaving no callback behind', async () => {
    shell.on('plugin:event|listen', () => {
      throw 'not allowed';
    });
    const seen: unknown[] = [];
    await expect(listen('tray', (e) => seen.push(e))).rejects.toBe('not allowed');
    shell.push(shell.callsOf('plugin:event|listen')[0]?.args.handler as number, { event: 'tray', id: 1, payload: null });
    expect(seen).toEqual([]);
  });
});

describe('once', () => {
  it('delivers the first event only and unlistens before the handler runs', async () => {
    const order: string[] = [];
    await once<number>('deep-link://new-url', (e) => {
      order.push(`handler:${e.payload}`);
      order.push(`unlistened:${shell.callsOf('plugin:event|unlisten').length}`);
    });
    const { handler, id } = shell.listeners[0]!;
    // Two deliveries in flight before the unlisten reaches the shell.
    shell.push(handler, { event: 'deep-link://new-url', id, payload: 1 });
    shell.push(handler, { event: 'deep-link://new-url', id, payload: 2 });
    expect(order).toEqual(['handler:1', 'unlistened:1']);
    expect(shell.callsOf('plugin:event|unlisten')[0]?.args).toEqual({ event: 'deep-link://new-url', eventId: id });
  });
});

describe('emit', () => {
  it('emits to everyone or to a target', async () => {
    shell.on('plugin:event|emit', () => null).on('plugin:event|emit_to', () => null);
    await emit('ping', { n: 1 });
    await emitTo('main', 'ping', { n: 2 });
    await emitTo({ kind: 'Window', label: 'main' }, 'ping');
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:event|emit', { event: 'ping', payload: { n: 1 } }],
      ['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'ping', payload: { n: 2 } }],
      ['plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'ping' }],
    ]);
  });
});
