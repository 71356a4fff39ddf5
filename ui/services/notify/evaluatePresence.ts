import type { PresenceState } from '../wire';

export const IDLE_THRESHOLD_SEC = 180;
export const IDLE_THRESHOLD_MS = 180_000;

/**
 * Whether the member is at the PC. The system's idle clock wins when it answers; otherwise only
 * input seen by the web view counts. Keeping phone pushes means always reporting "idle".
 */
export function evaluatePresence(
  keepMobileNotify: boolean,
  systemIdleSec: number | null,
  webviewLastActivityAt: number | null,
  now: number,
): PresenceState {
  if (keepMobileNotify) return 'idle';
  if (typeof systemIdleSec === 'number' && Number.isFinite(systemIdleSec)) {
    return systemIdleSec < IDLE_THRESHOLD_SEC ? 'active' : 'idle';
  }
  if (webviewLastActivityAt === null) return 'idle';
  return now - webviewLastActivityAt < IDLE_THRESHOLD_MS ? 'active' : 'idle';
}
