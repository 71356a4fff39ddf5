// Window interface module, loaded on first use.
import { bridge, invoke } from './core';
import { listen, type BridgeEvent, type UnlistenFn } from './event';

/** Names of the events the shell sends about a window, addressed to that window. */
export const WINDOW_EVENTS = {
  closeRequested: 'lumora://close-requested',
  focus: 'lumora://focus',
  blur: 'lumora://blur',
} as const;

/** A close request: unless a handler prevents it, the window is destroyed once handlers ran. */
export class CloseRequestedEvent {
  readonly event: string;
  readonly id: number;
  #prevented = false;

  constructor(record: BridgeEvent<unknown>) {
    this.event = record.event;
    this.id = record.id;
  }

  preventDefault(): void {
    this.#prevented = true;
  }

  isPreventDefault(): boolean {
    return this.#prevented;
  }
}

export interface AppWindow {
  readonly label: string;
  setTitle(title: string): Promise<void>;
  hide(): Promise<void>;
  /** Has the desktop's screen reader speak the text. */
  announce(text: string): Promise<void>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
  /** The handler receives the record with payload true on focus and false on blur. */
  onFocusChanged(handler: (event: BridgeEvent<boolean>) => void): Promise<UnlistenFn>;
}

export function getCurrentWindow(): AppWindow {
  const label = bridge()?.metadata.currentWindow.label ?? 'main';
  const target = { kind: 'Window', label } as const;

  return {
    label,
    setTitle: (value) => invoke<null>('plugin:window|set_title', { label, value }).then(() => undefined),
    hide: () => invoke<null>('plugin:window|hide', { label }).then(() => undefined),
    announce: (value) => invoke<null>('plugin:window|announce', { label, value }).then(() => undefined),

    onCloseRequested: (handler) =>
      // While this listener exists the shell leaves closing to the page.
      listen<unknown>(
        WINDOW_EVENTS.closeRequested,
        (record) => {
          const request = new CloseRequestedEvent(record);
          void (async () => {
            await handler(request);
            if (!request.isPreventDefault()) {
              await invoke<null>('plugin:window|destroy', { label }).catch(() => undefined);
            }
          })();
        },
        target,
      ),

    onFocusChanged: async (handler) => {
      const focus = await listen<unknown>(
        WINDOW_EVENTS.focus,
        (record) => handler({ ...record, payload: true }),
        target,
      );
      let blur: UnlistenFn;
      try {
        blur = await listen<unknown>(WINDOW_EVENTS.blur, (record) => handler({ ...record, payload: false }), target);
      } catch (e) {
        await focus();
        throw e;
      }
      return async () => {
        await Promise.all([focus(), blur()]);
      };
    },
  };
}
