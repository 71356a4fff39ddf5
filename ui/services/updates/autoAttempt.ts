// Remembers the last automatic install, so an update whose install did not take effect is not
// installed again by every launch in quick succession. A manual install is never held back.
import { isRecord } from '../jsonBody';
import { pageStorage, readJson, writeKey, type KeyValueStorage } from '../storage';

export const AUTO_ATTEMPT_KEY = 'lm_update_auto_attempt';
export const AUTO_INSTALL_GUARD_MS = 600_000;

export interface AutoInstallAttempt {
  version: string;
  /** Epoch ms. */
  at: number;
}

export function shouldAutoInstall(
  version: string,
  now: number = Date.now(),
  storage: KeyValueStorage = pageStorage,
): boolean {
  const stored = readJson(storage, AUTO_ATTEMPT_KEY);
  if (!isRecord(stored)) return true;
  if (stored.version !== version) return true;
  if (typeof stored.at !== 'number' || !Number.isFinite(stored.at)) return true;
  return now - stored.at >= AUTO_INSTALL_GUARD_MS;
}

export function rememberAutoAttempt(
  version: string,
  now: number = Date.now(),
  storage: KeyValueStorage = pageStorage,
): void {
  const attempt: AutoInstallAttempt = { version, at: now };
  writeKey(storage, AUTO_ATTEMPT_KEY, JSON.stringify(attempt));
}
