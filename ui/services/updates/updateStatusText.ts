import type { UpdateState } from './UpdateManager';

export const UPDATE_ERROR_TEXT = '업데이트 확인에 실패했어요. 잠시 후 다시 시도해주세요.';

/** What a system install says after the news of a version: who installs it. */
export const PACKAGE_MANAGER_TEXT = '시스템의 패키지 관리자로 업데이트해주세요.';

/** Whole percent of a download, or null while the size is unknown. */
export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

/** The member-facing line for a state; null when there is nothing to say. */
export function updateStatusText(state: UpdateState): string | null {
  switch (state.status) {
    case 'idle':
      return null;
    case 'checking':
      return '업데이트 확인 중…';
    case 'up-to-date':
      return '최신 버전입니다';
    case 'available':
      return state.systemInstall
        ? `새 버전 ${state.version} 이 있어요. ${PACKAGE_MANAGER_TEXT}`
        : `새 버전 ${state.version} 이 있어요`;
    case 'downloading': {
      const percent = downloadPercent(state.received, state.total);
      return percent === null ? '업데이트 받는 중…' : `업데이트 받는 중… ${percent}%`;
    }
    case 'installing':
      return '설치하고 다시 시작합니다…';
    case 'error':
      // The failure's own text is for diagnosis, not for the member.
      return UPDATE_ERROR_TEXT;
  }
}
