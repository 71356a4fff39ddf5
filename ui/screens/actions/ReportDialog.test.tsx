import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, ReportReason } from '../../services/wire';
import { ReportDialog, reportErrorText } from './ReportDialog';

const target = {
  id: 'm-9',
  seq: 9,
  room_id: 'global',
  sender_id: 'u-lee',
  sender_nickname: '이바다',
  sender_avatar_url: null,
  content: '광고',
  created_at: '2025-03-05T01:00:00Z',
  client_msg_id: 'c-9',
} satisfies ChatMessage;

type Report = (token: string, id: string, reason: ReportReason) => Promise<void>;

/** The room's side: a button that opens the dialog (and gets focus back), and a log of callbacks. */
function mount(report: Report) {
  const log: string[] = [];
  const api = { reportChatMessage: vi.fn(report) };
  function Host() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          열기
        </button>
        {open && (
          <ReportDialog
            message={target}
            token="tok"
            api={api}
            onClose={() => {
              log.push('close');
              setOpen(false);
            }}
            onDone={(text) => log.push(`done ${text}`)}
            onRoomError={(e) => log.push(`room ${(e as ApiError).status}`)}
          />
        )}
      </>
    );
  }
  render(<Host />);
  const opener = screen.getByRole('button', { name: '열기' });
  opener.focus();
  fireEvent.click(opener);
  return { log, api, opener };
}

const submit = () => screen.getByRole('button', { name: /신고하기|접수 중…/ }) as HTMLButtonElement;
const dialog = () => document.querySelector('.lm-dialog');
const alertLine = () => document.querySelector('[role="alert"]')?.textContent ?? null;
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ReportDialog', () => {
  it('shows the six reasons in order with the first chosen, and sends the one picked', async () => {
    const { log, api } = mount(async () => {});
    expect(screen.getByRole('dialog', { name: '메시지 신고' }).getAttribute('aria-modal')).toBe('true');
    expect(screen.getByText('이바다님의 메시지를 신고합니다. 사유를 선택해주세요.')).toBeTruthy();
    expect(document.querySelector('legend')?.textContent).toBe('신고 사유');
    const radios = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(radios.map((r) => [r.value, r.parentElement?.textContent, r.name])).toEqual([
      ['nsfw', '음란·선정적 내용', 'chat-report-reason'],
      ['spam', '스팸·광고', 'chat-report-reason'],
      ['fraud', '사기·사칭', 'chat-report-reason'],
      ['copyright', '저작권 침해', 'chat-report-reason'],
      ['harassment', '욕설·괴롭힘', 'chat-report-reason'],
      ['illegal', '불법 정보', 'chat-report-reason'],
    ]);
    expect(radios.filter((r) => r.checked).map((r) => r.value)).toEqual(['nsfw']);

    fireEvent.click(screen.getByLabelText('사기·사칭'));
    fireEvent.click(submit());
    await settle();
    expect(api.reportChatMessage).toHaveBeenCalledWith('tok', 'm-9', 'fraud');
    expect(log).toEqual(['done 신고가 접수되었어요', 'close']);
  });

  it('reads "접수 중…" and sends once while submitting', async () => {
    let finish: () => void = () => {};
    const { api, log } = mount(() => new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.click(submit());
    fireEvent.click(submit());
    expect(submit().textContent).toBe('접수 중…');
    expect(submit().disabled).toBe(true);
    expect(api.reportChatMessage).toHaveBeenCalledTimes(1);
    finish();
    await settle();
    expect(log).toEqual(['done 신고가 접수되었어요', 'close']);
  });

  it('a refusal shows its line, keeps the dialog open with the reason, and allows another try', async () => {
    const answers = [new ApiError('already_reported', { status: 409, code: 'already_reported' }), null];
    const { log, api } = mount(async () => {
      const next = answers.shift();
      if (next) throw next;
    });
    fireEvent.click(screen.getByLabelText('욕설·괴롭힘'));
    fireEvent.click(submit());
    await settle();
    expect(alertLine()).toBe('이미 신고한 메시지예요.');
    expect(dialog()).not.toBeNull();
    expect(submit().disabled).toBe(false);
    expect((screen.getByLabelText('욕설·괴롭힘') as HTMLInputElement).checked).toBe(true);
    expect(log).toEqual(['room 409']);

    fireEvent.click(submit());
    expect(alertLine()).toBeNull();
    await settle();
    expect(api.reportChatMessage).toHaveBeenLastCalledWith('tok', 'm-9', 'harassment');
    expect(log).toEqual(['room 409', 'done 신고가 접수되었어요', 'close']);
  });

  it.each([
    ['409 without a code', new ApiError('신고 실패 (409)', { status: 409 }), '이미 신고한 메시지예요.'],
    ['already_reported on another status', new ApiError('x', { status: 400, code: 'already_reported' }), '이미 신고한 메시지예요.'],
    ['429', new ApiError('x', { status: 429 }), '신고는 분당 1회만 가능해요.'],
    ['rate_limited', new ApiError('x', { code: 'rate_limited' }), '신고는 분당 1회만 가능해요.'],
    ['409 wins over a rate_limited code', new ApiError('x', { status: 409, code: 'rate_limited' }), '이미 신고한 메시지예요.'],
    ['404', new ApiError('x', { status: 404 }), '이미 삭제된 메시지예요.'],
    ['message_not_found', new ApiError('x', { status: 410, code: 'message_not_found' }), '이미 삭제된 메시지예요.'],
    ['not_room_member', new ApiError('x', { status: 403, code: 'not_room_member' }), '신고를 접수하지 못했어요. 잠시 후 다시 시도해주세요.'],
    ['no answer at all', new TypeError('network'), '신고를 접수하지 못했어요. 잠시 후 다시 시도해주세요.'],
  ])('error line for %s', (_, error, text) => {
    expect(reportErrorText(error)).toBe(text);
  });

  it('closes on "취소", on Escape (which goes no further) and on a press on the backdrop only', () => {
    const { log } = mount(async () => {});
    fireEvent.mouseDown(dialog()!);
    fireEvent.mouseDown(screen.getByLabelText('스팸·광고'));
    expect(log).toEqual([]);
    fireEvent.mouseDown(document.querySelector('.lm-dialog-backdrop')!);
    expect(log).toEqual(['close']);

    fireEvent.click(screen.getByRole('button', { name: '열기' }));
    const behind = vi.fn();
    document.addEventListener('keydown', behind);
    fireEvent.keyDown(screen.getAllByRole('radio')[2]!, { key: 'Escape' });
    document.removeEventListener('keydown', behind);
    expect(behind).not.toHaveBeenCalled();
    expect(log).toEqual(['close', 'close']);

    fireEvent.click(screen.getByRole('button', { name: '열기' }));
    fireEvent.click(screen.getByRole('button', { name: '취소' }));
    expect(log).toEqual(['close', 'close', 'close']);
    expect(dialog()).toBeNull();
  });

  it('keeps focus inside: starts on the chosen reason, Tab cycles, and focus returns on closing', () => {
    const { opener } = mount(async () => {});
    const first = screen.getAllByRole('radio')[0]!;
    const cancel = screen.getByRole('button', { name: '취소' });
    expect(document.activeElement).toBe(first);

    submit().focus();
    expect(fireEvent.keyDown(document, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(first);
    expect(fireEvent.keyDown(document, { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(submit());
    cancel.focus();
    expect(fireEvent.keyDown(document, { key: 'Tab' })).toBe(true);

    // Focus that escaped the dialog is pulled back in.
    opener.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(first);

    fireEvent.click(cancel);
    expect(document.activeElement).toBe(opener);
  });

  it('with a later reason chosen, the reasons are one tab stop: the trap wraps to the checked one', () => {
    mount(async () => {});
    const third = screen.getAllByRole('radio')[2] as HTMLInputElement;
    fireEvent.click(third);
    expect(third.checked).toBe(true);
    submit().focus();
    expect(fireEvent.keyDown(document, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(third);
    expect(fireEvent.keyDown(document, { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(submit());
  });

  it('while submitting the disabled button leaves the cycle, so Tab from "취소" wraps to the start', async () => {
    let finish: () => void = () => {};
    mount(() => new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.click(submit());
    screen.getByRole('button', { name: '취소' }).focus();
    expect(fireEvent.keyDown(document, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(screen.getAllByRole('radio')[0]);
    finish();
    await settle();
  });
});
