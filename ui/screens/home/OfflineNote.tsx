// Shown while the session cannot reach the service: what is on screen comes from the local cache.

export const OFFLINE_NOTE_TEXT = '오프라인';
export const OFFLINE_NOTE_DETAIL = '저장된 대화를 보여주고 있어요. 연결되면 자동으로 이어져요.';

export function OfflineNote() {
  return (
    <p class="lm-offline" role="status">
      <strong class="lm-offline__state">{OFFLINE_NOTE_TEXT}</strong>
      <span class="lm-offline__detail">{OFFLINE_NOTE_DETAIL}</span>
    </p>
  );
}
