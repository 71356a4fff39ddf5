// The report form: six fixed reasons, one submission at a time, and the service's refusals shown
// in the dialog, which stays open for another try.

import { useEffect, useRef, useState } from 'preact/hooks';
import { codeOf, statusOf } from '../../services/ApiError';
import { chatApiClient, type ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, ReportReason } from '../../services/wire';
import { useFocusTrap } from '../viewers/FocusTrap';
import { useEscapeKey } from './useEscapeKey';

export const REPORT_REASONS: ReadonlyArray<{ code: ReportReason; label: string }> = [
  { code: 'nsfw', label: '음란·선정적 내용' },
  { code: 'spam', label: '스팸·광고' },
  { code: 'fraud', label: '사기·사칭' },
  { code: 'copyright', label: '저작권 침해' },
  { code: 'harassment', label: '욕설·괴롭힘' },
  { code: 'illegal', label: '불법 정보' },
];

export const REPORT_DONE_TEXT = '신고가 접수되었어요';

/** The dialog's line for a failed report; the first matching rule wins. */
export function reportErrorText(error: unknown): string {
  const status = statusOf(error);
  const code = codeOf(error);
  if (status === 409 || code === 'already_reported') return '이미 신고한 메시지예요.';
  if (status === 429 || code === 'rate_limited') return '신고는 분당 1회만 가능해요.';
  if (status === 404 || code === 'message_not_found') return '이미 삭제된 메시지예요.';
  return '신고를 접수하지 못했어요. 잠시 후 다시 시도해주세요.';
}

export interface ReportDialogProps {
  message: ChatMessage;
  token: string;
  onClose: () => void;
  /** The room toast. */
  onDone: (text: string) => void;
  /** The room's failure check. */
  onRoomError: (error: unknown) => void;
  api?: Pick<ChatApiClient, 'reportChatMessage'> | undefined;
}

export function ReportDialog(props: ReportDialogProps) {
  const { message } = props;
  const [reason, setReason] = useState<ReportReason>('nsfw');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // A press arriving before the button re-renders as disabled must not send twice.
  const busy = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const dialogRef = useRef<HTMLDivElement>(null);
  useFocusTrap(dialogRef);
  useEscapeKey(() => latest.current.onClose());

  const submit = async () => {
    if (busy.current) return;
    busy.current = true;
    setSubmitting(true);
    setError(null);
    const p = latest.current;
    try {
      await (p.api ?? chatApiClient).reportChatMessage(p.token, p.message.id, reason);
      p.onDone(REPORT_DONE_TEXT);
      // Closed meanwhile (Escape, 취소): whatever the room shows now is not this dialog.
      if (mounted.current) p.onClose();
    } catch (failure) {
      if (mounted.current) {
        setError(reportErrorText(failure));
        setSubmitting(false);
      }
      p.onRoomError(failure);
    } finally {
      busy.current = false;
    }
  };

  return (
    <div
      class="lm-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) latest.current.onClose();
      }}
    >
      <div ref={dialogRef} class="lm-dialog" role="dialog" aria-modal="true" aria-label="메시지 신고" tabIndex={-1}>
        <h2 class="lm-dialog__title">메시지 신고</h2>
        <p class="lm-dialog__desc">{message.sender_nickname}님의 메시지를 신고합니다. 사유를 선택해주세요.</p>
        <fieldset class="lm-dialog__reasons">
          <legend>신고 사유</legend>
          {REPORT_REASONS.map((entry) => (
            <label key={entry.code} class="lm-dialog__reason">
              <input
                type="radio"
                name="chat-report-reason"
                value={entry.code}
                checked={reason === entry.code}
                onChange={() => setReason(entry.code)}
              />
              {entry.label}
            </label>
          ))}
        </fieldset>
        {error && (
          <p class="lm-dialog__error" role="alert">
            {error}
          </p>
        )}
        <div class="lm-dialog__actions">
          <button type="button" class="lm-dialog__cancel" onClick={() => latest.current.onClose()}>
            취소
          </button>
          <button type="button" class="lm-dialog__submit" disabled={submitting} onClick={() => void submit()}>
            {submitting ? '접수 중…' : '신고하기'}
          </button>
        </div>
      </div>
    </div>
  );
}
