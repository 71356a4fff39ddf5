// Listener registrations with the shell complete later than the caller wants to be able to undo
// them: this gives a synchronous undo that also covers a registration still on its way.
import type { UnlistenFn } from '../../bridge/event';

export function undoableRegistration(pending: Promise<UnlistenFn>): () => void {
  let undone = false;
  let unlisten: UnlistenFn | null = null;
  pending.then(
    (fn) => {
      if (undone) void fn();
      else unlisten = fn;
    },
    () => {
      // Without the registration there is nothing to undo; the feature is simply absent.
    },
  );
  return () => {
    if (undone) return;
    undone = true;
    if (unlisten) void unlisten();
  };
}
