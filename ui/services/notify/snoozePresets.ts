// The snooze choices of the tray menu; the keys are the menu item ids after "snooze:".

export type SnoozeKey = '30m' | '1h' | 'today' | 'untilOn';

export interface SnoozePreset {
  key: SnoozeKey;
  label: string;
}

export const snoozePresets: readonly SnoozePreset[] = Object.freeze([
  { key: '30m', label: '30분' },
  { key: '1h', label: '1시간' },
  { key: 'today', label: '오늘 하루' },
  { key: 'untilOn', label: '다시 켤 때까지' },
]);

const DAY_MS = 86_400_000;
/** Korea Standard Time has no daylight saving: a fixed +9 h. */
export const KST_OFFSET_MS = 32_400_000;

export function isSnoozeKey(value: string): value is SnoozeKey {
  return snoozePresets.some((preset) => preset.key === value);
}

/**
 * When a snooze chosen at `now` ends. "today" means the member's day in Korea, so the next
 * midnight is computed in Korea time from epoch arithmetic alone, never from the machine's zone.
 */
export function snoozeEndFor(key: SnoozeKey, now: number): number {
  switch (key) {
    case '30m':
      return now + 1_800_000;
    case '1h':
      return now + 3_600_000;
    case 'today':
      return (Math.floor((now + KST_OFFSET_MS) / DAY_MS) + 1) * DAY_MS - KST_OFFSET_MS;
    case 'untilOn':
      return Infinity;
  }
}
