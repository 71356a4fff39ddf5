import type { KeyValueStorage } from './storage';

/** An in-memory storage for tests, counting writes; `failWrites` makes every write throw. */
export class MemoryStorage implements KeyValueStorage {
  readonly values = new Map<string, string>();
  reads = 0;
  writes = 0;
  failWrites = false;
  failReads = false;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  getItem(key: string): string | null {
    if (this.failReads) throw new Error('storage unavailable');
    this.reads++;
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.writes++;
    if (this.failWrites) throw new Error('quota exceeded');
    this.values.set(key, value);
  }

  removeItem(key: string): void {
    this.values.delete(key);
  }
}
