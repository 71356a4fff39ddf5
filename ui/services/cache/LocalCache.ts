// The member's local cache: the room list, the newest messages of the rooms opened lately, the
// profile and the outbox, so that a start paints the last known state at once and works offline.
// Read whole once at start and held in memory; changes are written back in batches a moment
// later, never on the path of a message's first paint. It belongs to one member: another member's
// session, a log-out or a dead session clears it. Whatever cannot be read back as written (damage,
// another format, too large) drops the whole cache, which then fills again from the service.

import type { ChatMessage, MemberProfile, RoomKey, RoomSummary } from '../wire';
import {
  CACHE_FORMAT,
  isCachedProfile,
  isCachedRoom,
  isCachedRoomList,
  isCacheMeta,
  isOutbox,
  MAX_CACHED_MESSAGES,
  MAX_CACHED_ROOMS,
  MAX_CACHED_ROWS,
  META_KEY,
  OUTBOX_KEY,
  PROFILE_KEY,
  ROOM_LIST_KEY,
  roomEntryKey,
  roomKeyOfEntry,
  type CachedRoom,
  type CachedRoomList,
  type CacheMeta,
  type OutboxItem,
} from './cacheRecords';
import type { CacheStore } from './cacheStore';

export const FLUSH_DELAY_MS = 500;

export interface LocalCacheOptions {
  flushDelayMs?: number;
  now?: () => number;
}

interface Held {
  owner: string | null;
  profile: MemberProfile | null;
  roomList: CachedRoomList | null;
  rooms: Map<RoomKey, CachedRoom>;
  outbox: OutboxItem[];
}

const empty = (): Held => ({ owner: null, profile: null, roomList: null, rooms: new Map(), outbox: [] });

/** What was read: held entries, or the reason the whole cache was dropped. */
export type LoadOutcome = 'loaded' | 'empty' | 'dropped' | 'unreadable';

/** Checks every stored entry; null when any of them is not what this version writes. */
function readHeld(entries: Map<string, unknown>): Held | null {
  if (entries.size === 0) return empty();
  const meta = entries.get(META_KEY);
  if (!isCacheMeta(meta)) return null;
  const held = empty();
  held.owner = meta.owner;
  for (const [key, value] of entries) {
    if (key === META_KEY) continue;
    if (key === PROFILE_KEY) {
      if (!isCachedProfile(value) || value.user_id !== meta.owner) return null;
      held.profile = value;
    } else if (key === ROOM_LIST_KEY) {
      if (!isCachedRoomList(value)) return null;
      held.roomList = value;
    } else if (key === OUTBOX_KEY) {
      if (!isOutbox(value)) return null;
      held.outbox = value;
    } else {
      const room = roomKeyOfEntry(key);
      if (room === null || !isCachedRoom(value)) return null;
      held.rooms.set(room, value);
    }
  }
  return held.rooms.size > MAX_CACHED_ROOMS ? null : held;
}

export class LocalCache {
  private held: Held = empty();
  private loading: Promise<LoadOutcome> | null = null;
  private readonly pending = new Map<string, unknown>();
  private readonly deletes = new Set<string>();
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private writing: Promise<void> = Promise.resolve();
  private readonly flushDelayMs: number;
  private readonly now: () => number;

  constructor(
    private readonly store: CacheStore,
    options: LocalCacheOptions = {},
  ) {
    this.flushDelayMs = options.flushDelayMs ?? FLUSH_DELAY_MS;
    this.now = options.now ?? Date.now;
  }

  /** Reads the stored cache once; later calls share the first read. Never rejects. */
  load(): Promise<LoadOutcome> {
    this.loading ??= this.read();
    return this.loading;
  }

  private async read(): Promise<LoadOutcome> {
    let entries: Map<string, unknown>;
    try {
      entries = await this.store.readAll();
    } catch {
      // Unreadable storage: start without a cache and try to start over with an empty one.
      await this.store.clear().catch(() => undefined);
      return 'unreadable';
    }
    const held = readHeld(entries);
    if (held === null) {
      await this.store.clear().catch(() => undefined);
      return 'dropped';
    }
    // Changes made while reading (a fast sign-in) win over what was stored.
    if (this.held.owner === null) this.held = held;
    return entries.size === 0 ? 'empty' : 'loaded';
  }

  owner(): string | null {
    return this.held.owner;
  }

  profile(): MemberProfile | null {
    return this.held.profile;
  }

  roomList(): CachedRoomList | null {
    return this.held.roomList;
  }

  roomMessages(roomKey: RoomKey): readonly ChatMessage[] | null {
    return this.held.rooms.get(roomKey)?.messages ?? null;
  }

  outbox(): readonly OutboxItem[] {
    return this.held.outbox;
  }

  /**
   * The session's member. Another member than the cache's owner clears the cache first: one
   * member never sees another's rooms.
   */
  async adopt(profile: MemberProfile): Promise<void> {
    await this.load();
    if (this.held.owner !== null && this.held.owner !== profile.user_id) await this.clear();
    const first = this.held.owner === null;
    this.held.owner = profile.user_id;
    this.held.profile = profile;
    const meta: CacheMeta = { format: CACHE_FORMAT, owner: profile.user_id };
    if (first) this.put(META_KEY, meta);
    this.put(PROFILE_KEY, profile);
  }

  saveRoomList(rows: readonly RoomSummary[], dmEnabled: boolean): void {
    if (this.held.owner === null) return;
    const list: CachedRoomList = { rows: rows.slice(0, MAX_CACHED_ROWS), dmEnabled };
    this.held.roomList = list;
    this.put(ROOM_LIST_KEY, list);
  }

  /** The newest messages of a room as shown (ascending by `seq`). */
  saveRoomMessages(roomKey: RoomKey, messages: readonly ChatMessage[]): void {
    if (this.held.owner === null) return;
    const known = this.held.rooms.get(roomKey);
    const room: CachedRoom = {
      openedAt: known?.openedAt ?? this.now(),
      messages: messages.slice(Math.max(0, messages.length - MAX_CACHED_MESSAGES)),
    };
    this.keepRoom(roomKey, room);
  }

  /** The member opened the room: it is the last to be dropped when the cache is full. */
  markOpened(roomKey: RoomKey): void {
    if (this.held.owner === null) return;
    const known = this.held.rooms.get(roomKey);
    this.keepRoom(roomKey, { openedAt: this.now(), messages: known?.messages ?? [] });
  }

  private keepRoom(roomKey: RoomKey, room: CachedRoom): void {
    this.held.rooms.set(roomKey, room);
    this.put(roomEntryKey(roomKey), room);
    while (this.held.rooms.size > MAX_CACHED_ROOMS) {
      let oldest: RoomKey | null = null;
      let oldestAt = Number.POSITIVE_INFINITY;
      for (const [key, value] of this.held.rooms) {
        if (key !== roomKey && value.openedAt < oldestAt) {
          oldest = key;
          oldestAt = value.openedAt;
        }
      }
      if (oldest === null) break;
      this.held.rooms.delete(oldest);
      this.remove(roomEntryKey(oldest));
    }
  }

  /** The outbox is written at once: a message the member wrote must survive a crash. */
  saveOutbox(items: readonly OutboxItem[]): Promise<void> {
    if (this.held.owner === null) return Promise.resolve();
    this.held.outbox = [...items];
    this.put(OUTBOX_KEY, this.held.outbox);
    return this.flush();
  }

  /** Forgets everything, in memory at once and on disk. */
  async clear(): Promise<void> {
    this.held = empty();
    this.pending.clear();
    this.deletes.clear();
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    const previous = this.writing;
    this.writing = previous.then(
      () => this.store.clear(),
      () => this.store.clear(),
    );
    await this.writing.catch(() => undefined);
  }

  /** Writes the batch now (also used before the page goes away). */
  flush(): Promise<void> {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    if (this.pending.size === 0 && this.deletes.size === 0) return this.writing.catch(() => undefined);
    const puts = new Map(this.pending);
    const deletes = [...this.deletes];
    this.pending.clear();
    this.deletes.clear();
    // Batches land in order; a failed one (storage full) is dropped, and the next start rebuilds.
    this.writing = this.writing.catch(() => undefined).then(() => this.store.write(puts, deletes));
    return this.writing.catch(() => undefined);
  }

  private put(key: string, value: unknown): void {
    this.deletes.delete(key);
    this.pending.set(key, value);
    this.schedule();
  }

  private remove(key: string): void {
    this.pending.delete(key);
    this.deletes.add(key);
    this.schedule();
  }

  private schedule(): void {
    if (this.flushTimer !== null) return;
    this.flushTimer = setTimeout(() => {
      this.flushTimer = null;
      void this.flush();
    }, this.flushDelayMs);
  }
}
