import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { RoomHeader, type RoomHeaderProps } from './RoomHeader';
import { ConnectionIndicator, type ConnectionStatus } from './ConnectionIndicator';

afterEach(cleanup);

function header(props: Partial<RoomHeaderProps> = {}) {
  const handlers = { onBack: vi.fn(), onSearch: vi.fn(), onLogout: vi.fn() };
  const view = render(
    <RoomHeader title="개발자 모임" nickname="하나" status="connecting" loggingOut={false} {...handlers} {...props} />,
  );
  return { ...handlers, view };
}

describe('RoomHeader', () => {
  it('shows the way back, the title, search, the nickname, the state and log-out', () => {
    const { onBack, onSearch, onLogout, view } = header({ backBadge: '12' });
    const back = screen.getByRole('button', { name: '채팅 목록으로' });
    expect(back.getAttribute('title')).toBe('채팅 목록으로 (Alt+←)');
    expect(screen.getByLabelText('다른 방 안 읽음 12건').textContent).toBe('12');
    expect(view.container.querySelector('.lm-chat-header__title')!.textContent).toBe('개발자 모임');
    const search = screen.getByRole('button', { name: '이 방에서 검색' });
    expect(search.getAttribute('title')).toBe('이 방에서 검색 (Ctrl+F)');
    const me = view.container.querySelector('.lm-chat-me')!;
    expect(me.textContent).toBe('하나');
    expect(me.getAttribute('title')).toBe('하나 계정으로 로그인됨');
    expect(screen.getByRole('status').textContent).toBe('연결 중');

    fireEvent.click(back);
    fireEvent.click(search);
    fireEvent.click(screen.getByRole('button', { name: '로그아웃' }));
    expect([onBack.mock.calls.length, onSearch.mock.calls.length, onLogout.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it('has no badge without a back badge, and a disabled log-out while logging out', () => {
    const { view } = header({ backBadge: null, loggingOut: true });
    expect(view.container.querySelector('.lm-chat-back__badge')).toBeNull();
    const logout = screen.getByRole('button', { name: '로그아웃 중…' }) as HTMLButtonElement;
    expect(logout.disabled).toBe(true);
  });
});

describe('ConnectionIndicator', () => {
  it.each<[ConnectionStatus, string]>([
    ['connecting', '연결 중'],
    ['connected', '연결됨'],
    ['reconnecting', '재연결 중'],
    ['offline', '오프라인'],
  ])('%s reads "%s" and carries the status', (status, text) => {
    render(<ConnectionIndicator status={status} />);
    const region = screen.getByRole('status');
    expect(region.textContent).toBe(text);
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.getAttribute('data-status')).toBe(status);
    expect(region.classList.contains(`connection-indicator--${status}`)).toBe(true);
  });
});
