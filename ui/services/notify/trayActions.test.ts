import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/shell.fixture';
import { listenTrayActions, parseTrayAction, type TrayAction } from './trayActions';

const shell = FakeShell.install(window);

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

beforeEach(() => shell.reset());

describe('parseTrayAction', () => {
  it.each<[unknown, TrayAction | null]>([
    ['logout', { type: 'logout' }],
    ['snooze:off', { type: 'snoozeOff' }],
    ['snooze:30m', { type: 'snooze', key: '30m' }],
    ['snooze:1h', { type: 'snooze', key: '1h' }],
    ['snooze:today', { type: 'snooze', key: 'today' }],
    ['snooze:untilOn', { type: 'snooze', key: 'untilOn' }],
    ['snooze:2h', null],
    ['snooze:', null],
    ['snooze:untilon', null],
    ['snooze:30m ', null],
    ['open', null],
    ['quit', null],
    ['', null],
    [undefined, null],
    [null, null],
    [42, null],
  ])('%j', (id, action) => {
    expect(parseTrayAction(id)).toEqual(action);
  });
});

describe('listenTrayActions', () => {
  it('hands parsed actions of the "tray" event to the handler and ignores the rest', async () => {
    const seen: TrayAction[] = [];
    const stop = listenTrayActions((a) => seen.push(a));
    await settle();
    expect(shell.listeners.map((l) => [l.event, l.target])).toEqual([['tray', { kind: 'Any' }]]);
    for (const payload of [{ action: 'snooze:1h' }, { action: 'snooze:2h' }, {}, null, 'logout', { action: 'logout' }]) {
      shell.emit('tray', payload);
    }
    expect(seen).toEqual([{ type: 'snooze', key: '1h' }, { type: 'logout' }]);
    stop();
    shell.emit('tray', { action: 'logout' });
    expect(seen).toHaveLength(2);
  });

  it('unsubscribing before the registration completes still removes it', async () => {
    const seen: TrayAction[] = [];
    listenTrayActions((a) => seen.push(a))();
    await settle();
    expect(shell.listeners).toEqual([]);
    shell.emit('tray', { action: 'logout' });
    expect(seen).toEqual([]);
  });
});
