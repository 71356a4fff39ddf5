import type { UpdateManager, UpdateStatus } from '../../services/updates/UpdateManager';
import { updateStatusText } from '../../services/updates/updateStatusText';
import { useUpdateStatus } from '../../services/updates/useUpdateStatus';

const BUSY: readonly UpdateStatus[] = ['checking', 'downloading', 'installing'];

/** Check for a new version, or install the one found, with the state beside the button. */
export function UpdateRow({ manager }: { manager: UpdateManager }) {
  const { state, checkNow, install } = useUpdateStatus(manager);
  const text = updateStatusText(state);
  return (
    <div class="lm-settings__update">
      {state.status === 'available' && !state.systemInstall ? (
        <button type="button" class="lm-settings__update-btn" onClick={() => void install()}>
          {`새 버전 ${state.version} 설치`}
        </button>
      ) : (
        <button
          type="button"
          class="lm-settings__update-btn"
          disabled={BUSY.includes(state.status)}
          onClick={() => void checkNow()}
        >
          업데이트 확인
        </button>
      )}
      {text !== null && (
        <span class="lm-settings__update-status" aria-live="polite">
          {text}
        </span>
      )}
    </div>
  );
}
