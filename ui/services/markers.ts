import { readKey, writeKey, pageStorage, type KeyValueStorage } from './storage';

// One-time markers in local storage: written as "1", never removed.

export const AUTOSTART_BOOTSTRAPPED_KEY = 'lm_autostart_bootstrapped';
export const MUTES_MIGRATED_KEY = 'lm_dm_room_prefs_migrated_v1';

/**
 * Set when it holds a non-empty text. A storage that cannot be read also counts as set: without a
 * way to remember, the first-run step would repeat on every start and override the member's choice.
 */
export function isAutostartBootstrapped(storage: KeyValueStorage = pageStorage): boolean {
  try {
    return (storage.getItem(AUTOSTART_BOOTSTRAPPED_KEY) ?? '') !== '';
  } catch {
    return true;
  }
}

export function markAutostartBootstrapped(storage: KeyValueStorage = pageStorage): void {
  writeKey(storage, AUTOSTART_BOOTSTRAPPED_KEY, '1');
}

/** Set when the key exists at all; a storage that cannot be read counts as not set. */
export function isMuteMigrationMarked(storage: KeyValueStorage = pageStorage): boolean {
  return readKey(storage, MUTES_MIGRATED_KEY) !== null;
}

export function markMuteMigration(storage: KeyValueStorage = pageStorage): void {
  writeKey(storage, MUTES_MIGRATED_KEY, '1');
}
