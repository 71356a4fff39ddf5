// Auto-start interface module, loaded on first use.
import { invoke } from './core';

export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled');
}

export async function enable(): Promise<void> {
  await invoke<null>('plugin:autostart|enable');
}

export async function disable(): Promise<void> {
  await invoke<null>('plugin:autostart|disable');
}
