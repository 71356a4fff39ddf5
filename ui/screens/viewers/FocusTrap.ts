// Keeps keyboard focus inside an overlay while it is shown, and hands it back to whatever had it
// before when the overlay goes away. Used by the image and video viewers and the report dialog.

import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

export const FOCUSABLE_SELECTOR = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** The container's focusable elements, in document order. */
export function focusableIn(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter((el) => !el.hasAttribute('disabled'));
}

export class FocusTrap {
  readonly #container: HTMLElement;
  readonly #document: Document;
  readonly #returnTo: Element | null;
  #released = false;

  constructor(container: HTMLElement) {
    this.#container = container;
    this.#document = container.ownerDocument;
    this.#returnTo = this.#document.activeElement;
    (focusableIn(container)[0] ?? container).focus();
    this.#document.addEventListener('keydown', this.#onKeyDown);
  }

  readonly #onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== 'Tab') return;
    const focusable = focusableIn(this.#container);
    if (focusable.length === 0) {
      event.preventDefault();
      return;
    }
    const first = focusable[0]!;
    const last = focusable[focusable.length - 1]!;
    const active = this.#document.activeElement;
    const outside = !active || !this.#container.contains(active);
    if (event.shiftKey) {
      if (active === first || outside) {
        event.preventDefault();
        last.focus();
      }
    } else if (active === last || outside) {
      event.preventDefault();
      first.focus();
    }
  };

  /** Stops trapping and gives focus back to the element that had it when the trap started. */
  release(): void {
    if (this.#released) return;
    this.#released = true;
    this.#document.removeEventListener('keydown', this.#onKeyDown);
    const back = this.#returnTo as HTMLElement | null;
    if (back && typeof back.focus === 'function' && back.isConnected) back.focus();
  }
}

/** Traps focus in the referenced element for as long as the component is mounted. */
export function useFocusTrap(ref: RefObject<HTMLElement>): void {
  useEffect(() => {
    const container = ref.current;
    if (!container) return;
    const trap = new FocusTrap(container);
    return () => trap.release();
  }, [ref]);
}
