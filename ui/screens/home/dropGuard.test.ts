import { afterEach, describe, expect, it, vi } from 'vitest';
import { installDropGuard } from './dropGuard';

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  document.body.innerHTML = '';
});

describe('installDropGuard', () => {
  it('cancels the default of dragover and drop anywhere; a drop target still gets its event', () => {
    remove = installDropGuard();
    const target = document.createElement('div');
    document.body.appendChild(target);
    const received = vi.fn();
    target.addEventListener('drop', received);
    for (const type of ['dragover', 'drop']) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(received).toHaveBeenCalledTimes(1);
    remove();
    remove = null;
    const after = new Event('drop', { bubbles: true, cancelable: true });
    target.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });
});
