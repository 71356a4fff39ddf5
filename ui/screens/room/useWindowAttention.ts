// Whether the member is looking at the room: the window has focus and the page is not hidden.
// Inside the shell the main window's own focus changes count too, since the web view does not
// always see them.

import { useEffect, useState } from 'preact/hooks';
import { isInShell } from '../../bridge/core';
import { getCurrentWindow } from '../../bridge/window';
import { undoableRegistration } from '../../services/notify/undoableRegistration';

export interface WindowAttention {
  focused: boolean;
  visible: boolean;
}

function pageVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

function documentFocused(): boolean {
  return typeof document === 'undefined' || typeof document.hasFocus !== 'function' || document.hasFocus();
}

export function useWindowAttention(): WindowAttention {
  const [focused, setFocused] = useState(documentFocused);
  const [visible, setVisible] = useState(pageVisible);

  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    const onVisibility = () => setVisible(pageVisible());
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);

    const unlistenShell = isInShell()
      ? undoableRegistration(getCurrentWindow().onFocusChanged((event) => setFocused(event.payload === true)))
      : () => {};

    return () => {
      unlistenShell();
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  return { focused, visible };
}
