// The program's one local cache, read as soon as the page's first script runs.
import { LocalCache } from './LocalCache';
import { indexedDbCacheStore, memoryCacheStore } from './cacheStore';

export const localCache = new LocalCache(
  typeof indexedDB !== 'undefined' ? indexedDbCacheStore(indexedDB) : memoryCacheStore(),
);

/** Starts the read at once and writes what is pending when the page goes away. */
export function startLocalCache(): void {
  void localCache.load();
  if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void localCache.flush());
}
