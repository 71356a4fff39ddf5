import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getPageZoom, setPageZoom } from '../../services/PageZoom';
import { installPageZoomKeys, zoomCommandOf } from './pageZoomKeys';

const key = (init: Partial<KeyboardEvent>) => ({
  key: '',
  code: '',
  ctrlKey: true,
  metaKey: false,
  altKey: false,
  ...init,
});

describe('zoom keys', () => {
  it.each([
    ['Ctrl+=', key({ key: '=', code: 'Equal' }), 'in'],
    ['Ctrl+plus', key({ key: '+', code: 'Equal' }), 'in'],
    ['keypad plus', key({ key: '+', code: 'NumpadAdd' }), 'in'],
    ['Ctrl+minus', key({ key: '-', code: 'Minus' }), 'out'],
    ['keypad minus', key({ key: '-', code: 'NumpadSubtract' }), 'out'],
    ['Ctrl+0', key({ key: '0', code: 'Digit0' }), 'reset'],
    ['a layout that names the key otherwise', key({ key: 'Process', code: 'Equal' }), 'in'],
    ['plus without Ctrl', key({ key: '+', ctrlKey: false }), null],
    ['Ctrl+Alt+plus', key({ key: '+', altKey: true }), null],
    ['Ctrl+F', key({ key: 'f', code: 'KeyF' }), null],
  ])('%s', (_name, event, command) => {
    expect(zoomCommandOf(event)).toBe(command);
  });
});

describe('installed on the window', () => {
  let uninstall: () => void;
  beforeEach(() => {
    setPageZoom(1);
    uninstall = installPageZoomKeys(window);
  });
  afterEach(() => {
    uninstall();
    setPageZoom(1);
  });

  it('zooms from any element and keeps the key from going further', () => {
    const field = document.body.appendChild(document.createElement('textarea'));
    const init = { key: '=', code: 'Equal', ctrlKey: true, bubbles: true, cancelable: true };
    const plus = new KeyboardEvent('keydown', init);
    field.dispatchEvent(plus);
    expect(plus.defaultPrevented).toBe(true);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: '+', ctrlKey: true, bubbles: true }));
    expect(getPageZoom().level).toBe(1.25);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: '0', ctrlKey: true, bubbles: true }));
    expect(getPageZoom().level).toBe(1);
    field.remove();
  });

  it('steps once per wheel notch and once per 100 px of touchpad travel', () => {
    const wheel = (deltaY: number, timeStamp: number, deltaMode = 0, ctrlKey = true) => {
      const event = new WheelEvent('wheel', { deltaY, deltaMode, cancelable: true });
      // The test DOM leaves the modifier out of a wheel event.
      Object.defineProperty(event, 'ctrlKey', { value: ctrlKey });
      Object.defineProperty(event, 'timeStamp', { value: timeStamp });
      window.dispatchEvent(event);
      return event;
    };
    expect(wheel(-3, 1000, 1).defaultPrevented).toBe(true);
    expect(wheel(-3, 1010, 1).defaultPrevented).toBe(true);
    expect(getPageZoom().level).toBe(1.25);
    // A plain wheel scrolls the page.
    expect(wheel(-3, 1020, 1, false).defaultPrevented).toBe(false);
    expect(getPageZoom().level).toBe(1.25);

    // A touchpad: the first small move after a pause steps, then every 100 px more.
    const moves = [[20, 2000], [30, 2010], [30, 2020], [30, 2030], [50, 2040]] as const;
    for (const [deltaY, at] of moves) wheel(deltaY, at);
    expect(getPageZoom().level).toBe(1);
  });
});
