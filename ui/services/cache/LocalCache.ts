// The member's local cache: the room list, the newest messages of the rooms opened lately, the
// profile and the outbox, so that a start paints the last known state at once and works offline.
// A start reads only the small entries (profile, list, outbox, when each room was opened); a
// room's messages are read when the room opens, so a full cache costs a start no more than an
// empty one. Changes are written back in batches a moment later, never on the path of a message's
// first paint. It belongs to one member: every write names the member it is for and is dropped
// when that is no longer the cache's owner (a screen of the previous member still finishing its
// work after an account switch). Another member's session, a log-out or a dead session clears it.
// Whatever cannot be read back as written (damage, another format, too large) drops the whole
// cache, which then fills again from the service.

import type { ChatMessage, MemberProfile, RoomKey, RoomSummary } from '../wire';
import {
  CACHE_FORMAT,
  isCachedProfile,
  isCachedRoom,
  isCachedRoomList,
  isCacheMeta,
  isOpenedRooms,
  isOutbox,
  MAX_CACHED_MESSAGES,
  MAX_CACHED_ROOMS,
  MAX_CACHED_ROWS,
  META_KEY,
  OPENED_KEY,
  OUTBOX_KEY,
  PREVIOUS_CACHE_FORMAT,
  PROFILE_KEY,
  ROOM_LIST_KEY,
  roomEntryKey,
  roomKeyOfEntry,
  START_KEYS,
  type CachedRoom,
  type CachedRoomList,
  type CacheMeta,
  type OutboxItem,
} from './cacheRecords';
import type { CacheStore, StartRead } from './cacheStore';
import { markStartStep } from '../startMarks';

export const FLUSH_DELAY_MS = 500;

export interface LocalCacheOptions {
  flushDelayMs?: number;
  now?: () => number;
}

interface Held {
  owner: string | null;
  profile: MemberProfile | null;
  roomList: CachedRoomList | null;
  /** Every kept room with when it was last opened, whether its messages were read yet or not. */
  opened: Map<RoomKey, number>;
  /** The rooms whose messages were read or written in this run. */
  rooms: Map<RoomKey, CachedRoom>;
  outbox: OutboxItem[];
  /** Read from the earlier format: these room entries go, and the meta is written anew. */
  upgrade?: string[];
}

const empty = (): Held => ({
  owner: null,
  profile: null,
  roomList: null,
  opened: new Map(),
  rooms: new Map(),
  outbox: [],
});

/** What was read: held entries, or the reason the whole cache was dropped. */
export type LoadOutcome = 'loaded' | 'empty' | 'dropped' | 'unreadable';

const START_KEY_SET: ReadonlySet<string> = new Set(START_KEYS);

/** Checks the start's entries and the stored keys; null when any is not what this version writes. */
function readHeld({ entries, keys }: StartRead): Held | null {
  if (keys.length === 0) return empty();
  const meta = entries.get(META_KEY);
  if (isCacheMeta(meta, PREVIOUS_CACHE_FORMAT)) return readPrevious(entries, keys, meta.owner);
  if (!isCacheMeta(meta)) return null;
  const held = empty();
  held.owner = meta.owner;
  const profile = entries.get(PROFILE_KEY);
  if (profile !== undefined) {
    if (!isCachedProfile(profile) || profile.user_id !== meta.owner) return null;
    held.profile = profile;
  }
  const list = entries.get(ROOM_LIST_KEY);
  if (list !== undefined) {
    if (!isCachedRoomList(list)) return null;
    held.roomList = list;
  }
  const outbox = entries.get(OUTBOX_KEY);
  if (outbox !== undefined) {
    if (!isOutbox(outbox)) return null;
    held.outbox = outbox;
  }
  const opened = entries.get(OPENED_KEY);
  if (opened !== undefined) {
    if (!isOpenedRooms(opened)) return null;
    held.opened = new Map(Object.entries(opened));
  }
  // Every room entry is one the index knows: the two are always written in the same batch.
  for (const key of keys) {
    if (START_KEY_SET.has(key)) continue;
    const room = roomKeyOfEntry(key);
    if (room === null || !held.opened.has(room)) return null;
  }
  return held;
}

/** The earlier format: everything but its rooms, which `upgrade` deletes. */
function readPrevious(entries: Map<string, unknown>, keys: string[], owner: string): Held | null {
  const current = new Map(entries);
  current.set(META_KEY, { format: CACHE_FORMAT, owner });
  current.delete(OPENED_KEY);
  const held = readHeld({ entries: current, keys: keys.filter((key) => START_KEY_SET.has(key)) });
  if (held === null) return null;
  held.upgrade = keys.filter((key) => roomKeyOfEntry(key) !== null);
  return held;
}

export class LocalCache {
  private held: Held = empty();
  private loading: Promise<LoadOutcome> | null = null;
  private readonly roomReads = new Map<RoomKey, Promise<readonly ChatMessage[] | null>>();
  /** Raised by every clear: a room read begun before it is not taken in after it. */
  private epoch = 0;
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

  /** Reads the stored cache's small entries once; later calls share the first read. Never rejects. */
  load(): Promise<LoadOutcome> {
    this.loading ??= this.read();
    return this.loading;
  }

  private async read(): Promise<LoadOutcome> {
    let start: StartRead;
    try {
      start = await this.store.readStart(START_KEYS);
    } catch {
      // Unreadable storage: start without a cache and try to start over with an empty one.
      await this.store.clear().catch(() => undefined);
      return 'unreadable';
    }
    markStartStep('cache-read');
    const held = readHeld(start);
    if (held === null) {
      await this.store.clear().catch(() => undefined);
      return 'dropped';
    }
    // Changes made while reading (a fast sign-in) win over what was stored.
    if (this.held.owner === null) {
      const { upgrade, ...kept } = held;
      this.held = kept;
      if (upgrade !== undefined && kept.owner !== null) {
        for (const key of upgrade) this.remove(key);
        const meta: CacheMeta = { format: CACHE_FORMAT, owner: kept.owner };
        this.put(META_KEY, meta);
      }
    }
    return start.keys.length === 0 ? 'empty' : 'loaded';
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

  /** The room's kept messages if they are in memory already (read or written in this run). */
  roomMessages(roomKey: RoomKey): readonly ChatMessage[] | null {
    return this.held.rooms.get(roomKey)?.messages ?? null;
  }

  /**
   * The room's kept messages, read from storage the first time. A damaged room drops the whole
   * cache, as damage found at start does; a read that fails otherwise just shows nothing kept.
   */
  loadRoom(roomKey: RoomKey): Promise<readonly ChatMessage[] | null> {
    const known = this.roomMessages(roomKey);
    if (known !== null) return Promise.resolve(known);
    if (!this.held.opened.has(roomKey)) return Promise.resolve(null);
    let reading = this.roomReads.get(roomKey);
    if (reading === undefined) {
      reading = this.readRoom(roomKey).finally(() => this.roomReads.delete(roomKey));
      this.roomReads.set(roomKey, reading);
    }
    return reading;
  }

  private async readRoom(roomKey: RoomKey): Promise<readonly ChatMessage[] | null> {
    const epoch = this.epoch;
    const key = roomEntryKey(roomKey);
    let value: unknown;
    try {
      value = await this.store.readOne(key);
    } catch {
      return null;
    }
    if (epoch !== this.epoch) return null;
    // Written meanwhile (or waiting to be): that is newer than what was read.
    const newer = this.roomMessages(roomKey);
    if (newer !== null || this.pending.has(key) || this.deletes.has(key)) return newer;
    if (value === undefined) return null;
    if (!isCachedRoom(value)) {
      await this.dropDamaged();
      return null;
    }
    this.held.rooms.set(roomKey, value);
    return value.messages;
  }

  outbox(): readonly OutboxItem[] {
    return this.held.outbox;
  }

  /** Whether writes for `owner` are taken: the cache is theirs. */
  owns(owner: string): boolean {
    return this.held.owner !== null && this.held.owner === owner;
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

  saveRoomList(owner: string, rows: readonly RoomSummary[], dmEnabled: boolean): void {
    if (!this.owns(owner)) return;
    const list: CachedRoomList = { rows: rows.slice(0, MAX_CACHED_ROWS), dmEnabled };
    this.held.roomList = list;
    this.put(ROOM_LIST_KEY, list);
  }

  /** The newest messages of a room as shown (ascending by `seq`). */
  saveRoomMessages(owner: string, roomKey: RoomKey, messages: readonly ChatMessage[]): void {
    if (!this.owns(owner)) return;
    const room: CachedRoom = { messages: messages.slice(Math.max(0, messages.length - MAX_CACHED_MESSAGES)) };
    this.held.rooms.set(roomKey, room);
    this.put(roomEntryKey(roomKey), room);
    if (!this.held.opened.has(roomKey)) this.touch(roomKey);
  }

  /** The member opened the room: it is the last to be dropped when the cache is full. */
  markOpened(owner: string, roomKey: RoomKey): void {
    if (!this.owns(owner)) return;
    this.touch(roomKey);
  }

  private touch(roomKey: RoomKey): void {
    const { opened, rooms } = this.held;
    opened.set(roomKey, this.now());
    while (opened.size > MAX_CACHED_ROOMS) {
      let oldest: RoomKey | null = null;
      let oldestAt = Number.POSITIVE_INFINITY;
      for (const [key, at] of opened) {
        if (key !== roomKey && at < oldestAt) {
          oldest = key;
          oldestAt = at;
        }
      }
      if (oldest === null) break;
      opened.delete(oldest);
      rooms.delete(oldest);
      this.remove(roomEntryKey(oldest));
    }
    this.put(OPENED_KEY, Object.fromEntries(opened));
  }

  /** The outbox is written at once: a message the member wrote must survive a crash. */
  saveOutbox(owner: string, items: readonly OutboxItem[]): Promise<void> {
    if (!this.owns(owner)) return Promise.resolve();
    this.held.outbox = [...items];
    this.put(OUTBOX_KEY, this.held.outbox);
    return this.flush();
  }

  /** A damaged room: everything goes, and what this run holds of the rest is written afresh. */
  private async dropDamaged(): Promise<void> {
    const { owner, profile, roomList, outbox } = this.held;
    await this.clear();
    if (owner === null || this.held.owner !== null) return;
    this.held = { ...empty(), owner, profile, roomList, outbox };
    const meta: CacheMeta = { format: CACHE_FORMAT, owner };
    this.put(META_KEY, meta);
    if (profile !== null) this.put(PROFILE_KEY, profile);
    if (roomList !== null) this.put(ROOM_LIST_KEY, roomList);
    if (outbox.length > 0) this.put(OUTBOX_KEY, outbox);
  }

  /** Forgets everything, in memory at once and on disk. */
  async clear(): Promise<void> {
    this.epoch++;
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
