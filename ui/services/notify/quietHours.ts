// Quiet hours: a daily range of wall-clock time during which notifications are held as during a
// snooze. Decided from the local calendar fields of the moment, never by adding hours to a stored
// instant, so the range follows the time zone and daylight-saving changes.

import { isRecord } from '../jsonBody';

const MINUTES_PER_DAY = 1_440;

export interface QuietHours {
  enabled: boolean;
  /** Minutes after local midnight, 0 to 1439. */
  start: number;
  end: number;
}

export const DEFAULT_QUIET_HOURS: QuietHours = Object.freeze({ enabled: false, start: 22 * 60, end: 8 * 60 });

function minuteOfDay(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < MINUTES_PER_DAY ? value : fallback;
}

export function parseQuietHours(stored: unknown): QuietHours {
  if (!isRecord(stored)) return { ...DEFAULT_QUIET_HOURS };
  return {
    enabled: stored.enabled === true,
    start: minuteOfDay(stored.start, DEFAULT_QUIET_HOURS.start),
    end: minuteOfDay(stored.end, DEFAULT_QUIET_HOURS.end),
  };
}

/**
 * Whether `at` falls in the range: from `start` included to `end` excluded, across midnight when
 * `end` is earlier than `start`. A range that starts where it ends is empty.
 */
export function isQuietAt(range: QuietHours, at: Date): boolean {
  if (!range.enabled || range.start === range.end) return false;
  const minute = at.getHours() * 60 + at.getMinutes();
  return range.start < range.end
    ? minute >= range.start && minute < range.end
    : minute >= range.start || minute < range.end;
}

/** "22:00" for 1320. */
export function clockText(minutes: number): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

/** "22:00" or "7:5" typed into a time field, as minutes after midnight; null when it is no time. */
export function parseClock(text: string): number | null {
  const match = /^\s*(\d{1,2}):(\d{1,2})/.exec(text);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? hours * 60 + minutes : null;
}

/** The settings panel's line while quiet hours hold, else null. */
export function quietLineText(range: QuietHours, at: Date): string | null {
  return isQuietAt(range, at) ? `방해 금지 시간 · ${clockText(range.end)}까지` : null;
}
