import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, type PageWindow } from '../bridge/shell.fixture';
import { useTimeZone } from '../engine/testTimeZone';
import { DEFAULT_NOTIFY_SETTINGS, getNotifySettings, updateNotifySettings } from '../services/NotifySettings';
import { MemoryStorage } from '../services/memoryStorage.fixture';
import { followPageZoom, setPageZoom } from '../services/PageZoom';
import { getUpdateSettings, updateUpdateSettings } from '../services/UpdateSettings';
import { UpdateManager } from '../services/updates/UpdateManager';
import type { DownloadEvent, PendingUpdate, UpdateService } from '../services/updates/updateService';
import { SettingsPanel } from './SettingsPanel';
import { snoozeLineText } from './settings/snoozeLineText';

useTimeZone('Asia/Seoul', 9);
const shell = FakeShell.install(window as unknown as PageWindow);

let autostartOn: boolean;
let refuseAutostart: boolean;
let releaseAutostart: (() => void) | null;

class PanelUpdates implements UpdateService {
  offer: string | null = null;
  pendingCheck: ((u: PendingUpdate | null) => void) | null = null;
  emit: (e: DownloadEvent) => void = () => {};
  installs = 0;
  checkForUpdate(): Promise<PendingUpdate | null> {
    return new Promise((resolve) => (this.pendingCheck = resolve));
  }
  answer(): void {
    this.pendingCheck?.(
      this.offer === null
        ? null
        : { rid: 4, currentVersion: '0.3.18', version: this.offer, date: null, body: null, rawJson: null, installKind: 'user' },
    );
  }
  downloadAndInstall(_rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
    this.installs++;
    this.emit = onEvent;
    return new Promise(() => {});
  }
  async restartApp(): Promise<void> {}
}

let updates: PanelUpdates;
let manager: UpdateManager;
const onClose = vi.fn();

beforeEach(() => {
  shell.reset();
  autostartOn = false;
  refuseAutostart = false;
  releaseAutostart = null;
  shell
    .on('plugin:autostart|is_enabled', () => autostartOn)
    .on('plugin:autostart|enable', async () => {
      if (releaseAutostart === null) await new Promise<void>((resolve) => (releaseAutostart = resolve));
      if (refuseAutostart) throw 'denied';
      autostartOn = true;
      return null;
    })
    .on('plugin:autostart|disable', () => ((autostartOn = false), null));
  updateNotifySettings({ ...DEFAULT_NOTIFY_SETTINGS, keywords: [] });
  updateUpdateSettings({ autoInstallOnLaunch: true });
  updates = new PanelUpdates();
  manager = new UpdateManager({ service: updates, storage: new MemoryStorage(), inShell: () => true });
  onClose.mockReset();
});
afterEach(cleanup);

const panel = () => render(<SettingsPanel onClose={onClose} manager={manager} />);
const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const snoozeLine = () => document.querySelector('.lm-settings__snooze');

describe('SettingsPanel layout', () => {
  it('is a dialog named "설정" with a close button, the version line and the settings in order', () => {
    panel();
    expect(screen.getByRole('dialog', { name: '설정' }).className).toBe('lm-settings');
    expect(document.querySelector('.lm-settings__title')!.textContent).toBe(' 설정');
    fireEvent.click(screen.getByRole('button', { name: '설정 닫기' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.lm-settings__version')!.textContent).toBe('버전 0.3.18');
    expect(screen.getAllByRole('checkbox').map((c) => c.parentElement!.textContent)).toEqual([
      '전체 대화방 알림',
      '1:1 대화 알림',
      '알림 소리',
      'PC 사용 중에도 휴대폰 알림 받기끄면 PC 사용 중엔 휴대폰 조용',
      '방해 금지 시간 사용',
      '데스크톱 로그인 시 자동 실행',
      '시작할 때 새 버전 자동 설치',
    ]);
    const radios = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(radios.map((r) => [r.name, r.value, r.parentElement!.title])).toEqual([
      ['lm-preview-mode', 'full', '보낸 사람과 메시지 내용을 알림에 표시'],
      ['lm-preview-mode', 'nameOnly', '내용은 "새 메시지"로만 표시'],
      ['lm-preview-mode', 'none', '"새 메시지가 도착했어요"만 표시'],
    ]);
  });
});

describe('SettingsPanel bound to the stores', () => {
  it('writes each control at once, keeping the other fields', () => {
    updateNotifySettings({ keywords: ['발주'], snoozeUntil: Infinity });
    panel();
    fireEvent.click(box('알림 소리'));
    fireEvent.click(box('1:1 대화 알림'));
    fireEvent.click(screen.getByRole('radio', { name: '이름만' }));
    fireEvent.click(box('시작할 때 새 버전 자동 설치'));
    expect(getNotifySettings()).toEqual({
      ...DEFAULT_NOTIFY_SETTINGS,
      snoozeUntil: Infinity,
      soundEnabled: false,
      dmToastEnabled: false,
      previewMode: 'nameOnly',
      keywords: ['발주'],
    });
    expect(getUpdateSettings()).toEqual({ autoInstallOnLaunch: false });
    expect(JSON.parse(localStorage.getItem('lm_notify_settings')!).snoozeUntil).toBe('inf');
  });

  it('shows changes made elsewhere at once', async () => {
    panel();
    expect(box('전체 대화방 알림').checked).toBe(true);
    await act(() => {
      updateNotifySettings({ globalToastEnabled: false, keepMobileNotify: true, previewMode: 'none' });
      updateUpdateSettings({ autoInstallOnLaunch: false });
    });
    expect(box('전체 대화방 알림').checked).toBe(false);
    expect(box('PC 사용 중에도 휴대폰 알림 받기').checked).toBe(true);
    expect((screen.getByRole('radio', { name: '표시 안 함' }) as HTMLInputElement).checked).toBe(true);
    expect(box('시작할 때 새 버전 자동 설치').checked).toBe(false);
  });

  it('a tray snooze shows the snooze line at once; "알림 다시 켜기" removes it', async () => {
    panel();
    expect(snoozeLine()).toBeNull();
    await act(() => updateNotifySettings({ snoozeUntil: Infinity }));
    expect(snoozeLine()!.textContent).toBe('알림 일시정지 중 · 다시 켤 때까지알림 다시 켜기');
    fireEvent.click(screen.getByRole('button', { name: '알림 다시 켜기' }));
    expect(getNotifySettings().snoozeUntil).toBeNull();
    await waitFor(() => expect(snoozeLine()).toBeNull());
  });

  it('leaving the keyword field saves the cleaned-up list and shows it back; typing alone saves nothing', async () => {
    updateNotifySettings({ keywords: ['서현점', '발주'] });
    panel();
    const field = screen.getByRole('textbox', { name: '키워드 알림' }) as HTMLInputElement;
    expect(field.value).toBe('서현점, 발주');
    expect(field.placeholder).toBe('예: 서현점, 발주');
    fireEvent.input(field, { target: { value: '발주, 서현점 ,, 발주' } });
    expect(getNotifySettings().keywords).toEqual(['서현점', '발주']);
    fireEvent.blur(field);
    expect(getNotifySettings().keywords).toEqual(['발주', '서현점']);
    await waitFor(() => expect(field.value).toBe('발주, 서현점'));
  });
});

describe('SettingsPanel text size', () => {
  it('steps the page zoom, goes back to 100 %, shows changes made elsewhere and hands each level to the web view', async () => {
    setPageZoom(1);
    const stop = followPageZoom();
    try {
      shell.on('plugin:webview|set_webview_zoom', () => null);
      panel();
      const group = screen.getByRole('group', { name: '글자 크기' });
      const shown = () => group.querySelector('output')!.textContent;
      const reset = screen.getByRole('button', { name: '100%로' }) as HTMLButtonElement;
      expect([shown(), reset.disabled]).toEqual(['100%', true]);
      fireEvent.click(screen.getByRole('button', { name: '글자 크게' }));
      fireEvent.click(screen.getByRole('button', { name: '글자 크게' }));
      expect([shown(), reset.disabled]).toEqual(['125%', false]);
      await act(() => setPageZoom(2));
      expect((screen.getByRole('button', { name: '글자 크게' }) as HTMLButtonElement).disabled).toBe(true);
      fireEvent.click(reset);
      expect(shown()).toBe('100%');
      await waitFor(() => expect(shell.callsOf('plugin:webview|set_webview_zoom')).toHaveLength(4));
      expect(shell.callsOf('plugin:webview|set_webview_zoom').map((call) => call.args.value)).toEqual([1.1, 1.25, 2, 1]);
    } finally {
      stop();
      setPageZoom(1);
    }
  });
});

describe('snoozeLineText', () => {
  const now = Date.UTC(2026, 0, 5, 0, 0); // 09:00 in Seoul
  it.each<[string, number | null, string | null]>([
    ['no snooze', null, null],
    ['a snooze that has ended', now - 1, null],
    ['a snooze ending right now', now, null],
    ['until switched back on', Infinity, '알림 일시정지 중 · 다시 켤 때까지'],
    ['until 09:05 local time', now + 5 * 60_000, '알림 일시정지 중 · 09:05까지'],
    ['until 23:59 local time', now + (14 * 60 + 59) * 60_000, '알림 일시정지 중 · 23:59까지'],
  ])('%s', (_case, until, text) => {
    expect(snoozeLineText(until, now)).toBe(text);
  });
});

describe('SettingsPanel auto-start box', () => {
  it('shows the system state read when the panel opens', async () => {
    autostartOn = true;
    panel();
    await waitFor(() => expect(box('데스크톱 로그인 시 자동 실행').checked).toBe(true));
  });

  it('is disabled while a change runs and then shows what the system reports', async () => {
    panel();
    await waitFor(() => expect(shell.callsOf('plugin:autostart|is_enabled')).toHaveLength(1));
    fireEvent.click(box('데스크톱 로그인 시 자동 실행'));
    await waitFor(() => expect(releaseAutostart).not.toBeNull());
    expect(box('데스크톱 로그인 시 자동 실행').disabled).toBe(true);
    releaseAutostart!();
    await waitFor(() => expect(box('데스크톱 로그인 시 자동 실행').disabled).toBe(false));
    expect(box('데스크톱 로그인 시 자동 실행').checked).toBe(true);
    expect(shell.calls.map((c) => c.cmd).slice(-2)).toEqual(['plugin:autostart|enable', 'plugin:autostart|is_enabled']);
  });

  it('springs back when the system refuses', async () => {
    refuseAutostart = true;
    releaseAutostart = () => {};
    panel();
    await waitFor(() => expect(shell.callsOf('plugin:autostart|is_enabled')).toHaveLength(1));
    fireEvent.click(box('데스크톱 로그인 시 자동 실행'));
    await waitFor(() => expect(shell.callsOf('plugin:autostart|is_enabled')).toHaveLength(2));
    await waitFor(() => expect(box('데스크톱 로그인 시 자동 실행').disabled).toBe(false));
    expect(box('데스크톱 로그인 시 자동 실행').checked).toBe(false);
  });
});

describe('SettingsPanel update row', () => {
  const button = () => document.querySelector('.lm-settings__update-btn') as HTMLButtonElement;
  const status = () => document.querySelector('.lm-settings__update-status')?.textContent ?? null;

  it('checks on demand, offers the found version, and shows the download with its percent', async () => {
    autoInstallOff();
    panel();
    expect(button().textContent).toBe('업데이트 확인');
    expect(status()).toBeNull();
    fireEvent.click(button());
    await waitFor(() => expect(status()).toBe('업데이트 확인 중…'));
    expect(button().disabled).toBe(true);

    updates.offer = '0.4.0';
    await act(() => updates.answer());
    await waitFor(() => expect(button().textContent).toBe('새 버전 0.4.0 설치'));
    expect(status()).toBe('새 버전 0.4.0 이 있어요');

    fireEvent.click(button());
    expect(updates.installs).toBe(1);
    await act(() => {
      updates.emit({ event: 'Started', data: { contentLength: 2048 } });
      updates.emit({ event: 'Progress', data: { chunkLength: 512 } });
    });
    expect(button().textContent).toBe('업데이트 확인');
    expect(button().disabled).toBe(true);
    expect(status()).toBe('업데이트 받는 중… 25%');
  });

  it('shows "최신 버전입니다" and the fixed error text, with the button available again', async () => {
    panel();
    fireEvent.click(button());
    await act(() => updates.answer());
    await waitFor(() => expect(status()).toBe('최신 버전입니다'));
    expect(button().disabled).toBe(false);

    updates.checkForUpdate = () => Promise.reject('manifest unreachable');
    fireEvent.click(button());
    await waitFor(() => expect(status()).toBe('업데이트 확인에 실패했어요. 잠시 후 다시 시도해주세요.'));
    expect(button().disabled).toBe(false);
  });
});

function autoInstallOff(): void {
  updateUpdateSettings({ autoInstallOnLaunch: false });
}
