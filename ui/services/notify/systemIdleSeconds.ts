import { invoke, isInShell } from '../../bridge/core';

/** Seconds since the last keyboard or pointer input on the whole system, or null when unknown. */
export async function systemIdleSeconds(): Promise<number | null> {
  if (!isInShell()) return null;
  try {
    const answer = await invoke<unknown>('system_idle_seconds');
    return typeof answer === 'number' && Number.isFinite(answer) ? answer : null;
  } catch {
    return null;
  }
}
