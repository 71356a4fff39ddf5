import { describe, expect, it } from 'vitest';
import { useTimeZone } from '../../engine/testTimeZone';
import { roomTimeLabel } from './timeLabel';

useTimeZone('Asia/Seoul', 9);

// Local (Seoul) wall-clock times written with their offset.
const at = (local: string) => Date.parse(`${local}+09:00`);

describe('roomTimeLabel', () => {
  it.each<[string, string, string]>([
    ['2024-06-10T09:05:00', '2024-06-10T18:00:00', '오전 9:05'],
    ['2024-06-10T00:30:00', '2024-06-10T18:00:00', '오전 12:30'],
    ['2024-06-10T12:07:00', '2024-06-10T18:00:00', '오후 12:07'],
    ['2024-06-10T23:59:00', '2024-06-11T00:01:00', '어제'],
    ['2024-06-09T00:00:00', '2024-06-11T08:00:00', '6월 9일'],
    ['2023-12-31T22:00:00', '2024-01-01T09:00:00', '어제'],
    ['2023-12-31T22:00:00', '2024-01-02T09:00:00', '2023년 12월 31일'],
    ['2024-02-29T10:00:00', '2024-03-01T10:00:00', '어제'],
  ])('%s seen at %s → %s', (sent, now, label) => {
    expect(roomTimeLabel(`${sent}+09:00`, at(now))).toBe(label);
  });

  it.each([null, undefined, '', 'not a time'])('%s → empty', (value) => {
    expect(roomTimeLabel(value, at('2024-06-10T18:00:00'))).toBe('');
  });
});
