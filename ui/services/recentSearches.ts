import { pageStorage, readJson, writeKey, type KeyValueStorage } from './storage';

export const RECENT_SEARCHES_KEY = 'lm_chat_recent_searches';
const MAX_RECENT = 10;

export function createRecentSearches(storage: KeyValueStorage) {
  const load = (): string[] => {
    const stored = readJson(storage, RECENT_SEARCHES_KEY);
    if (!Array.isArray(stored)) return [];
    return (stored as unknown[])
      .filter((q): q is string => typeof q === 'string' && q.trim() !== '')
      .slice(0, MAX_RECENT);
  };
  const save = (list: string[]): string[] => {
    writeKey(storage, RECENT_SEARCHES_KEY, JSON.stringify(list));
    return list;
  };
  return {
    loadRecentSearches: load,
    /** Newest first, no duplicates, at most ten. */
    addRecentSearch(query: string): string[] {
      const trimmed = query.trim();
      if (trimmed === '') return load();
      return save([trimmed, ...load().filter((q) => q !== trimmed)].slice(0, MAX_RECENT));
    },
    removeRecentSearch(query: string): string[] {
      return save(load().filter((q) => q !== query));
    },
  };
}

export const { loadRecentSearches, addRecentSearch, removeRecentSearch } = createRecentSearches(pageStorage);
