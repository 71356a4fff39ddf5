// Where the member's local cache lives: one IndexedDB object store of our own origin, keyed
// entries written in one transaction per batch. A plain browser without IndexedDB (or a test)
// uses the in-memory store.

/** The entries asked for that exist, and the keys of every stored entry. */
export interface StartRead {
  entries: Map<string, unknown>;
  keys: string[];
}

export interface CacheStore {
  /** The named entries and all keys, in one read; rejects when the database cannot be read. */
  readStart(keys: readonly string[]): Promise<StartRead>;
  /** One entry, or undefined; rejects when the database cannot be read. */
  readOne(key: string): Promise<unknown>;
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
    async readStart(names) {
      const db = await open();
      const store = db.transaction(STORE_NAME, 'readonly').objectStore(STORE_NAME);
      const [all, ...values] = await Promise.all([
        requestDone(store.getAllKeys()),
        ...names.map((name) => requestDone<unknown>(store.get(name))),
      ]);
      const entries = new Map<string, unknown>();
      names.forEach((name, index) => {
        if (values[index] !== undefined) entries.set(name, values[index]);
      });
      // A key of another type is no key of ours: it counts, so the check sees it as damage.
      return { entries, keys: all.map((key) => (typeof key === 'string' ? key : String(key))) };
    },
    async readOne(key) {
      const db = await open();
      return requestDone<unknown>(db.transaction(STORE_NAME, 'readonly').objectStore(STORE_NAME).get(key));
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
    readStart: (names) =>
      Promise.resolve({
        entries: new Map(names.filter((name) => entries.has(name)).map((name) => [name, structuredClone(entries.get(name))])),
        keys: [...entries.keys()],
      }),
    readOne: (key) => Promise.resolve(structuredClone(entries.get(key))),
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
