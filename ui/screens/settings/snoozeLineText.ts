/**
 * The snooze line of the settings panel, or null when notifications are not paused at `now`.
 * Worked out on each redraw; a pause that ends while the panel is open shows until the next one.
 */
export function snoozeLineText(snoozeUntil: number | null, now: number): string | null {
  if (snoozeUntil === null || now >= snoozeUntil) return null;
  if (snoozeUntil === Infinity) return '알림 일시정지 중 · 다시 켤 때까지';
  const end = new Date(snoozeUntil);
  const two = (n: number) => String(n).padStart(2, '0');
  return `알림 일시정지 중 · ${two(end.getHours())}:${two(end.getMinutes())}까지`;
}
