import { formatMessageTime } from '../../engine/messageText';

/**
 * The time beside a room or a search result, in local time: the clock time today, "어제", the
 * month and day this year, else the full date. Empty for a missing or unparseable time.
 */
export function roomTimeLabel(iso: string | null | undefined, now: number = Date.now()): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const today = new Date(now);
  const sameDay = (a: Date, b: Date) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(date, today)) return formatMessageTime(iso);
  // From calendar fields, so the day before is right across month, year and clock changes.
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(date, yesterday)) return '어제';
  const day = `${date.getMonth() + 1}월 ${date.getDate()}일`;
  return date.getFullYear() === today.getFullYear() ? day : `${date.getFullYear()}년 ${day}`;
}
