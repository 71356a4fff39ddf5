import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../memoryStorage.fixture';
import { AUTO_ATTEMPT_KEY } from './autoAttempt';
import { UpdateManager, type UpdateState } from './UpdateManager';
import type { DownloadEvent, PendingUpdate, UpdateService } from './updateService';
import { updateStatusText } from './updateStatusText';

const MIN = 60_000;
const T0 = Date.UTC(2026, 0, 5, 3, 0, 0);

function update(
  version = '1.2.0',
  body: string | null = '고친 점',
  installKind: PendingUpdate['installKind'] = 'user',
): PendingUpdate {
  return { rid: 7, currentVersion: '0.3.18', version, date: null, body, rawJson: {}, installKind };
}

/** A scripted update service: each call waits until the test settles it. */
class ScriptedService implements UpdateService {
  checks: { resolve(u: PendingUpdate | null): void; reject(e: unknown): void }[] = [];
  installs: { rid: number; emit(e: DownloadEvent): void; resolve(): void; reject(e: unknown): void }[] = [];
  restarts = 0;
  restartFailure: unknown = undefined;

  checkForUpdate(): Promise<PendingUpdate | null> {
    return new Promise((resolve, reject) => this.checks.push({ resolve, reject }));
  }
  downloadAndInstall(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
    return new Promise((resolve, reject) => this.installs.push({ rid, emit: onEvent, resolve: () => resolve(), reject }));
  }
  async restartApp(): Promise<void> {
    this.restarts++;
    if (this.restartFailure !== undefined) throw this.restartFailure;
  }
}

let service: ScriptedService;
let storage: MemoryStorage;
let autoInstall: boolean;

function manager(inShell = true): { m: UpdateManager; seen: UpdateState[] } {
  const m = new UpdateManager({ service, storage, inShell: () => inShell, autoInstallOnLaunch: () => autoInstall });
  const seen: UpdateState[] = [];
  m.subscribe(() => seen.push(m.get()));
  return { m, seen };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const statuses = (seen: UpdateState[]) => seen.map((s) => s.status);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  service = new ScriptedService();
  storage = new MemoryStorage();
  autoInstall = true;
});
afterEach(() => vi.useRealTimers());

describe('UpdateManager launch check', () => {
  it('finds an update, records the attempt, downloads with progress, installs and restarts', async () => {
    const { m, seen } = manager();
    const checking = m.check('launch');
    expect(m.get()).toEqual({ status: 'checking' });
    service.checks[0]!.resolve(update());
    await checking;

    expect(JSON.parse(storage.values.get(AUTO_ATTEMPT_KEY)!)).toEqual({ version: '1.2.0', at: T0 });
    expect(service.installs).toHaveLength(1);
    expect(service.installs[0]!.rid).toBe(7);
    const run = service.installs[0]!;
    run.emit({ event: 'Started', data: { contentLength: 1024 } });
    run.emit({ event: 'Progress', data: { chunkLength: 512 } });
    expect(updateStatusText(m.get())).toBe('업데이트 받는 중… 50%');
    run.emit({ event: 'Progress', data: { chunkLength: 512 } });
    run.emit({ event: 'Finished' });
    run.resolve();
    await flush();

    expect(seen).toEqual([
      { status: 'checking' },
      { status: 'available', version: '1.2.0', notes: '고친 점' },
      { status: 'downloading', version: '1.2.0', received: 0, total: null },
      { status: 'downloading', version: '1.2.0', received: 0, total: 1024 },
      { status: 'downloading', version: '1.2.0', received: 512, total: 1024 },
      { status: 'downloading', version: '1.2.0', received: 1024, total: 1024 },
      { status: 'installing', version: '1.2.0' },
    ]);
    expect(service.restarts).toBe(1);
  });

  // Each row is a fresh launch finding 1.2.0, with what an earlier launch left behind.
  it.each([
    ['nothing recorded', null, true],
    ['the same version 5 minutes ago', { version: '1.2.0', at: T0 - 5 * MIN }, false],
    ['the same version just under 10 minutes ago', { version: '1.2.0', at: T0 - 10 * MIN + 1 }, false],
    ['the same version 10 minutes ago', { version: '1.2.0', at: T0 - 10 * MIN }, true],
    ['another version a minute ago', { version: '1.1.9', at: T0 - MIN }, true],
    ['a time that is not a number', { version: '1.2.0', at: 'soon' }, true],
    ['an unreadable record', '{not json', true],
  ])('with %s the launch installs on its own: %s', async (_case, stored, installs) => {
    if (stored !== null) storage.values.set(AUTO_ATTEMPT_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
    const { m } = manager();
    const checking = m.check('launch');
    service.checks[0]!.resolve(update());
    await checking;
    expect(m.get().status).toBe(installs ? 'downloading' : 'available');
    expect(service.installs).toHaveLength(installs ? 1 : 0);
    if (installs) expect(JSON.parse(storage.values.get(AUTO_ATTEMPT_KEY)!)).toEqual({ version: '1.2.0', at: T0 });
  });

  it('a launch 5 minutes after an automatic install only offers it; 10 minutes after, installs again', async () => {
    const first = manager().m;
    const c1 = first.check('launch');
    service.checks[0]!.resolve(update());
    await c1;
    expect(service.installs).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(5 * MIN);
    const second = manager().m;
    const c2 = second.check('launch');
    service.checks[1]!.resolve(update());
    await c2;
    expect(second.get()).toEqual({ status: 'available', version: '1.2.0', notes: '고친 점' });
    expect(service.installs).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(5 * MIN);
    const third = manager().m;
    const c3 = third.check('launch');
    service.checks[2]!.resolve(update());
    await c3;
    expect(third.get().status).toBe('downloading');
    expect(service.installs).toHaveLength(2);
  });

  it('with automatic installation off, or for periodic and manual checks, only offers the update', async () => {
    for (const [trigger, on] of [['launch', false], ['auto', true], ['manual', true]] as const) {
      autoInstall = on;
      const { m } = manager();
      const checking = m.check(trigger);
      service.checks.at(-1)!.resolve(update());
      await checking;
      expect(m.get().status, trigger).toBe('available');
    }
    expect(service.installs).toHaveLength(0);
    expect(storage.values.has(AUTO_ATTEMPT_KEY)).toBe(false);
  });

  it('a system install is told of the version, with the package manager named, and never downloads it', async () => {
    const { m, seen } = manager();
    const checking = m.check('launch');
    service.checks[0]!.resolve(update('1.2.0', null, 'system'));
    await checking;
    expect(seen.at(-1)).toEqual({ status: 'available', version: '1.2.0', notes: null, systemInstall: true });
    expect(updateStatusText(m.get())).toBe('새 버전 1.2.0 이 있어요. 시스템의 패키지 관리자로 업데이트해주세요.');
    await m.install();
    expect(service.installs).toHaveLength(0);
    expect(m.get().status).toBe('available');
    expect(storage.values.has(AUTO_ATTEMPT_KEY)).toBe(false);
  });

  it('a launch that ends up to date records no attempt and keeps no update', async () => {
    const { m, seen } = manager();
    const checking = m.check('launch');
    service.checks[0]!.resolve(null);
    await checking;
    expect(seen).toEqual([{ status: 'checking' }, { status: 'up-to-date', checkedAt: T0 }]);
    await m.install();
    expect(service.installs).toHaveLength(0);
  });
});

describe('UpdateManager checks and installs', () => {
  it('drops checks while busy and runs one from "available" again', async () => {
    autoInstall = false;
    const { m, seen } = manager();
    const c1 = m.check('manual');
    await m.check('manual');
    expect(service.checks).toHaveLength(1);
    service.checks[0]!.resolve(update());
    await c1;

    const c2 = m.check('manual');
    service.checks[1]!.resolve(update('1.2.1', null));
    await c2;
    expect(m.get()).toEqual({ status: 'available', version: '1.2.1', notes: null });

    void m.install();
    await m.check('manual');
    expect(service.checks).toHaveLength(2);
    expect(statuses(seen)).toEqual(['checking', 'available', 'checking', 'available', 'downloading']);
  });

  it('without a total size the download shows no percent', async () => {
    autoInstall = false;
    const { m } = manager();
    const c = m.check('manual');
    service.checks[0]!.resolve(update());
    await c;
    void m.install();
    service.installs[0]!.emit({ event: 'Started', data: {} });
    service.installs[0]!.emit({ event: 'Progress', data: { chunkLength: 4096 } });
    expect(m.get()).toEqual({ status: 'downloading', version: '1.2.0', received: 4096, total: null });
    expect(updateStatusText(m.get())).toBe('업데이트 받는 중…');
  });

  it('becomes "installing" when the service returns without "Finished", ignoring late progress', async () => {
    autoInstall = false;
    const { m, seen } = manager();
    const c = m.check('manual');
    service.checks[0]!.resolve(update());
    await c;
    const installing = m.install();
    service.installs[0]!.resolve();
    await installing;
    service.installs[0]!.emit({ event: 'Progress', data: { chunkLength: 10 } });
    service.installs[0]!.emit({ event: 'Finished' });
    expect(statuses(seen)).toEqual(['checking', 'available', 'downloading', 'installing']);
    expect(service.restarts).toBe(1);
  });

  it('a failed download leaves "error", drops the update and ignores what the channel still says', async () => {
    autoInstall = false;
    const { m } = manager();
    const c = m.check('manual');
    service.checks[0]!.resolve(update());
    await c;
    const installing = m.install();
    service.installs[0]!.emit({ event: 'Started', data: { contentLength: 100 } });
    service.installs[0]!.reject('signature mismatch');
    await installing;
    expect(m.get()).toEqual({ status: 'error', message: 'signature mismatch' });
    service.installs[0]!.emit({ event: 'Progress', data: { chunkLength: 10 } });
    expect(m.get().status).toBe('error');
    await m.install();
    expect(service.installs).toHaveLength(1);
    expect(updateStatusText(m.get())).toBe('업데이트 확인에 실패했어요. 잠시 후 다시 시도해주세요.');
  });

  it('a failed restart is an error too', async () => {
    autoInstall = false;
    service.restartFailure = new Error('restart refused');
    const { m } = manager();
    const c = m.check('manual');
    service.checks[0]!.resolve(update());
    await c;
    const installing = m.install();
    service.installs[0]!.resolve();
    await installing;
    expect(m.get()).toEqual({ status: 'error', message: 'restart refused' });
  });

  it.each([
    ['a plain text', 'network down', 'network down'],
    ['an error', new Error('timed out'), 'timed out'],
    ['an object with a message', { message: 'bad manifest' }, 'bad manifest'],
    ['an empty text', '', '알 수 없는 오류'],
    ['an object without a message', { code: 3 }, '알 수 없는 오류'],
    ['nothing', undefined, '알 수 없는 오류'],
  ])('a check failing with %s publishes its message and drops the pending update', async (_case, failure, message) => {
    autoInstall = false;
    const { m } = manager();
    const c1 = m.check('manual');
    service.checks[0]!.resolve(update());
    await c1;
    const c2 = m.check('auto');
    service.checks[1]!.reject(failure);
    await c2;
    expect(m.get()).toEqual({ status: 'error', message });
    await m.install();
    expect(service.installs).toHaveLength(0);
  });

  it('does nothing outside the shell', async () => {
    const { m, seen } = manager(false);
    await m.check('manual');
    expect(seen).toEqual([]);
    expect(service.checks).toHaveLength(0);
  });

  it('start checks at once as "launch" and every 6 hours as "auto" until stopped', async () => {
    const m = new UpdateManager({ service, storage, inShell: () => true, autoInstallOnLaunch: () => true });
    const check = vi.spyOn(m, 'check');
    const stop = m.start();
    expect(check.mock.calls).toEqual([['launch']]);
    service.checks[0]!.resolve(null);
    await vi.advanceTimersByTimeAsync(6 * 60 * MIN - 1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(check.mock.calls).toEqual([['launch'], ['auto']]);
    stop();
    await vi.advanceTimersByTimeAsync(12 * 60 * MIN);
    expect(check).toHaveBeenCalledTimes(2);
  });
});
