import { describe, expect, it, vi } from 'vitest';
import { useTimeZone } from '../../engine/testTimeZone';
import { message } from '../../engine/testMessages';
import { DEFAULT_NOTIFY_SETTINGS, parseNotifySettings, type NotifySettings } from '../NotifySettings';
import { MessageNotifier } from './MessageNotifier';
import type { OsNotification } from './osNotification';
import { isQuietAt, parseClock, parseQuietHours, quietLineText, type QuietHours } from './quietHours';
import { watchQuietHours, QUIET_CHECK_MS } from './quietHoursWatch';
import { unreadTexts } from './unreadIndicators';

// New York keeps daylight saving: its changes show a range counted by adding hours.
useTimeZone('America/New_York', 19);

const range = (start: string, end: string, enabled = true): QuietHours => ({
  enabled,
  start: parseClock(start)!,
  end: parseClock(end)!,
});
const local = (clock: string, day = '2026-06-15') => new Date(`${day}T${clock}:00`);

describe('quiet-hours decisions', () => {
  it.each([
    // [range, local time, quiet]
    ['22:00-08:00', '21:59', false],
    ['22:00-08:00', '22:00', true],
    ['22:00-08:00', '23:59', true],
    ['22:00-08:00', '00:00', true],
    ['22:00-08:00', '07:59', true],
    ['22:00-08:00', '08:00', false],
    ['22:00-08:00', '12:00', false],
    ['09:00-17:30', '08:59', false],
    ['09:00-17:30', '09:00', true],
    ['09:00-17:30', '17:29', true],
    ['09:00-17:30', '17:30', false],
    ['00:00-06:00', '00:00', true],
    ['00:00-06:00', '23:59', false],
    ['23:00-00:00', '23:59', true],
    ['23:00-00:00', '00:00', false],
    ['23:59-00:01', '00:00', true],
    ['10:00-10:00', '10:00', false],
    ['10:00-10:00', '03:00', false],
  ])('%s at %s: %s', (hours, clock, quiet) => {
    const [start, end] = hours.split('-') as [string, string];
    expect(isQuietAt(range(start, end), local(clock))).toBe(quiet);
  });

  it('holds nothing while switched off', () => {
    expect(isQuietAt(range('00:00', '23:59', false), local('12:00'))).toBe(false);
  });

  it.each([
    // Spring forward (02:00 EST becomes 03:00 EDT): 08:30 is the wall clock, though only 9.5 hours passed since 22:00.
    ['22:00-08:00', '2026-03-08T12:30:00Z', false],
    ['22:00-08:00', '2026-03-08T11:59:00Z', true],
    ['01:00-03:00', '2026-03-08T06:59:00Z', true],
    ['01:00-03:00', '2026-03-08T07:00:00Z', false],
    // Fall back (02:00 EDT becomes 01:00 EST): 07:30 is still quiet, though 10.5 hours passed since 22:00.
    ['22:00-08:00', '2026-11-01T12:30:00Z', true],
    ['22:00-08:00', '2026-11-01T13:00:00Z', false],
    ['01:00-02:00', '2026-11-01T05:30:00Z', true],
    ['01:00-02:00', '2026-11-01T06:30:00Z', true],
  ])('across a daylight-saving change, %s at %s: %s', (hours, instant, quiet) => {
    const [start, end] = hours.split('-') as [string, string];
    expect(isQuietAt(range(start, end), new Date(instant))).toBe(quiet);
  });

  it('reads stored ranges field by field and clock texts within the day', () => {
    expect(parseQuietHours({ enabled: true, start: 60, end: 1439 })).toEqual({ enabled: true, start: 60, end: 1439 });
    expect(parseQuietHours({ enabled: 'yes', start: 1440, end: -1 })).toEqual({ enabled: false, start: 1320, end: 480 });
    expect(parseQuietHours({ start: 1.5, end: '8' })).toEqual({ enabled: false, start: 1320, end: 480 });
    expect(parseNotifySettings({}).quietHours).toEqual({ enabled: false, start: 1320, end: 480 });
    expect(['07:05', '7:5', '24:00', '12:60', 'x', ''].map(parseClock)).toEqual([425, 425, null, null, null, null]);
    expect(quietLineText(range('22:00', '08:00'), local('23:00'))).toBe('방해 금지 시간 · 08:00까지');
    expect(quietLineText(range('22:00', '08:00'), local('08:00'))).toBeNull();
  });
});

describe('quiet hours in notifications and the tray', () => {
  function notifier(settings: NotifySettings, at: Date) {
    const sent: OsNotification[] = [];
    const instance = new MessageNotifier('me', {
      getSettings: () => settings,
      mutedRoomIds: () => new Set(),
      now: () => at.getTime(),
      send: (n) => sent.push(n),
      trackFocus: () => ({ isFocused: () => false, dispose: () => undefined }),
      ensurePermission: () => Promise.resolve(),
    });
    instance.start();
    instance.seedWatermark(0);
    return { instance, sent };
  }

  it.each([
    ['inside quiet hours', { quietHours: range('22:00', '08:00') }, '23:30', 0],
    ['at the end of quiet hours', { quietHours: range('22:00', '08:00') }, '08:00', 1],
    ['with quiet hours switched off', { quietHours: range('22:00', '08:00', false) }, '23:30', 1],
    ['snoozed outside quiet hours', { quietHours: range('22:00', '08:00'), snoozeUntil: Infinity }, '12:00', 0],
  ])('a DM %s shows %i notifications', (_name, partial, clock, shown) => {
    const { instance, sent } = notifier({ ...DEFAULT_NOTIFY_SETTINGS, ...partial }, local(clock));
    instance.notify([message(1, { room_id: 'dm:1', sender_id: 'peer', content: '자니?' })]);
    expect(sent).toHaveLength(shown);
  });

  it('the tray tooltip says so, and the watch tells when the range begins and ends', () => {
    expect(unreadTexts(3, false, true).tooltip).toBe('루모라 채팅 — 안 읽은 메시지 3개 · 방해 금지 시간');
    expect(unreadTexts(0, false, true).tooltip).toBe('루모라 채팅 · 방해 금지 시간');
    expect(unreadTexts(0, false).tooltip).toBe('루모라 채팅');

    vi.useFakeTimers();
    try {
      let now = local('21:59').getTime();
      let settings: NotifySettings = { ...DEFAULT_NOTIFY_SETTINGS, quietHours: range('22:00', '08:00') };
      let listener: ((s: NotifySettings) => void) | null = null;
      const flips: boolean[] = [];
      const stop = watchQuietHours((quiet) => flips.push(quiet), {
        now: () => now,
        getSettings: () => settings,
        subscribe: (l) => {
          listener = l;
          return () => (listener = null);
        },
      });
      vi.advanceTimersByTime(QUIET_CHECK_MS);
      expect(flips).toEqual([]);
      now = local('22:00').getTime();
      vi.advanceTimersByTime(QUIET_CHECK_MS);
      expect(flips).toEqual([true]);
      settings = { ...settings, quietHours: { ...settings.quietHours, enabled: false } };
      listener!(settings);
      expect(flips).toEqual([true, false]);
      stop();
      expect(listener).toBeNull();
      settings = { ...settings, quietHours: { ...settings.quietHours, enabled: true } };
      vi.advanceTimersByTime(QUIET_CHECK_MS);
      expect(flips).toEqual([true, false]);
    } finally {
      vi.useRealTimers();
    }
  });
});
