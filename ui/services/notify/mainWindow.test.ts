import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/shell.fixture';
import { WINDOW_EVENTS } from '../../bridge/window';
import { hideMainWindow, hideOnCloseRequest } from './mainWindow';

const shell = FakeShell.install(window);
const MAIN = { kind: 'Window', label: 'main' };

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

beforeEach(() => {
  shell.reset();
  shell.on('plugin:window|hide', () => null).on('plugin:window|destroy', () => null);
});

describe('hideOnCloseRequest', () => {
  it('answers each close request by hiding, never destroying, until unsubscribed', async () => {
    const stop = hideOnCloseRequest();
    await settle();
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    expect(shell.callsOf('plugin:window|hide').map((c) => c.args)).toEqual([{ label: 'main' }, { label: 'main' }]);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);
    stop();
    await settle();
    expect(shell.listeners).toEqual([]);
  });

  it('a refused hide is swallowed and still never destroys', async () => {
    shell.on('plugin:window|hide', () => {
      throw 'refused';
    });
    hideOnCloseRequest();
    await settle();
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    await settle();
    expect(shell.callsOf('plugin:window|hide')).toHaveLength(1);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);
  });
});

describe('hideMainWindow', () => {
  it('hides the main window; a failure is swallowed', async () => {
    await hideMainWindow();
    expect(shell.callsOf('plugin:window|hide').map((c) => c.args)).toEqual([{ label: 'main' }]);
    shell.on('plugin:window|hide', () => {
      throw 'refused';
    });
    await expect(hideMainWindow()).resolves.toBeUndefined();
  });
});
