// Closing the main window only hides it: the program lives on in the tray.
import { isInShell } from '../../bridge/core';
import { getCurrentWindow } from '../../bridge/window';
import { undoableRegistration } from './undoableRegistration';

export async function hideMainWindow(): Promise<void> {
  if (!isInShell()) return;
  try {
    await getCurrentWindow().hide();
  } catch {
    // Best effort; the next attempt tries again.
  }
}

/** Refuses every close request of the main window and hides it instead. */
export function hideOnCloseRequest(): () => void {
  if (!isInShell()) return () => {};
  return undoableRegistration(
    getCurrentWindow().onCloseRequested((request) => {
      request.preventDefault();
      void hideMainWindow();
    }),
  );
}
