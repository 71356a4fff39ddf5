import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryStorage } from '../services/memoryStorage.fixture';
import { UpdateManager } from '../services/updates/UpdateManager';
import type { DownloadEvent, PendingUpdate, UpdateService } from '../services/updates/updateService';
import { UpdateBanner } from './UpdateBanner';

/** Offers whatever version is set next; downloads stay open for the test to drive. */
class OfferingService implements UpdateService {
  next: string | null = '1.2.0';
  kind: PendingUpdate['installKind'] = 'user';
  failNext = false;
  emit: (e: DownloadEvent) => void = () => {};
  installs = 0;
  async checkForUpdate(): Promise<PendingUpdate | null> {
    if (this.failNext) throw 'offline';
    return this.next === null
      ? null
      : { rid: 1, currentVersion: '1.0.0', version: this.next, date: null, body: null, rawJson: null, installKind: this.kind };
  }
  downloadAndInstall(_rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
    this.installs++;
    this.emit = onEvent;
    return new Promise(() => {});
  }
  async restartApp(): Promise<void> {}
}

let service: OfferingService;
let manager: UpdateManager;

beforeEach(() => {
  service = new OfferingService();
  manager = new UpdateManager({ service, storage: new MemoryStorage(), inShell: () => true, autoInstallOnLaunch: () => false });
});
afterEach(cleanup);

const banner = () => document.querySelector('.lm-update');
/** Runs a check and lets the banner redraw before looking at it. */
const check = (trigger: 'auto' | 'manual') => act(() => manager.check(trigger));

describe('UpdateBanner', () => {
  it('is hidden until an update is offered, then names the version', async () => {
    render(<UpdateBanner manager={manager} />);
    expect(banner()).toBeNull();
    const checking = manager.check('manual');
    expect(banner()).toBeNull();
    await checking;
    expect(await screen.findByText('새 버전 1.2.0 이 나왔어요')).toBeTruthy();
    expect(banner()!.getAttribute('role')).toBe('status');
    expect(screen.getByText('지금 업데이트').className).toContain('lm-update__btn--primary');
  });

  it('"나중에" hides that version for this run; another version shows again, a new run shows it again', async () => {
    const { unmount } = render(<UpdateBanner manager={manager} />);
    await check('manual');
    fireEvent.click(await screen.findByText('나중에'));
    expect(banner()).toBeNull();

    await check('auto');
    expect(manager.get().status).toBe('available');
    expect(banner()).toBeNull();

    service.next = '1.3.0';
    await check('manual');
    expect(await screen.findByText('새 버전 1.3.0 이 나왔어요')).toBeTruthy();
    unmount();

    // A restart: a fresh banner remembers nothing.
    service.next = '1.2.0';
    await check('manual');
    render(<UpdateBanner manager={manager} />);
    expect(await screen.findByText('새 버전 1.2.0 이 나왔어요')).toBeTruthy();
  });

  it('"지금 업데이트" installs; the download shows a spinner and a percent only with a known size', async () => {
    render(<UpdateBanner manager={manager} />);
    await check('manual');
    fireEvent.click(await screen.findByText('지금 업데이트'));
    expect(service.installs).toBe(1);
    expect(await screen.findByText('업데이트 받는 중…')).toBeTruthy();
    expect(document.querySelector('.lm-update__spinner')).not.toBeNull();

    service.emit({ event: 'Progress', data: { chunkLength: 100 } });
    expect(await screen.findByText('업데이트 받는 중…')).toBeTruthy();
    service.emit({ event: 'Started', data: { contentLength: 400 } });
    expect(await screen.findByText('업데이트 받는 중… 25%')).toBeTruthy();
    service.emit({ event: 'Finished' });
    expect(await screen.findByText('설치하고 다시 시작합니다…')).toBeTruthy();
    expect(document.querySelector('.lm-update__spinner')).not.toBeNull();
  });

  it('for a system install names the package manager and offers no install', async () => {
    service.kind = 'system';
    render(<UpdateBanner manager={manager} />);
    await check('auto');
    expect(await screen.findByText('새 버전 1.2.0 이 나왔어요. 시스템의 패키지 관리자로 업데이트해주세요.')).toBeTruthy();
    expect(screen.queryByText('지금 업데이트')).toBeNull();
    fireEvent.click(screen.getByText('나중에'));
    expect(banner()).toBeNull();
  });

  it('stays hidden when up to date or after a failure', async () => {
    render(<UpdateBanner manager={manager} />);
    service.next = null;
    await check('manual');
    expect(manager.get().status).toBe('up-to-date');
    expect(banner()).toBeNull();
    service.failNext = true;
    await check('manual');
    expect(manager.get().status).toBe('error');
    expect(banner()).toBeNull();
  });
});
