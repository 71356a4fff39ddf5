// An in-memory realtime client for the watchers' tests: records what the watcher opens and lets a
// test play broadcasts and subscription statuses into it.

import type {
  BroadcastEvent,
  RealtimeClientFactory,
  RealtimeConnection,
  RealtimeEndpoint,
  RealtimeLoader,
  RealtimeRoomChannel,
  SubscribeStatus,
} from './realtimeConnection';

export class FakeChannel implements RealtimeRoomChannel {
  readonly handlers = new Map<BroadcastEvent, ((payload: unknown) => void)[]>();
  statusCallback: ((status: SubscribeStatus) => void) | null = null;
  removed = false;

  constructor(
    readonly client: FakeClient,
    readonly topic: string,
  ) {}

  on(event: BroadcastEvent, handler: (payload: unknown) => void): void {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }

  subscribe(onStatus: (status: SubscribeStatus) => void): void {
    this.statusCallback = onStatus;
  }

  status(status: SubscribeStatus): void {
    this.statusCallback?.(status);
  }

  broadcast(event: BroadcastEvent, payload: unknown = {}): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }
}

export class FakeClient implements RealtimeConnection {
  readonly channels: FakeChannel[] = [];
  token: string | null = null;
  closed = false;

  constructor(readonly endpoint: RealtimeEndpoint) {}

  async setAuth(token: string): Promise<void> {
    this.token = token;
  }

  channel(topic: string): FakeChannel {
    const channel = new FakeChannel(this, topic);
    this.channels.push(channel);
    return channel;
  }

  removeChannel(channel: RealtimeRoomChannel): void {
    const fake = channel as FakeChannel;
    fake.removed = true;
    // The library reports CLOSED at once for a channel it leaves.
    fake.status('CLOSED');
  }

  close(): void {
    this.closed = true;
    for (const channel of this.channels) {
      if (!channel.removed) this.removeChannel(channel);
    }
  }

  /** Channels still open on this client. */
  open(): FakeChannel[] {
    return this.channels.filter((channel) => !channel.removed);
  }
}

export class FakeRealtime {
  readonly clients: FakeClient[] = [];
  loads = 0;
  failNextLoad = false;

  readonly factory: RealtimeClientFactory = (endpoint) => {
    const client = new FakeClient(endpoint);
    this.clients.push(client);
    return client;
  };

  readonly load: RealtimeLoader = async () => {
    this.loads += 1;
    if (this.failNextLoad) {
      this.failNextLoad = false;
      throw new Error('chunk failed to load');
    }
    return this.factory;
  };

  get last(): FakeClient {
    const client = this.clients[this.clients.length - 1];
    if (!client) throw new Error('no client yet');
    return client;
  }

  /** The open channel of `topic` on the newest client. */
  channel(topic: string): FakeChannel {
    const channel = this.last.open().find((c) => c.topic === topic);
    if (!channel) throw new Error(`no open channel ${topic}`);
    return channel;
  }
}
