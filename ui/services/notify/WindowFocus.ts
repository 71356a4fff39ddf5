// Whether the main window has focus, from the page's own focus events and, inside the shell, the
// window's focus changes (the page's events miss some, e.g. when the window is hidden).
import { isInShell } from '../../bridge/core';
import { getCurrentWindow } from '../../bridge/window';
import { undoableRegistration } from './undoableRegistration';

export class WindowFocus {
  #focused: boolean;
  readonly #target: EventTarget;
  readonly #onFocus = () => {
    this.#focused = true;
  };
  readonly #onBlur = () => {
    this.#focused = false;
  };
  readonly #unlistenShell: () => void;

  constructor(target: EventTarget = window) {
    this.#target = target;
    this.#focused = typeof document === 'undefined' ? true : document.hasFocus();
    target.addEventListener('focus', this.#onFocus);
    target.addEventListener('blur', this.#onBlur);
    this.#unlistenShell = isInShell()
      ? undoableRegistration(
          getCurrentWindow().onFocusChanged((event) => {
            this.#focused = event.payload === true;
          }),
        )
      : () => {};
  }

  isFocused(): boolean {
    return this.#focused;
  }

  dispose(): void {
    this.#target.removeEventListener('focus', this.#onFocus);
    this.#target.removeEventListener('blur', this.#onBlur);
    this.#unlistenShell();
  }
}
