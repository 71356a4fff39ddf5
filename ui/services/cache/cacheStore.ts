// Where the member's local cache lives: one IndexedDB object store of our own origin, keyed
// entries written in one transaction per batch. A plain browser without IndexedDB (or a test)
// uses the in-memory store.

export interface CacheStore {
  /** Every entry; rejects when the database cannot be read. */
  readAll(): Promise<Map<string, unknown>>;
  /** One transaction: every put and delete lands, or none. */
  write(puts: ReadonlyMap<string, unknown>, deletes: readonly string[]): Promise<void>;
  clear(): Promise<void>;
}

export const CACHE_DB_NAME = 'lumora-cache';
const STORE_NAME = 'entries';
// The database's own schema version; the records' format has its own check in the cache.
const DB_VERSION = 1;

function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('cache request failed'));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error('cache write failed'));
    transaction.onabort = () => reject(transaction.error ?? new Error('cache write aborted'));
  });
}

export function indexedDbCacheStore(factory: IDBFactory): CacheStore {
  let opening: Promise<IDBDatabase> | null = null;
  const open = (): Promise<IDBDatabase> => {
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(CACHE_DB_NAME, DB_VERSION);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(STORE_NAME)) db.createObjectStore(STORE_NAME);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error('cache open failed'));
      request.onblocked = () => reject(new Error('cache open blocked'));
    });
    // A failed open is tried again next time rather than remembered.
    opening.catch(() => {
      opening = null;
    });
    return opening;
  };

  return {
    async readAll() {
      const db = await open();
      const store = db.transaction(STORE_NAME, 'readonly').objectStore(STORE_NAME);
      const [keys, values] = await Promise.all([requestDone(store.getAllKeys()), requestDone(store.getAll())]);
      const entries = new Map<string, unknown>();
      keys.forEach((key, index) => {
        if (typeof key === 'string') entries.set(key, values[index]);
      });
      return entries;
    },
    async write(puts, deletes) {
      const db = await open();
      const transaction = db.transaction(STORE_NAME, 'readwrite');
      const store = transaction.objectStore(STORE_NAME);
      for (const key of deletes) store.delete(key);
      for (const [key, value] of puts) store.put(value, key);
      await transactionDone(transaction);
    },
    async clear() {
      const db = await open();
      const transaction = db.transaction(STORE_NAME, 'readwrite');
      transaction.objectStore(STORE_NAME).clear();
      await transactionDone(transaction);
    },
  };
}

export function memoryCacheStore(initial: Iterable<[string, unknown]> = []): CacheStore & { entries: Map<string, unknown> } {
  const entries = new Map<string, unknown>(initial);
  return {
    entries,
    readAll: () => Promise.resolve(new Map(entries)),
    write: (puts, deletes) => {
      for (const key of deletes) entries.delete(key);
      // Stored as a copy, as IndexedDB's structured clone does.
      for (const [key, value] of puts) entries.set(key, structuredClone(value));
      return Promise.resolve();
    },
    clear: () => {
      entries.clear();
      return Promise.resolve();
    },
  };
}
