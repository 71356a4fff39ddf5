// Page side of the command bridge: the shell installs the bridge object before any page script
// runs; its absence means the page runs in a plain browser.

export interface BridgeObject {
  invoke<T>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
  /** The shell's way in: calls the callback registered under the id. */
  runCallback(id: number, payload: unknown): void;
  metadata: { currentWindow: { label: string } };
}

/** Listener bookkeeping shared with the injected bridge script. */
export interface EventInternals {
  registerListener(event: string, eventId: number, handlerId: number): void;
  unregisterListener(event: string, eventId: number): void;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __LUMORA_BRIDGE__?: BridgeObject;
    __LUMORA_EVENT_INTERNALS__?: EventInternals;
  }
}

export function bridge(): BridgeObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__LUMORA_BRIDGE__;
}

export function isInShell(): boolean {
  return bridge() !== undefined;
}

/** The bridge object, for operations that make no sense outside the shell. */
export function requireBridge(): BridgeObject {
  const b = bridge();
  if (!b) throw new Error('not running inside the shell');
  return b;
}

export function eventInternals(): EventInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__LUMORA_EVENT_INTERNALS__;
}

/**
 * Calls a shell command. Resolves with its result (an ArrayBuffer for raw bytes) and rejects
 * with its error value as the shell gave it: a plain text for the program's own commands.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error('not running inside the shell'));
  return b.invoke<T>(cmd, args, options);
}
