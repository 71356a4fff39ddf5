// Starting with the computer. The OS entry is the shell's; here the UI reads and flips it, and
// switches it on once at the first run. Outside the shell it reads as off.
import { isInShell } from '../../bridge/core';
import { isAutostartBootstrapped, markAutostartBootstrapped } from '../markers';
import { pageStorage, type KeyValueStorage } from '../storage';

const autostartModule = () => import('../../bridge/autostart');

/** The OS state; false outside the shell or when the query fails. */
export async function isAutostartEnabled(): Promise<boolean> {
  if (!isInShell()) return false;
  try {
    return (await (await autostartModule()).isEnabled()) === true;
  } catch {
    return false;
  }
}

/** Asks for the change, ignoring a refusal, and yields the state as the system reports it after. */
export async function setAutostartEnabled(on: boolean): Promise<boolean> {
  if (isInShell()) {
    try {
      const autostart = await autostartModule();
      await (on ? autostart.enable() : autostart.disable());
    } catch {
      // The fresh read below shows what the system really did.
    }
  }
  return isAutostartEnabled();
}

/**
 * Turns auto-start on at the first run only. A failure stores no marker, so the next start tries
 * again; once the marker is stored the member's own choice is left alone.
 */
export async function bootstrapAutostart(storage: KeyValueStorage = pageStorage): Promise<void> {
  if (!isInShell() || isAutostartBootstrapped(storage)) return;
  try {
    const autostart = await autostartModule();
    if ((await autostart.isEnabled()) !== true) await autostart.enable();
  } catch {
    return;
  }
  markAutostartBootstrapped(storage);
}
