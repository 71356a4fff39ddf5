// Window interface module, loaded on first use.
import { bridge, invoke } from './core';

export interface AppWindow {
  readonly label: string;
  setTitle(title: string): Promise<void>;
  hide(): Promise<void>;
}

export function getCurrentWindow(): AppWindow {
  const label = bridge()?.metadata.currentWindow.label ?? 'main';
  return {
    label,
    setTitle: (value) => invoke<void>('plugin:window|set_title', { label, value }),
    hide: () => invoke<void>('plugin:window|hide', { label }),
  };
}
