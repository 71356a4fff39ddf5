import { invoke, isInShell } from '../bridge/core';
import { pageStorage, type KeyValueStorage } from './storage';

// Where the desktop session token lives: the OS keychain inside the shell (never local storage
// there), the page's local storage in a plain browser.

export const TOKEN_KEY = 'desktop_jwt';

export interface TokenStore {
  save(token: string): Promise<void>;
  /** The stored token, or null when none is stored. */
  load(): Promise<string | null>;
  clear(): Promise<void>;
}

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function keychainTokenStore(call: Invoke = invoke): TokenStore {
  return {
    async save(token) {
      await call<null>('secret_save', { key: TOKEN_KEY, value: token });
    },
    async load() {
      const value = await call<unknown>('secret_load', { key: TOKEN_KEY });
      return typeof value === 'string' ? value : null;
    },
    async clear() {
      await call<null>('secret_delete', { key: TOKEN_KEY });
    },
  };
}

export function localTokenStore(storage: KeyValueStorage = pageStorage): TokenStore {
  return {
    save: async (token) => storage.setItem(TOKEN_KEY, token),
    load: async () => storage.getItem(TOKEN_KEY),
    clear: async () => storage.removeItem(TOKEN_KEY),
  };
}

/** Chooses by the presence of the bridge, on every call (the bridge is there from the start or never). */
export const tokenStore: TokenStore = {
  save: (token) => (isInShell() ? keychainTokenStore() : localTokenStore()).save(token),
  load: () => (isInShell() ? keychainTokenStore() : localTokenStore()).load(),
  clear: () => (isInShell() ? keychainTokenStore() : localTokenStore()).clear(),
};
