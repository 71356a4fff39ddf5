// The slice of a realtime client the watchers use. The library sits behind it so that the
// watchers' logic can be exercised with an in-memory stand-in.

export type SubscribeStatus = 'SUBSCRIBED' | 'CHANNEL_ERROR' | 'TIMED_OUT' | 'CLOSED';

export type BroadcastEvent = 'new_message' | 'reaction' | 'message_moderated';

export interface RealtimeRoomChannel {
  /** `handler` receives the broadcast's own payload (not the envelope around it). */
  on(event: BroadcastEvent, handler: (payload: unknown) => void): void;
  subscribe(onStatus: (status: SubscribeStatus) => void): void;
}

export interface RealtimeConnection {
  /** Resolves once joins will carry the token. */
  setAuth(token: string): Promise<void>;
  /** A private broadcast channel that does not echo the member's own broadcasts. */
  channel(topic: string): RealtimeRoomChannel;
  removeChannel(channel: RealtimeRoomChannel): void;
  /** Leaves every channel and closes the socket. */
  close(): void;
}

export interface RealtimeEndpoint {
  url: string;
  key: string;
}

export type RealtimeClientFactory = (endpoint: RealtimeEndpoint) => RealtimeConnection;

/** Yields the factory, loading the client library when needed. */
export type RealtimeLoader = () => Promise<RealtimeClientFactory>;
