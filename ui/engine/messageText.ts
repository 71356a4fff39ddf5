// Small text rules of message rows: times, date separators, durations, initials and quotes.

function parseTime(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "오전 12:30", "오후 1:05" in local time; empty for a missing or invalid time. */
export function formatMessageTime(iso: string | null | undefined): string {
  const date = parseTime(iso);
  if (!date) return '';
  const hours = date.getHours();
  const half = hours < 12 ? '오전' : '오후';
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  return `${half} ${hour12}:${String(date.getMinutes()).padStart(2, '0')}`;
}

/** Same local calendar day; false when either time is missing or invalid. */
export function isSameDay(a: string | null | undefined, b: string | null | undefined): boolean {
  const first = parseTime(a);
  const second = parseTime(b);
  if (!first || !second) return false;
  return (
    first.getFullYear() === second.getFullYear() &&
    first.getMonth() === second.getMonth() &&
    first.getDate() === second.getDate()
  );
}

/** "오늘", "어제" or "2024년 3월 5일"; empty for a missing or invalid time. */
export function formatDateSeparator(iso: string | null | undefined, now: number = Date.now()): string {
  const date = parseTime(iso);
  if (!date) return '';
  const today = new Date(now);
  if (isSameDay(iso, today.toISOString())) return '오늘';
  // Built from calendar fields so that a 23- or 25-hour day around a clock change still works.
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 12);
  if (isSameDay(iso, yesterday.toISOString())) return '어제';
  return `${date.getFullYear()}년 ${date.getMonth() + 1}월 ${date.getDate()}일`;
}

/** "1:15" for 75.9 seconds; empty for a missing, zero or negative length. */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** First character of the trimmed nickname in upper case, "?" when there is none. */
export function avatarInitial(nickname: string | null | undefined): string {
  const trimmed = (nickname ?? '').trim();
  // By code point, so an emoji nickname does not yield half a surrogate pair.
  const first = trimmed.codePointAt(0);
  return first === undefined ? '?' : String.fromCodePoint(first).toUpperCase();
}

/** The line shown in a quote: the excerpt, else what kind of media was answered. */
export function quoteExcerpt(reply: {
  excerpt?: string | null;
  has_media?: boolean | null;
  media_kind?: string | null;
}): string {
  if (reply.excerpt) return reply.excerpt;
  if (reply.media_kind === 'video') return '동영상';
  if (reply.has_media || reply.media_kind) return '사진';
  return '';
}
