import { readJson, writeKey, type KeyValueStorage } from './storage';

// The common shape of the preference records: read once, held in memory, written back whole on
// every change, listeners called synchronously in registration order.

export type Listener<T> = (record: T) => void;

export interface RecordStore<T> {
  get(): T;
  /** Replaces the held record, writes it back and tells every listener. */
  set(next: T): void;
  subscribe(listener: Listener<T>): () => void;
}

export function createRecordStore<T>(
  storage: KeyValueStorage,
  key: string,
  parse: (stored: unknown) => T,
  serialise: (record: T) => string = JSON.stringify,
): RecordStore<T> {
  let held: { record: T } | null = null;
  // Entries, not the functions themselves, so the same function subscribed twice is two listeners
  // and each unsubscribe removes only its own.
  let listeners: { listener: Listener<T> }[] = [];

  const get = (): T => {
    held ??= { record: parse(readJson(storage, key)) };
    return held.record;
  };

  return {
    get,
    set(next) {
      held = { record: next };
      writeKey(storage, key, serialise(next));
      for (const entry of [...listeners]) entry.listener(next);
    },
    subscribe(listener) {
      const entry = { listener };
      listeners = [...listeners, entry];
      return () => {
        listeners = listeners.filter((other) => other !== entry);
      };
    },
  };
}
