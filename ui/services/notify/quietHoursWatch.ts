// Tells when quiet hours begin or end: checked twice a minute and on every settings change, so a
// clock or zone change is noticed within half a minute.

import { getNotifySettings, subscribeNotifySettings, type NotifySettings } from '../NotifySettings';
import { isQuietAt } from './quietHours';

export const QUIET_CHECK_MS = 30_000;

export interface QuietWatchDeps {
  now: () => number;
  getSettings: () => NotifySettings;
  subscribe: (listener: (settings: NotifySettings) => void) => () => void;
}

const defaultDeps: QuietWatchDeps = {
  now: Date.now,
  getSettings: getNotifySettings,
  subscribe: subscribeNotifySettings,
};

/** Calls `onChange` with the new state each time it flips; the returned function stops watching. */
export function watchQuietHours(onChange: (quiet: boolean) => void, deps: Partial<QuietWatchDeps> = {}): () => void {
  const { now, getSettings, subscribe } = { ...defaultDeps, ...deps };
  let quiet = isQuietAt(getSettings().quietHours, new Date(now()));
  const check = () => {
    const next = isQuietAt(getSettings().quietHours, new Date(now()));
    if (next === quiet) return;
    quiet = next;
    onChange(next);
  };
  const timer = setInterval(check, QUIET_CHECK_MS);
  const unsubscribe = subscribe(check);
  return () => {
    clearInterval(timer);
    unsubscribe();
  };
}
