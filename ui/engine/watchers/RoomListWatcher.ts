// Follows the member's rooms in the background: one realtime client with a channel per room. A
// "new_message" signal only says that a room has news; the room is then drained through the REST
// API from the last sequence number seen, so lost or repeated signals cost nothing.

import { statusOf } from '../../services/ApiError';
import type { ChatMessage, RoomKey } from '../../services/wire';
import { roomKindOf } from '../roomKey';
import { Backoff } from './Backoff';
import type { ConnectionParams } from './connectionParams';
import { newerBySeq } from './drainAfter';
import { loadRealtimeClient } from './loadRealtimeClient';
import type { RealtimeConnection, RealtimeLoader, RealtimeRoomChannel } from './realtimeConnection';
import { renewalDelayMs } from './renewalDelay';

export const ROOMS_REFRESH_MS = 60_000;
export const ROOM_BACKSTOP_MS = 120_000;
export const MAX_FOLLOWED_ROOMS = 50;
/** How long to leave the token endpoint alone after it says it is unavailable. */
export const TOKEN_UNAVAILABLE_WAIT_MS = 5 * 60_000;

export interface RoomDescriptor {
  roomId: RoomKey;
  topic: string;
  /** The room's newest `seq`, 0 when it has no message. */
  lastSeq: number;
  unreadCount?: number;
}

export interface RoomListWatcherOptions {
  fetchToken: () => Promise<ConnectionParams>;
  listRooms: () => Promise<RoomDescriptor[]>;
  drainAfter: (room: RoomKey, after: number) => Promise<ChatMessage[]>;
  isRoomVisible: (room: RoomKey) => boolean;
  /** New messages of one room, ascending by `seq`. */
  onMessages: (room: RoomKey, messages: ChatMessage[]) => void;
  /** The service refused the member; called at most once. */
  onSessionExpired: () => void;
  roomsRefreshMs?: number;
  backstopMs?: number;
  maxRooms?: number;
  loadClient?: RealtimeLoader;
}

interface RoomRecord {
  roomId: RoomKey;
  topic: string;
  /** Highest `seq` already handed on (or skipped). */
  lastSeq: number;
  channel: RealtimeRoomChannel | null;
  draining: boolean;
  pending: boolean;
  /** The next drain only moves `lastSeq`: the room is on screen and its own watcher reports. */
  silent: boolean;
}

type Timer = ReturnType<typeof setTimeout>;

export class RoomListWatcher {
  private stopped = true;
  private refused = false;
  private generation = 0;
  private readonly backoff = new Backoff();
  private client: RealtimeConnection | null = null;
  private readonly rooms = new Map<RoomKey, RoomRecord>();
  private reconnectTimer: Timer | null = null;
  private renewalTimer: Timer | null = null;
  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  private backstopTimer: ReturnType<typeof setInterval> | null = null;
  private readonly loadClient: RealtimeLoader;

  constructor(private readonly options: RoomListWatcherOptions) {
    this.loadClient = options.loadClient ?? loadRealtimeClient;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.backoff.reset();
    void this.connect();
    this.refreshTimer = setInterval(() => void this.refreshRooms(), this.options.roomsRefreshMs ?? ROOMS_REFRESH_MS);
    this.backstopTimer = setInterval(() => {
      for (const room of [...this.rooms.keys()]) void this.drain(room);
    }, this.options.backstopMs ?? ROOM_BACKSTOP_MS);
  }

  stop(): void {
    this.stopped = true;
    this.generation += 1;
    for (const timer of [this.reconnectTimer, this.renewalTimer]) if (timer !== null) clearTimeout(timer);
    for (const timer of [this.refreshTimer, this.backstopTimer]) if (timer !== null) clearInterval(timer);
    this.reconnectTimer = this.renewalTimer = this.refreshTimer = this.backstopTimer = null;
    this.dropClient();
    this.rooms.clear();
  }

  /** Lists the rooms now and follows the first ones. */
  async refreshRooms(): Promise<void> {
    if (this.stopped) return;
    let listed: RoomDescriptor[];
    try {
      listed = await this.options.listRooms();
    } catch (error) {
      const status = statusOf(error);
      if (status === 401 || status === 403) this.refuse();
      return;
    }
    if (this.stopped) return;
    this.follow(listed);
  }

  private follow(listed: readonly RoomDescriptor[]): void {
    const wanted = new Map<RoomKey, RoomDescriptor>();
    for (const room of listed) {
      if (wanted.size >= (this.options.maxRooms ?? MAX_FOLLOWED_ROOMS)) break;
      if (!wanted.has(room.roomId)) wanted.set(room.roomId, room);
    }
    // A room that appears while others are followed may have just received its first message:
    // starting one below its newest lets that message be handed on.
    const joinedLater = this.rooms.size > 0;
    for (const [roomId, record] of [...this.rooms]) {
      if (wanted.has(roomId)) continue;
      this.rooms.delete(roomId);
      if (record.channel) this.client?.removeChannel(record.channel);
    }
    for (const room of wanted.values()) {
      let record = this.rooms.get(room.roomId);
      if (!record) {
        const unread = room.unreadCount ?? 0;
        const startSeq = joinedLater && unread > 0 && room.lastSeq > 0 ? room.lastSeq - 1 : room.lastSeq;
        record = {
          roomId: room.roomId,
          topic: room.topic,
          lastSeq: startSeq,
          channel: null,
          draining: false,
          pending: false,
          silent: false,
        };
        this.rooms.set(room.roomId, record);
      }
      this.subscribe(record, this.generation);
    }
  }

  private async connect(): Promise<void> {
    if (this.stopped) return;
    const attempt = this.generation;
    const current = () => !this.stopped && this.generation === attempt;
    let params: ConnectionParams;
    try {
      params = await this.options.fetchToken();
    } catch (error) {
      if (!current()) return;
      const status = statusOf(error);
      if (status === 401 || status === 403) this.refuse();
      else if (status === 503) this.scheduleReconnect(TOKEN_UNAVAILABLE_WAIT_MS);
      else this.scheduleReconnect();
      return;
    }
    if (!current()) return;
    let factory;
    try {
      factory = await this.loadClient();
    } catch {
      if (current()) this.scheduleReconnect();
      return;
    }
    if (!current()) return;

    const generation = ++this.generation;
    const client = factory({ url: params.url, key: params.key });
    this.client = client;
    await client.setAuth(params.token).catch(() => undefined);
    const live = () => !this.stopped && this.generation === generation;
    if (!live()) return;

    if (this.rooms.size === 0) {
      await this.refreshRooms();
      if (!live()) return;
      if (this.rooms.size === 0) {
        this.scheduleReconnect();
        return;
      }
    }
    for (const record of this.rooms.values()) this.subscribe(record, generation);
    this.renewalTimer = setTimeout(() => {
      this.renewalTimer = null;
      if (live()) this.scheduleReconnect();
    }, renewalDelayMs(params.expiresIn));
  }

  private scheduleReconnect(delayMs?: number): void {
    if (this.stopped || this.reconnectTimer !== null) return;
    this.generation += 1;
    const delay = delayMs ?? this.backoff.next();
    if (this.renewalTimer !== null) clearTimeout(this.renewalTimer);
    this.renewalTimer = null;
    this.dropClient();
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect();
    }, delay);
  }

  private dropClient(): void {
    for (const record of this.rooms.values()) record.channel = null;
    const client = this.client;
    this.client = null;
    client?.close();
  }

  private subscribe(record: RoomRecord, generation: number): void {
    const client = this.client;
    if (!client || record.channel || generation !== this.generation) return;
    const channel = client.channel(record.topic);
    record.channel = channel;
    const mine = () =>
      !this.stopped &&
      this.generation === generation &&
      this.rooms.get(record.roomId) === record &&
      record.channel === channel;
    channel.on('new_message', () => {
      if (!mine()) return;
      if (this.options.isRoomVisible(record.roomId)) record.silent = true;
      void this.drain(record.roomId);
    });
    channel.subscribe((status) => {
      if (!mine()) return;
      if (status === 'SUBSCRIBED') {
        this.backoff.reset();
        void this.drain(record.roomId);
      } else if (roomKindOf(record.roomId) === 'group') {
        // A group may have been left or closed: the next room refresh decides whether it comes back.
        record.channel = null;
        client.removeChannel(channel);
      } else {
        this.scheduleReconnect();
      }
    });
  }

  private async drain(room: RoomKey): Promise<void> {
    const record = this.rooms.get(room);
    if (!record || this.stopped) return;
    if (record.draining) {
      record.pending = true;
      return;
    }
    record.draining = true;
    try {
      const items = await this.options.drainAfter(room, record.lastSeq);
      if (this.stopped || this.rooms.get(room) !== record) return;
      const fresh = newerBySeq(items, record.lastSeq);
      const silent = record.silent;
      record.silent = false;
      if (fresh.length > 0) {
        record.lastSeq = fresh[fresh.length - 1]!.seq;
        if (!silent) this.options.onMessages(room, fresh);
      }
    } catch (error) {
      if (statusOf(error) === 401) this.refuse();
    } finally {
      record.draining = false;
    }
    if (record.pending && !this.stopped && this.rooms.get(room) === record) {
      record.pending = false;
      await this.drain(room);
    }
  }

  private refuse(): void {
    if (this.stopped) return;
    this.stop();
    if (this.refused) return;
    this.refused = true;
    this.options.onSessionExpired();
  }
}
