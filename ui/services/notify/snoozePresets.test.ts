import { describe, expect, it } from 'vitest';
import { useTimeZone } from '../../engine/testTimeZone';
import { snoozeEndFor, snoozePresets, type SnoozeKey } from './snoozePresets';

// Far from Korea: local midnight here is 16 or 17 hours away from Korean midnight.
useTimeZone('America/Los_Angeles', 16);

/** An instant given as Korean wall-clock time. */
function kst(iso: string): number {
  return Date.parse(`${iso}+09:00`);
}

describe('snoozeEndFor', () => {
  it('offers the tray menu presets in order', () => {
    expect(snoozePresets.map((p) => [p.key, p.label])).toEqual([
      ['30m', '30분'],
      ['1h', '1시간'],
      ['today', '오늘 하루'],
      ['untilOn', '다시 켤 때까지'],
    ]);
  });

  it.each<[SnoozeKey, string, number]>([
    ['30m', '2024-03-09T23:45:00', kst('2024-03-10T00:15:00')],
    ['1h', '2024-03-09T23:30:00', kst('2024-03-10T00:30:00')],
    ['today', '2024-03-09T23:30:00', kst('2024-03-10T00:00:00')],
    ['today', '2024-03-09T23:59:59.999', kst('2024-03-10T00:00:00')],
    ['today', '2024-03-10T00:00:00', kst('2024-03-11T00:00:00')],
    ['today', '2024-03-10T00:00:00.001', kst('2024-03-11T00:00:00')],
    // Still the 9th in Los Angeles, already the 10th in Korea (the day Los Angeles changes its clocks).
    ['today', '2024-03-10T09:00:00', kst('2024-03-11T00:00:00')],
    ['today', '2024-12-31T23:10:00', kst('2025-01-01T00:00:00')],
    ['untilOn', '2024-03-09T23:30:00', Infinity],
  ])('%s at %s (Korea)', (key, at, end) => {
    expect(snoozeEndFor(key, kst(at))).toBe(end);
  });
});
