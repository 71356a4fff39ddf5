// Best-effort access to the web view's local storage. A storage that cannot be read or written
// (quota, privacy mode, a page without storage) never stops the UI: reads give null, writes are
// dropped and the in-memory state carries on for this run.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, looked up on every use (even the lookup may throw). */
export const pageStorage: KeyValueStorage = {
  getItem: (key) => globalThis.localStorage.getItem(key),
  setItem: (key, value) => globalThis.localStorage.setItem(key, value),
  removeItem: (key) => globalThis.localStorage.removeItem(key),
};

export function readKey(storage: KeyValueStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(storage: KeyValueStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // The change still holds for this run.
  }
}

/** Parses a stored JSON value; anything unreadable gives undefined. */
export function readJson(storage: KeyValueStorage, key: string): unknown {
  const raw = readKey(storage, key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}
