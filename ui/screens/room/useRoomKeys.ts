// The room's keys, listened for on the whole document while the room is shown.

import { useEffect, useRef } from 'preact/hooks';

export interface RoomKeyState {
  searchOpen: boolean;
  /** The message menu, the report dialog or a media viewer is shown. */
  overlayOpen: boolean;
  /** A reply is being written: its preview bar shows above the composer. */
  replyOpen?: boolean;
}

export interface RoomKeyActions {
  onBack: () => void;
  closeSearch: () => void;
  /** Opens the in-room search, or refocuses and selects its field when open. */
  openSearch: () => void;
  hideWindow: () => void;
  closeReply?: () => void;
}

/** Typing targets: Alt+Left there moves the caret by word and must not leave the room. */
export function isTextEntry(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) {
    const type = element.type.toLowerCase();
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'file', 'range', 'color'].includes(type);
  }
  return element instanceof HTMLElement && element.isContentEditable;
}

function isFindKey(event: KeyboardEvent): boolean {
  // The physical key too, so that the shortcut works under a Korean keyboard layout.
  return event.key === 'f' || event.key === 'F' || event.code === 'KeyF';
}

/**
 * A key typed in the search screen beside the room (wide windows) is that screen's: its Escape
 * goes back from the search instead of hiding the window, its Alt+Left stays with it.
 */
export const BESIDE_SCREEN_SELECTOR = '.lm-chat-search';

function fromScreenBeside(event: KeyboardEvent): boolean {
  return event.target instanceof Element && event.target.closest(BESIDE_SCREEN_SELECTOR) !== null;
}

export function roomKeyAction(
  event: KeyboardEvent,
  state: RoomKeyState,
  actions: RoomKeyActions,
  focused: Element | null,
): boolean {
  if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && isFindKey(event)) {
    event.preventDefault();
    actions.openSearch();
    return true;
  }
  if (state.overlayOpen || fromScreenBeside(event)) return false;
  if (event.key === 'ArrowLeft' && event.altKey && !event.ctrlKey && !event.metaKey) {
    if (state.searchOpen || isTextEntry(focused)) return false;
    event.preventDefault();
    actions.onBack();
    return true;
  }
  if (event.key === 'Escape') {
    // A handler that took the key for itself (a picker, a menu) has the last word. Then what is
    // open in the room closes, one thing per press; only a bare room hides the window.
    if (event.defaultPrevented || event.isComposing) return false;
    event.preventDefault();
    if (state.searchOpen) actions.closeSearch();
    else if (state.replyOpen && actions.closeReply) actions.closeReply();
    else actions.hideWindow();
    return true;
  }
  return false;
}

export function useRoomKeys(state: RoomKeyState, actions: RoomKeyActions): void {
  // Read at the time of the key, not at registration.
  const current = useRef({ state, actions });
  current.current = { state, actions };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      roomKeyAction(event, current.current.state, current.current.actions, document.activeElement);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);
}
