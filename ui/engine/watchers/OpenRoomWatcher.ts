// Keeps the open room live: its own realtime client with the room's channel, catch-up drains on
// every signal, on focus, when the page shows again and by polling, and the reaction and
// moderation broadcasts. Reports a connection status for the room header.

import { statusOf } from '../../services/ApiError';
import type { ChatMessage } from '../../services/wire';
import { Backoff } from './Backoff';
import type { ConnectionParams } from './connectionParams';
import { newerBySeq } from './drainAfter';
import { loadRealtimeClient } from './loadRealtimeClient';
import type { RealtimeConnection, RealtimeLoader, RealtimeRoomChannel } from './realtimeConnection';
import { renewalDelayMs } from './renewalDelay';

export const OPEN_ROOM_POLL_MS = 20_000;

export type ConnectionStatus = 'connecting' | 'connected' | 'reconnecting' | 'offline';

export type DrainReason = 'realtime' | 'polling' | 'reconnect_drain';

export interface ModeratedEvent {
  seq: number;
  id?: string;
  reason?: string;
}

export interface OpenRoomWatcherOptions {
  /** Must carry the room's topic. */
  fetchToken: () => Promise<ConnectionParams>;
  drainAfter: (after: number) => Promise<ChatMessage[]>;
  /** Messages not delivered before, ascending by `seq`. */
  onMessages: (messages: ChatMessage[], reason: DrainReason) => void;
  onStatus: (status: ConnectionStatus) => void;
  /** `count` is never below 0. */
  onReaction: (messageId: string, count: number) => void;
  onModerated: (event: ModeratedEvent) => void;
  onSessionExpired: () => void;
  backstopMs?: number;
  loadClient?: RealtimeLoader;
}

type Timer = ReturnType<typeof setTimeout>;

function record(payload: unknown): Record<string, unknown> {
  return typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
}

function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

export class OpenRoomWatcher {
  private stopped = true;
  private generation = 0;
  private readonly backoff = new Backoff();
  private client: RealtimeConnection | null = null;
  private channel: RealtimeRoomChannel | null = null;
  private reconnectTimer: Timer | null = null;
  private renewalTimer: Timer | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private removeListeners: (() => void) | null = null;
  private status: ConnectionStatus | null = null;
  private draining = false;
  private pending = false;
  private readonly delivered = new Set<number>();
  private highestSeq = 0;
  private readonly loadClient: RealtimeLoader;

  constructor(private readonly options: OpenRoomWatcherOptions) {
    this.loadClient = options.loadClient ?? loadRealtimeClient;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.listen();
    this.ensurePolling();
    void this.connect(false);
  }

  stop(): void {
    this.teardown();
  }

  /** Asks for everything after the highest `seq` delivered so far. */
  async drain(reason: DrainReason): Promise<void> {
    if (this.stopped) return;
    if (this.draining) {
      this.pending = true;
      return;
    }
    this.draining = true;
    try {
      const items = await this.options.drainAfter(this.highestSeq);
      if (!this.stopped && Array.isArray(items)) this.deliver(items, reason);
    } catch (error) {
      if (statusOf(error) === 401) this.refuse();
    } finally {
      this.draining = false;
    }
    if (this.pending && !this.stopped) {
      this.pending = false;
      await this.drain(reason);
    }
  }

  private deliver(items: ChatMessage[], reason: DrainReason): void {
    const fresh = newerBySeq(items, Number.NEGATIVE_INFINITY).filter((message) => !this.delivered.has(message.seq));
    if (fresh.length === 0) return;
    for (const message of fresh) this.delivered.add(message.seq);
    this.highestSeq = Math.max(this.highestSeq, fresh[fresh.length - 1]!.seq);
    this.options.onMessages(fresh, reason);
  }

  private listen(): void {
    if (typeof window === 'undefined') return;
    const onFocus = () => void this.drain('reconnect_drain');
    const onVisibility = () => {
      if (!pageHidden()) void this.drain('reconnect_drain');
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    this.removeListeners = () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }

  private ensurePolling(): void {
    if (this.pollTimer !== null || this.stopped) return;
    this.pollTimer = setInterval(() => {
      if (!pageHidden()) void this.drain('polling');
    }, this.options.backstopMs ?? OPEN_ROOM_POLL_MS);
  }

  private report(status: ConnectionStatus): void {
    if (this.stopped && status !== 'offline') return;
    if (this.status === status) return;
    this.status = status;
    this.options.onStatus(status);
  }

  private async connect(reconnecting: boolean): Promise<void> {
    if (this.stopped) return;
    if (!reconnecting) this.report('connecting');
    const generation = ++this.generation;
    const current = () => !this.stopped && this.generation === generation;
    let params: ConnectionParams;
    try {
      params = await this.options.fetchToken();
    } catch (error) {
      if (!current()) return;
      if (statusOf(error) === 401) this.refuse();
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

    const client = factory({ url: params.url, key: params.key });
    this.client = client;
    await client.setAuth(params.token).catch(() => undefined);
    if (!current()) return;
    const channel = client.channel(params.topic ?? '');
    this.channel = channel;
    channel.on('new_message', () => {
      if (current()) void this.drain('realtime');
    });
    channel.on('reaction', (payload) => {
      const { message_id: messageId, count } = record(payload);
      if (current() && typeof messageId === 'string' && typeof count === 'number') {
        this.options.onReaction(messageId, Math.max(0, count));
      }
    });
    channel.on('message_moderated', (payload) => {
      const { seq, id, reason } = record(payload);
      if (!current() || typeof seq !== 'number') return;
      const event: ModeratedEvent = { seq };
      if (typeof id === 'string') event.id = id;
      if (typeof reason === 'string') event.reason = reason;
      this.options.onModerated(event);
    });
    channel.subscribe((status) => {
      if (!current()) return;
      if (status !== 'SUBSCRIBED') {
        this.scheduleReconnect();
        return;
      }
      this.backoff.reset();
      this.report('connected');
      // Whatever was posted between the page on screen and this join was broadcast before the
      // channel listened: catch up from what is shown, on the first join as on every later one.
      void this.drain('reconnect_drain');
      this.ensurePolling();
      if (this.renewalTimer !== null) clearTimeout(this.renewalTimer);
      this.renewalTimer = setTimeout(() => {
        this.renewalTimer = null;
        if (current()) this.scheduleReconnect();
      }, renewalDelayMs(params.expiresIn));
    });
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer !== null) return;
    this.report('reconnecting');
    this.generation += 1;
    if (this.renewalTimer !== null) clearTimeout(this.renewalTimer);
    this.renewalTimer = null;
    this.dropClient();
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect(true);
    }, this.backoff.next());
  }

  private dropClient(): void {
    const { client, channel } = this;
    this.client = null;
    this.channel = null;
    if (client && channel) client.removeChannel(channel);
    client?.close();
  }

  private teardown(): void {
    this.stopped = true;
    this.generation += 1;
    for (const timer of [this.reconnectTimer, this.renewalTimer]) if (timer !== null) clearTimeout(timer);
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.reconnectTimer = this.renewalTimer = this.pollTimer = null;
    this.removeListeners?.();
    this.removeListeners = null;
    this.pending = false;
    this.dropClient();
    this.report('offline');
  }

  private refuse(): void {
    if (this.stopped) return;
    this.teardown();
    this.options.onSessionExpired();
  }
}
