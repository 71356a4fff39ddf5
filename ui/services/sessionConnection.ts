// Whether the session can reach the service, as the home screen shows it. `epoch` grows each time
// the connection comes back after being lost, so that live connections and lists that gave up
// meanwhile start again at once instead of waiting out their own back-off.

import { useEffect, useState } from 'preact/hooks';

export interface SessionConnection {
  online: boolean;
  epoch: number;
}

export class SessionConnectionStore {
  private value: SessionConnection = { online: true, epoch: 0 };
  private readonly listeners = new Set<(value: SessionConnection) => void>();

  get(): SessionConnection {
    return this.value;
  }

  setOnline(online: boolean): void {
    if (online === this.value.online) return;
    this.value = { online, epoch: online ? this.value.epoch + 1 : this.value.epoch };
    for (const listener of [...this.listeners]) listener(this.value);
  }

  subscribe(listener: (value: SessionConnection) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export const sessionConnection = new SessionConnectionStore();

export function useSessionConnection(store: SessionConnectionStore = sessionConnection): SessionConnection {
  const [value, setValue] = useState(() => store.get());
  useEffect(() => {
    setValue(store.get());
    return store.subscribe(setValue);
  }, [store]);
  return value;
}
