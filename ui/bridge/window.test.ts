import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from './shell.fixture';
import { getCurrentWindow, WINDOW_EVENTS } from './window';

const shell = FakeShell.install(window);
const MAIN = { kind: 'Window', label: 'main' };

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

beforeEach(() => {
  shell.reset();
  shell.on('plugin:window|destroy', () => null).on('plugin:window|hide', () => null);
});

describe('current window', () => {
  it('takes its label from the bridge and sets the title and hides by it', async () => {
    shell.on('plugin:window|set_title', () => null).on('plugin:window|announce', () => null);
    const win = getCurrentWindow();
    expect(win.label).toBe('main');
    await win.setTitle('루모라 (3)');
    await win.hide();
    await win.announce('새 메시지');
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|set_title', { label: 'main', value: '루모라 (3)' }],
      ['plugin:window|hide', { label: 'main' }],
      ['plugin:window|announce', { label: 'main', value: '새 메시지' }],
    ]);
  });
});

describe('onCloseRequested', () => {
  it('listens on the window itself', async () => {
    await getCurrentWindow().onCloseRequested(() => {});
    expect(shell.listeners).toEqual([expect.objectContaining({ event: WINDOW_EVENTS.closeRequested, target: MAIN })]);
  });

  it('leaves the window alone when the handler prevents the close, after awaiting it', async () => {
    const win = getCurrentWindow();
    await win.onCloseRequested(async (event) => {
      event.preventDefault();
      await win.hide();
    });
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:window|hide']);
  });

  it('destroys the window after a handler that does not prevent it', async () => {
    const order: string[] = [];
    shell.on('plugin:window|destroy', () => order.push('destroy'));
    await getCurrentWindow().onCloseRequested(async () => {
      await settle();
      order.push('handler done');
    });
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    await settle();
    expect(order).toEqual(['handler done', 'destroy']);
    expect(shell.callsOf('plugin:window|destroy')[0]?.args).toEqual({ label: 'main' });
  });

  it('stops answering once unlistened', async () => {
    const unlisten = await getCurrentWindow().onCloseRequested(() => {});
    await unlisten();
    shell.emit(WINDOW_EVENTS.closeRequested, null, MAIN);
    await settle();
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);
  });
});

describe('onFocusChanged', () => {
  it('reports focus as true and blur as false, and removes both listeners', async () => {
    const seen: boolean[] = [];
    const unlisten = await getCurrentWindow().onFocusChanged((e) => seen.push(e.payload));
    expect(shell.listeners.map((l) => [l.event, l.target])).toEqual([
      [WINDOW_EVENTS.focus, MAIN],
      [WINDOW_EVENTS.blur, MAIN],
    ]);
    shell.emit(WINDOW_EVENTS.blur, null, MAIN);
    shell.emit(WINDOW_EVENTS.focus, null, MAIN);
    expect(seen).toEqual([false, true]);

    await unlisten();
    expect(shell.listeners).toEqual([]);
    shell.emit(WINDOW_EVENTS.focus, null, MAIN);
    expect(seen).toEqual([false, true]);
  });

  it('does not leave the focus listener behind when the blur listener is refused', async () => {
    let listens = 0;
    shell.on('plugin:event|listen', () => {
      listens++;
      if (listens === 2) throw 'refused';
      return 7;
    });
    await expect(getCurrentWindow().onFocusChanged(() => {})).rejects.toBe('refused');
    expect(shell.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: WINDOW_EVENTS.focus, eventId: 7 },
    ]);
  });
});
