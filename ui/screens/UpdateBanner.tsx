// Announces a new version above every screen and shows the download and install under way.
// "나중에" hides one version for the rest of this run; a different version shows again. A system
// install only announces the version: its package manager installs it.
import { useState } from 'preact/hooks';
import { updateManager, type UpdateManager } from '../services/updates/UpdateManager';
import { PACKAGE_MANAGER_TEXT, updateStatusText } from '../services/updates/updateStatusText';
import { useUpdateStatus } from '../services/updates/useUpdateStatus';

export interface UpdateBannerProps {
  /** The manager to follow; the UI layer's own by default. */
  manager?: UpdateManager;
}

export function UpdateBanner({ manager = updateManager }: UpdateBannerProps) {
  const { state, install } = useUpdateStatus(manager);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());

  if (state.status === 'available') {
    if (dismissed.has(state.version)) return null;
    const version = state.version;
    return (
      <div class="lm-update" role="status">
        <span class="lm-update__text">
          {state.systemInstall ? `새 버전 ${version} 이 나왔어요. ${PACKAGE_MANAGER_TEXT}` : `새 버전 ${version} 이 나왔어요`}
        </span>
        {!state.systemInstall && (
          <button type="button" class="lm-update__btn lm-update__btn--primary" onClick={() => void install()}>
            지금 업데이트
          </button>
        )}
        <button
          type="button"
          class="lm-update__btn"
          onClick={() => setDismissed((before) => new Set(before).add(version))}
        >
          나중에
        </button>
      </div>
    );
  }
  if (state.status === 'downloading' || state.status === 'installing') {
    return (
      <div class="lm-update" role="status">
        <span class="lm-update__spinner" aria-hidden="true" />
        <span class="lm-update__text">{updateStatusText(state)}</span>
      </div>
    );
  }
  return null;
}
