// Loads the realtime client library on the first connection attempt, in its own chunk, and wraps
// it as a RealtimeConnection.

import type { RealtimeChannel, RealtimeClient } from '@supabase/realtime-js';
import type {
  RealtimeClientFactory,
  RealtimeConnection,
  RealtimeRoomChannel,
  SubscribeStatus,
} from './realtimeConnection';

/** The service's limit for what one client may send. */
const EVENTS_PER_SECOND = 5;

type ClientClass = typeof RealtimeClient;

function wrapClient(Client: ClientClass): RealtimeClientFactory {
  return ({ url, key }) => {
    // Every params entry also travels as a query parameter of the socket URL.
    const client = new Client(url, { params: { apikey: key, eventsPerSecond: EVENTS_PER_SECOND } });
    const channels = new Map<RealtimeRoomChannel, RealtimeChannel>();
    const connection: RealtimeConnection = {
      setAuth: (token) => client.setAuth(token),
      channel(topic) {
        const inner = client.channel(topic, { config: { private: true, broadcast: { self: false } } });
        const outer: RealtimeRoomChannel = {
          on(event, handler) {
            inner.on('broadcast', { event }, (message) => handler(message.payload));
          },
          subscribe(onStatus) {
            inner.subscribe((status) => onStatus(status as SubscribeStatus));
          },
        };
        channels.set(outer, inner);
        return outer;
      },
      removeChannel(channel) {
        const inner = channels.get(channel);
        if (!inner) return;
        channels.delete(channel);
        client.removeChannel(inner).catch(() => undefined);
      },
      close() {
        channels.clear();
        client
          .removeAllChannels()
          .catch(() => undefined)
          .finally(() => client.disconnect().catch(() => undefined));
      },
    };
    return connection;
  };
}

let loading: Promise<RealtimeClientFactory> | null = null;

/** The library is imported once; a failed import is tried again on the next call. */
export function loadRealtimeClient(): Promise<RealtimeClientFactory> {
  if (!loading) {
    loading = import('@supabase/realtime-js').then(
      (module) => wrapClient(module.RealtimeClient),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
  }
  return loading;
}
