// Page side of the command bridge: the shell installs the bridge object before any page script
// runs; its absence means the page runs in a plain browser.

export interface BridgeObject {
  invoke<T>(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<T>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
  metadata: { currentWindow: { label: string } };
}

declare global {
  interface Window {
    __LUMORA_BRIDGE__?: BridgeObject;
  }
}

export function bridge(): BridgeObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__LUMORA_BRIDGE__;
}

export function isInShell(): boolean {
  return bridge() !== undefined;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error('not running inside the shell'));
  return b.invoke<T>(cmd, args);
}
