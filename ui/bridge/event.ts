// The event bus: listeners registered with the shell, events emitted through it.
import { eventInternals, invoke, requireBridge } from './core';

/** Who receives an event: every listener, the listeners of one label, or those of one window. */
export type BridgeEventTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'Window'; label: string };

/** The record a listener receives. */
export interface BridgeEvent<T> {
  event: string;
  /** The listener's event id. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;

/**
 * Removes a listener. Deliveries stop at once; a refusal by the shell is not reported, since
 * anything it still sends finds no callback on this side.
 */
export type UnlistenFn = () => Promise<void>;

function toTarget(target: BridgeEventTarget | string | undefined): BridgeEventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

async function unlisten(event: string, eventId: number): Promise<void> {
  eventInternals()?.unregisterListener(event, eventId);
  try {
    await invoke<null>('plugin:event|unlisten', { event, eventId });
  } catch {
    // See UnlistenFn.
  }
}

export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
  target?: BridgeEventTarget | string,
): Promise<UnlistenFn> {
  const b = requireBridge();
  const handlerId = b.transformCallback((record) => handler(record as BridgeEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: toTarget(target), handler: handlerId });
  } catch (e) {
    b.unregisterCallback(handlerId);
    throw e;
  }
  eventInternals()?.registerListener(event, eventId, handlerId);
  return () => unlisten(event, eventId);
}

/** Listens for the first delivery only; the listener is removed before the handler runs. */
export function once<T>(
  event: string,
  handler: EventCallback<T>,
  target?: BridgeEventTarget | string,
): Promise<UnlistenFn> {
  // The flag covers a second delivery that the shell sent before it heard of the unlisten.
  let delivered = false;
  return listen<T>(
    event,
    (record) => {
      if (delivered) return;
      delivered = true;
      void unlisten(event, record.id);
      handler(record);
    },
    target,
  );
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit', { event, payload });
}

export async function emitTo(target: BridgeEventTarget | string, event: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit_to', { target: toTarget(target), event, payload });
}
