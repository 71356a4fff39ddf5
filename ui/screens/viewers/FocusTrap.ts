// Keeps keyboard focus inside an overlay while it is shown, and hands it back to whatever opened
// it when the overlay goes away. Used by the viewers, the report dialog, the settings popover and
// the new-DM sheet.

import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { currentOpener, returnFocus } from '../../engine/focus/focusReturn';

export const FOCUSABLE_SELECTOR = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** A radio group is one tab stop: its checked button, or its first when none is checked. */
function isRadioTabStop(radio: HTMLInputElement, all: HTMLElement[]): boolean {
  if (!radio.name) return true;
  const group = all.filter((el): el is HTMLInputElement => el instanceof HTMLInputElement && el.type === 'radio' && el.name === radio.name);
  const checked = group.find((el) => el.checked);
  return checked ? checked === radio : group[0] === radio;
}

/** The container's tab stops, in document order. */
export function focusableIn(container: Element): HTMLElement[] {
  const all = Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter((el) => !el.hasAttribute('disabled'));
  return all.filter((el) => !(el instanceof HTMLInputElement && el.type === 'radio') || isRadioTabStop(el, all));
}

export class FocusTrap {
  readonly #container: HTMLElement;
  readonly #document: Document;
  readonly #returnTo: HTMLElement | null;
  #released = false;

  constructor(container: HTMLElement) {
    this.#container = container;
    this.#document = container.ownerDocument;
    this.#returnTo = currentOpener(this.#document);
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

  /** Stops trapping and gives focus back to the control that opened the overlay. */
  release(): void {
    if (this.#released) return;
    this.#released = true;
    this.#document.removeEventListener('keydown', this.#onKeyDown);
    const back = this.#returnTo;
    returnFocus(back, this.#container, this.#document);
    // Unmounting may take the container out of the page only after this: look again then.
    queueMicrotask(() => returnFocus(back, null, this.#document));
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
