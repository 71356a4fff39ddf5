import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFocusWrap } from './focusWrap';

// The test DOM draws nothing; elements count as drawn unless they sit in a box marked "undrawn".
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockImplementation(function (this: HTMLElement) {
    return (this.closest('.undrawn') ? [] : [new DOMRect(0, 0, 10, 10)]) as unknown as DOMRectList;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

function page() {
  document.body.innerHTML = `
    <button id="back">back</button>
    <div tabindex="-1" id="row-off">row</div>
    <div tabindex="0" id="row">row</div>
    <textarea id="composer"></textarea>
    <button id="send">send</button>
    <button id="off" disabled>off</button>
    <input type="file" class="undrawn" id="file" />
    <div hidden><button id="hidden">hidden</button></div>`;
  const stop = installFocusWrap();
  const tab = (shiftKey = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const focus = (id: string) => document.getElementById(id)!.focus();
  return { stop, tab, focus };
}

describe('focus wrap', () => {
  it('Tab on the last drawn, enabled control goes to the first; Shift+Tab on the first to the last', () => {
    const { tab, focus, stop } = page();
    focus('send');
    expect(tab()).toBe(true);
    expect(document.activeElement!.id).toBe('back');
    expect(tab(true)).toBe(true);
    expect(document.activeElement!.id).toBe('send');
    stop();
  });

  it('leaves Tab alone in the middle of the page and once removed', () => {
    const { tab, focus, stop } = page();
    focus('row');
    expect(tab()).toBe(false);
    focus('composer');
    expect(tab(true)).toBe(false);
    stop();
    focus('send');
    expect(tab()).toBe(false);
  });
});
