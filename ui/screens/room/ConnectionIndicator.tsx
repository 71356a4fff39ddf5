// The open room's realtime connection state, as the header shows it.

import type { ConnectionStatus } from '../../engine/watchers/OpenRoomWatcher';

export type { ConnectionStatus };

export const CONNECTION_TEXT: Record<ConnectionStatus, string> = {
  connecting: '연결 중',
  connected: '연결됨',
  reconnecting: '재연결 중',
  offline: '오프라인',
};

export function ConnectionIndicator({ status }: { status: ConnectionStatus }) {
  return (
    <span
      class={`connection-indicator connection-indicator--${status}`}
      role="status"
      aria-live="polite"
      data-status={status}
    >
      {CONNECTION_TEXT[status]}
    </span>
  );
}
