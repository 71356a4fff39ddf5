// Tray menu choices the page acts on; "open" and "quit" never reach the page.
import { isInShell } from '../../bridge/core';
import { listen } from '../../bridge/event';
import { isSnoozeKey, type SnoozeKey } from './snoozePresets';
import { undoableRegistration } from './undoableRegistration';

export type TrayAction = { type: 'logout' } | { type: 'snoozeOff' } | { type: 'snooze'; key: SnoozeKey };

export const TRAY_EVENT = 'tray';

export function parseTrayAction(id: unknown): TrayAction | null {
  if (typeof id !== 'string') return null;
  if (id === 'logout') return { type: 'logout' };
  if (id === 'snooze:off') return { type: 'snoozeOff' };
  if (id.startsWith('snooze:')) {
    const key = id.slice('snooze:'.length);
    if (isSnoozeKey(key)) return { type: 'snooze', key };
  }
  return null;
}

function actionOf(payload: unknown): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as { action?: unknown }).action : undefined;
}

/** Hands every tray action that parses to `handler`; outside the shell there is nothing to hear. */
export function listenTrayActions(handler: (action: TrayAction) => void): () => void {
  if (!isInShell()) return () => {};
  return undoableRegistration(
    listen<unknown>(TRAY_EVENT, (record) => {
      const action = parseTrayAction(actionOf(record.payload));
      if (action) handler(action);
    }),
  );
}
