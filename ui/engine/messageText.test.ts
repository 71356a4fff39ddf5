import { describe, expect, it } from 'vitest';
import {
  avatarInitial,
  formatDateSeparator,
  formatDuration,
  formatMessageTime,
  isSameDay,
  quoteExcerpt,
} from './messageText';
import { useTimeZone } from './testTimeZone';

// Local-time rules are checked in a zone without daylight saving (UTC+9).
useTimeZone('Asia/Seoul', 9);

describe('formatMessageTime', () => {
  it.each([
    ['2024-03-05T04:05:00Z', '오후 1:05'],
    ['2024-03-04T15:30:00Z', '오전 12:30'],
    ['2024-03-05T03:00:00Z', '오후 12:00'],
    ['2024-03-05T02:59:00Z', '오전 11:59'],
    ['2024-03-05T00:07:00+09:00', '오전 12:07'],
    ['', ''],
    [null, ''],
    ['not a time', ''],
  ])('%s → %s', (iso, text) => {
    expect(formatMessageTime(iso)).toBe(text);
  });
});

describe('isSameDay and formatDateSeparator', () => {
  // 2025-01-01 09:30 in Seoul.
  const now = Date.parse('2025-01-01T00:30:00Z');

  it.each([
    ['2025-01-01T00:00:00+09:00', '오늘'],
    ['2024-12-31T15:00:00Z', '오늘'],
    ['2024-12-31T14:59:59Z', '어제'],
    ['2024-12-31T00:00:00+09:00', '어제'],
    ['2024-12-30T23:59:59+09:00', '2024년 12월 30일'],
    ['2024-03-05T12:00:00+09:00', '2024년 3월 5일'],
    ['invalid', ''],
    [undefined, ''],
  ])('%s → %s', (iso, text) => {
    expect(formatDateSeparator(iso, now)).toBe(text);
  });

  it('compares local days, not UTC days', () => {
    // Both are 2024-03-05 in UTC, but 23:59 and 00:01 of different days in Seoul.
    expect(isSameDay('2024-03-05T14:59:00Z', '2024-03-05T15:01:00Z')).toBe(false);
    // Different UTC days, same Seoul day.
    expect(isSameDay('2024-03-04T16:00:00Z', '2024-03-05T14:00:00Z')).toBe(true);
    expect(isSameDay('2024-03-05T01:00:00Z', 'x')).toBe(false);
    expect(isSameDay(null, null)).toBe(false);
  });
});

describe('small text rules', () => {
  it.each([
    [75.9, '1:15'],
    [5, '0:05'],
    [3600, '60:00'],
    [0, ''],
    [-3, ''],
    [undefined, ''],
    [Number.NaN, ''],
  ])('formatDuration(%s) → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    ['  kim ', 'K'],
    ['하나', '하'],
    ['😀smile', '😀'],
    ['   ', '?'],
    [null, '?'],
  ])('avatarInitial(%j) → %s', (nickname, initial) => {
    expect(avatarInitial(nickname)).toBe(initial);
  });

  it.each([
    [{ excerpt: '안녕', has_media: true, media_kind: 'video' as const }, '안녕'],
    [{ excerpt: '', has_media: true, media_kind: 'video' as const }, '동영상'],
    [{ excerpt: '', has_media: true, media_kind: 'image' as const }, '사진'],
    [{ excerpt: '', has_media: false, media_kind: null }, ''],
  ])('quoteExcerpt(%j) → %s', (reply, text) => {
    expect(quoteExcerpt(reply)).toBe(text);
  });
});
