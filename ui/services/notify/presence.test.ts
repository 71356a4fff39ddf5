import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../bridge/shell.fixture';
import { MemoryStorage } from '../memoryStorage.fixture';
import { createNotifySettingsStore } from '../NotifySettings';
import type { PresenceState } from '../wire';
import { ActivityTracker } from './ActivityTracker';
import { evaluatePresence } from './evaluatePresence';
import { PresenceReporter, type PresenceReporterDeps } from './PresenceReporter';
import { systemIdleSeconds } from './systemIdleSeconds';

const shell = FakeShell.install(window);
const T0 = Date.UTC(2024, 4, 1, 3, 0, 0);

describe('evaluatePresence', () => {
  it.each<[string, boolean, number | null, number | null, PresenceState]>([
    ['phone pushes kept: always idle', true, 0, T0, 'idle'],
    ['system idle 0 s', false, 0, null, 'active'],
    ['system idle 179 s', false, 179, null, 'active'],
    ['system idle 180 s', false, 180, T0, 'idle'],
    ['system clock wins over recent page input', false, 500, T0, 'idle'],
    ['unknown idle, page input 179,999 ms ago', false, null, T0 - 179_999, 'active'],
    ['unknown idle, page input 180,000 ms ago', false, null, T0 - 180_000, 'idle'],
    ['unknown idle, no page input at all', false, null, null, 'idle'],
    ['a non-finite idle time is unknown', false, Number.NaN, T0 - 1_000, 'active'],
  ])('%s', (_name, keep, idle, last, state) => {
    expect(evaluatePresence(keep, idle, last, T0)).toBe(state);
  });
});

describe('ActivityTracker', () => {
  it('starts unset without focus, remembers input events, and forgets them after dispose', () => {
    let now = T0;
    const target = new EventTarget();
    const tracker = new ActivityTracker(target, () => now, () => false);
    expect(tracker.lastActivityAt()).toBeNull();
    for (const name of ['focus', 'keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
      now += 1_000;
      target.dispatchEvent(new Event(name));
      expect(tracker.lastActivityAt()).toBe(now);
    }
    now += 1_000;
    target.dispatchEvent(new Event('scroll'));
    tracker.dispose();
    target.dispatchEvent(new Event('keydown'));
    expect(tracker.lastActivityAt()).toBe(T0 + 6_000);
  });

  it('starts at the current time when the document has focus', () => {
    expect(new ActivityTracker(new EventTarget(), () => T0, () => true).lastActivityAt()).toBe(T0);
  });
});

describe('systemIdleSeconds', () => {
  beforeEach(() => shell.reset());

  it.each<[string, () => unknown, number | null]>([
    ['a number of seconds', () => 42, 42],
    ['null: the OS cannot tell', () => null, null],
    ['another type', () => '42', null],
    ['a failure', () => {
      throw 'no display';
    }, null],
  ])('%s', async (_name, answer, seconds) => {
    shell.on('system_idle_seconds', answer);
    expect(await systemIdleSeconds()).toBe(seconds);
    expect(shell.callsOf('system_idle_seconds')).toHaveLength(1);
  });
});

describe('PresenceReporter', () => {
  let sent: PresenceState[];
  let idle: number | null;
  let settings: ReturnType<typeof createNotifySettingsStore>;
  let events: EventTarget;
  let disposed: number;
  let deps: PresenceReporterDeps;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    sent = [];
    idle = 5;
    disposed = 0;
    settings = createNotifySettingsStore(new MemoryStorage());
    events = new EventTarget();
    deps = {
      inShell: () => true,
      getSettings: settings.getNotifySettings,
      subscribeSettings: (l) => settings.subscribeNotifySettings(() => l()),
      systemIdleSeconds: vi.fn(() => Promise.resolve(idle)),
      sendPresence: vi.fn((token: string, state: PresenceState) => {
        expect(token).toBe('tok');
        sent.push(state);
        return Promise.resolve();
      }),
      createTracker: () => ({ lastActivityAt: () => null, dispose: () => disposed++ }),
      now: () => Date.now(),
      events,
    };
  });
  afterEach(() => vi.useRealTimers());

  const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  it('repeats "active" every minute as a heartbeat and sends "idle" once per change', async () => {
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(0);
    expect(sent).toEqual(['active']);
    await tick(60_000);
    expect(sent).toEqual(['active', 'active']);
    idle = 180;
    await tick(60_000);
    await tick(60_000);
    expect(sent).toEqual(['active', 'active', 'idle']);
    idle = 3;
    await tick(60_000);
    expect(sent).toEqual(['active', 'active', 'idle', 'active']);
    reporter.stop();
  });

  it('checks on window focus and on settings changes', async () => {
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(0);
    events.dispatchEvent(new Event('focus'));
    await tick(0);
    settings.updateNotifySettings({ soundEnabled: false });
    await tick(0);
    expect(sent).toEqual(['active', 'active', 'active']);
    reporter.stop();
  });

  it('keeping phone pushes reports "idle" once without asking the idle time; switching it off reports "active" at once', async () => {
    settings.updateNotifySettings({ keepMobileNotify: true });
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(120_000);
    expect(sent).toEqual(['idle']);
    expect(deps.systemIdleSeconds).not.toHaveBeenCalled();
    settings.updateNotifySettings({ keepMobileNotify: false });
    await tick(0);
    expect(sent).toEqual(['idle', 'active']);
    reporter.stop();
  });

  it('falls back to page input when the system idle time is unknown', async () => {
    idle = null;
    let last: number | null = T0;
    deps.createTracker = () => ({ lastActivityAt: () => last, dispose: () => {} });
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(0);
    // Checks at 0, 60 and 120 s see recent input; at 180 s it is exactly the threshold old.
    await tick(180_000);
    expect(sent).toEqual(['active', 'active', 'active', 'idle']);
    last = Date.now() - 1_000;
    await tick(60_000);
    expect(sent.at(-1)).toBe('active');
    reporter.stop();
  });

  it('skips a check while one is running', async () => {
    let answer: (value: number) => void = () => {};
    deps.systemIdleSeconds = vi.fn(() => new Promise<number>((r) => (answer = r)));
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    events.dispatchEvent(new Event('focus'));
    await tick(60_000);
    expect(deps.systemIdleSeconds).toHaveBeenCalledTimes(1);
    answer(0);
    await tick(0);
    expect(sent).toEqual(['active']);
    reporter.stop();
  });

  it('a failed report is not retried before the next check', async () => {
    deps.sendPresence = vi.fn(() => Promise.reject(new Error('presence 500')));
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(59_999);
    expect(deps.sendPresence).toHaveBeenCalledTimes(1);
    await tick(1);
    expect(deps.sendPresence).toHaveBeenCalledTimes(2);
    reporter.stop();
  });

  it('on stop sends one final "idle" after "active" and releases everything', async () => {
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(0);
    reporter.stop();
    expect(reporter.lastReported()).toBe('idle');
    reporter.stop();
    events.dispatchEvent(new Event('focus'));
    settings.updateNotifySettings({ soundEnabled: false });
    await tick(300_000);
    expect(sent).toEqual(['active', 'idle']);
    expect(disposed).toBe(1);
  });

  it('sends nothing more on stop when "idle" was the last report', async () => {
    idle = 600;
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    await tick(0);
    reporter.stop();
    await tick(0);
    expect(sent).toEqual(['idle']);
  });

  it('a check still asking the idle time when stopped reports nothing', async () => {
    let answer: (value: number) => void = () => {};
    deps.systemIdleSeconds = () => new Promise<number>((r) => (answer = r));
    const reporter = new PresenceReporter('tok', deps);
    reporter.start();
    reporter.stop();
    answer(0);
    await tick(0);
    expect(sent).toEqual([]);
  });

  it('reports nothing outside the shell', async () => {
    const reporter = new PresenceReporter('tok', { ...deps, inShell: () => false });
    reporter.start();
    await tick(120_000);
    reporter.stop();
    expect(sent).toEqual([]);
  });
});
