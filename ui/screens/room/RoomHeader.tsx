// The room's header: the way back (with the other rooms' unread count), the title, in-room
// search, who is signed in, the connection state and log-out.

import { Icon } from '../Icon';
import { ConnectionIndicator, type ConnectionStatus } from './ConnectionIndicator';

export interface RoomHeaderProps {
  title: string;
  nickname: string;
  backBadge?: string | null | undefined;
  status: ConnectionStatus;
  loggingOut: boolean;
  onBack: () => void;
  onSearch: () => void;
  onLogout: () => void;
}

export function RoomHeader({ title, nickname, backBadge, status, loggingOut, onBack, onSearch, onLogout }: RoomHeaderProps) {
  return (
    <header class="lm-chat-header">
      <div class="lm-chat-header__left">
        <button
          type="button"
          class="lm-chat-back"
          aria-label="채팅 목록으로"
          title="채팅 목록으로 (Alt+←)"
          onClick={() => onBack()}
        >
          <Icon name="chevron-left" size={18} />
        </button>
        {backBadge ? (
          <span class="lm-chat-back__badge" role="img" aria-label={`다른 방 안 읽음 ${backBadge}건`}>
            {backBadge}
          </span>
        ) : null}
        <h1 class="lm-chat-header__title" title={title}>
          {title}
        </h1>
      </div>
      <div class="lm-chat-header__right">
        <button
          type="button"
          class="lm-chat-search-btn"
          aria-label="이 방에서 검색"
          title="이 방에서 검색 (Ctrl+F)"
          onClick={() => onSearch()}
        >
          <Icon name="search" />
        </button>
        <span class="lm-chat-me" title={`${nickname} 계정으로 로그인됨`}>
          {nickname}
        </span>
        <ConnectionIndicator status={status} />
        <button type="button" class="lm-logout" disabled={loggingOut} onClick={() => onLogout()}>
          {loggingOut ? '로그아웃 중…' : '로그아웃'}
        </button>
      </div>
    </header>
  );
}
