import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useEffect, useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock, type MockInstance } from 'vitest';
import type { RoomListWatcherHost } from '../engine/watchers/useRoomListWatcher';
import { ApiError } from '../services/ApiError';
import { chatApiClient } from '../services/ChatApiClient';
import { getRoomPrefs, togglePinned } from '../services/RoomPrefs';
import type { ChatRoomsAnswer, RoomSummary } from '../services/wire';
import type { ChatSearchScreenProps } from './search/ChatSearchScreen';
import type { RoomScreenProps } from './RoomScreen';

const fakes = vi.hoisted(() => ({
  room: null as RoomScreenProps | null,
  roomMounts: 0,
  search: null as ChatSearchScreenProps | null,
  watcher: null as RoomListWatcherHost | null,
  unread: { unread: 0, dmUnread: 0, groupUnread: 0, capped: false },
  setUnread: null as ((values: { unread: number; dmUnread: number; groupUnread: number; capped: boolean }) => void) | null,
  refreshes: [] as (() => void)[],
  refresh: null as unknown as () => Promise<void>,
  hide: null as unknown as () => Promise<void>,
  presence: [] as string[],
  wide: false,
}));

vi.mock('./home/useWideLayout', () => ({ useWideLayout: () => fakes.wide }));

vi.mock('./RoomScreen', () => ({
  RoomScreen: (props: RoomScreenProps) => {
    fakes.room = props;
    useEffect(() => {
      fakes.roomMounts++;
    }, []);
    return <p>room {props.title}</p>;
  },
}));
vi.mock('./search/ChatSearchScreen', () => ({
  ChatSearchScreen: (props: ChatSearchScreenProps) => {
    fakes.search = props;
    return <p>search</p>;
  },
}));
vi.mock('./SettingsPanel', () => ({
  SettingsPanel: ({ onClose }: { onClose(): void }) => (
    <section role="dialog" aria-label="설정">
      <button type="button" onClick={onClose}>
        panel close
      </button>
    </section>
  ),
}));
vi.mock('../engine/watchers/useRoomListWatcher', () => ({
  useRoomListWatcher: (host: RoomListWatcherHost) => {
    fakes.watcher = host;
  },
}));
vi.mock('../engine/watchers/useUnreadCounter', () => ({
  useUnreadCounter: () => {
    const [values, setValues] = useState(fakes.unread);
    fakes.setUnread = setValues;
    return { ...values, refresh: fakes.refresh };
  },
}));
vi.mock('../services/notify', () => ({
  hideMainWindow: () => fakes.hide(),
  MessageNotifier: class {
    start() {}
    stop() {}
    notify() {}
    isFocused() {
      return true;
    }
  },
  PresenceReporter: class {
    constructor(readonly token: string) {}
    start() {
      fakes.presence.push(`start ${this.token}`);
    }
    stop() {
      fakes.presence.push(`stop ${this.token}`);
    }
  },
}));

const { HomeScreen } = await import('./HomeScreen');

const PROFILE = { user_id: 'me', nickname: '나', avatar_url: null };
const row = (roomId: string, fields: Partial<RoomSummary> = {}): RoomSummary => ({
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...fields,
});
const ROWS: RoomSummary[] = [
  row('global', { kind: 'global', unreadCount: 5 }),
  row('group:1', { kind: 'group', name: '' }),
  row('dm:1', { kind: 'dm', peer: { nickname: '', profileImage: null }, unreadCount: 4 }),
];

const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

let rooms: MockInstance<typeof chatApiClient.getChatRooms>;
let onSessionExpired: Mock<(token: string) => void>;

async function mount(answer: ChatRoomsAnswer = { items: ROWS, dmEnabled: true }) {
  rooms = vi.spyOn(chatApiClient, 'getChatRooms').mockResolvedValue(answer);
  onSessionExpired = vi.fn();
  const view = render(<HomeScreen profile={PROFILE} token="tok" onSessionExpired={onSessionExpired} />);
  await settle();
  return view;
}

/** Every refresh of the unread counter waits until the test lets it finish. */
async function finishRefreshes() {
  for (const done of fakes.refreshes.splice(0)) done();
  await settle();
}

/** New totals from the counter, as its polling or a refresh would publish them. */
function setUnread(unread: number, dmUnread: number, groupUnread: number) {
  fakes.unread = { unread, dmUnread, groupUnread, capped: false };
  act(() => fakes.setUnread?.(fakes.unread));
}

const press = (key: string) => fireEvent.keyDown(document.body, { key });

beforeEach(() => {
  fakes.room = null;
  fakes.roomMounts = 0;
  fakes.search = null;
  fakes.watcher = null;
  fakes.unread = { unread: 0, dmUnread: 0, groupUnread: 0, capped: false };
  fakes.setUnread = null;
  fakes.refreshes = [];
  fakes.refresh = vi.fn(() => new Promise<void>((resolve) => fakes.refreshes.push(resolve)));
  fakes.hide = vi.fn(async () => undefined);
  fakes.presence = [];
  fakes.wide = false;
  for (const key of getRoomPrefs().pinned) togglePinned(key);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('HomeScreen flow', () => {
  it('starts on the list, loads it, refreshes the counter, and opens rooms with their titles', async () => {
    await mount();
    expect(rooms).toHaveBeenCalledWith('tok');
    expect(fakes.refresh).toHaveBeenCalledTimes(1);
    expect(fakes.presence).toEqual(['start tok']);
    expect(fakes.watcher).toMatchObject({ token: 'tok', userId: 'me', visibleRoom: null, listShown: true });

    fireEvent.click(screen.getByRole('button', { name: /^회원님과의 1:1 채팅/ }));
    expect(screen.getByText('room 회원')).toBeTruthy();
    expect(fakes.room).toMatchObject({ roomId: 'dm:1', title: '회원', peerNickname: '회원', token: 'tok' });
    expect(fakes.room!.initialJumpSeq).toBeUndefined();
    expect(fakes.watcher).toMatchObject({ visibleRoom: 'dm:1', listShown: false });

    act(() => fakes.room!.onBack());
    await settle();
    expect(rooms).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: /^그룹 채팅/ }));
    expect(fakes.room).toMatchObject({ roomId: 'group:1', title: '그룹 채팅' });
    expect(fakes.room!.peerNickname).toBeUndefined();
  });

  it('back from a room puts focus on that room\'s row, which takes the list\'s tab stop', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /^그룹 채팅/ }));
    act(() => fakes.room!.onBack());
    const row = screen.getByRole('button', { name: /^그룹 채팅/ });
    expect(document.activeElement).toBe(row);
    expect(row.tabIndex).toBe(0);
    expect(screen.getByRole('button', { name: /^전체 채팅/ }).tabIndex).toBe(-1);
  });

  it('opening the same message twice from search mounts the room twice with the jump', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '채팅 검색' }));
    const target = { roomId: 'group:1', roomName: '운영', jumpSeq: 42 };
    act(() => fakes.search!.onOpenMessage(target));
    expect(fakes.room).toMatchObject({ roomId: 'group:1', title: '운영', initialJumpSeq: 42 });
    act(() => fakes.room!.onBack());
    fireEvent.click(screen.getByRole('button', { name: '채팅 검색' }));
    act(() => fakes.search!.onOpenMessage(target));
    expect(fakes.roomMounts).toBe(2);
  });

  it('search back returns to the view it was opened from', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '채팅 검색' }));
    expect(screen.getByText('search')).toBeTruthy();
    act(() => fakes.search!.onBack());
    expect(screen.getByRole('heading', { name: '채팅' })).toBeTruthy();
  });

  it('not a member: notice and back to the list; the notice stays until tapped', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /^그룹 채팅/ }));
    act(() => fakes.room!.onNotMember());
    const notice = screen.getByRole('button', { name: '이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.' });
    expect(notice.className).toBe('lm-toast lm-toast--tap');
    expect(screen.getByRole('heading', { name: '채팅' })).toBeTruthy();
    fireEvent.click(notice);
    expect(screen.queryByText('이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.')).toBeNull();
  });

  it('a DM started from a room opens it; a failure keeps the room and shows the notice', async () => {
    await mount();
    const open = vi
      .spyOn(chatApiClient, 'openDmRoom')
      .mockRejectedValueOnce(new ApiError('x', { status: 403, code: 'blocked' }))
      .mockResolvedValueOnce({ roomId: 'dm:9', peer: { nickname: '' } });
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    act(() => fakes.room!.onStartDm!('u9', '구름'));
    await settle();
    expect(open).toHaveBeenCalledWith('tok', 'u9');
    expect(fakes.room).toMatchObject({ roomId: 'global', title: '전체 채팅' });
    expect(screen.getByRole('button', { name: '지금은 이 회원과 대화할 수 없어요.' })).toBeTruthy();
    act(() => fakes.room!.onStartDm!('u9', '구름'));
    await settle();
    expect(fakes.room).toMatchObject({ roomId: 'dm:9', title: '구름', peerNickname: '구름' });
  });
});

describe('HomeScreen back badge', () => {
  it('subtracts the open room until its read report is settled', async () => {
    await mount();
    await finishRefreshes();
    setUnread(10, 3, 2);
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    expect(fakes.room!.backBadge).toBe('5');
    act(() => fakes.room!.onReadReported());
    // Not before the refresh has completed.
    expect(fakes.room!.backBadge).toBe('5');
    setUnread(7, 3, 2);
    await finishRefreshes();
    expect(fakes.room!.backBadge).toBe('7');
  });

  it('a DM subtracts its row; a report finishing after the room was left settles nothing', async () => {
    await mount();
    await finishRefreshes();
    setUnread(104, 4, 0);
    fireEvent.click(screen.getByRole('button', { name: /^회원님과/ }));
    expect(fakes.room!.backBadge).toBe('99+');
    act(() => fakes.room!.onReadReported());
    act(() => fakes.room!.onBack());
    fireEvent.click(screen.getByRole('button', { name: /^회원님과/ }));
    await finishRefreshes();
    expect(fakes.room!.backBadge).toBe('99+');
    setUnread(5, 4, 0);
    act(() => fakes.room!.onBadgeRefresh());
    await finishRefreshes();
    expect(fakes.room!.backBadge).toBe('1');
  });
});

describe('HomeScreen DM availability', () => {
  it('once a load says DMs are off they stay off, even when a later load says on', async () => {
    await mount({ items: ROWS, dmEnabled: false });
    expect(screen.queryByRole('button', { name: '새 대화' })).toBeNull();
    rooms.mockResolvedValue({ items: ROWS, dmEnabled: true });
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    expect(fakes.room!.onStartDm).toBeUndefined();
    act(() => fakes.room!.onBack());
    await settle();
    expect(rooms).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('button', { name: '새 대화' })).toBeNull();
  });

  it('with DMs on, the new-DM sheet opens over the list and the rooms get onStartDm', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '새 대화' }));
    expect(screen.getByRole('dialog', { name: '새 대화' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: '채팅' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '닫기' }));
    expect(screen.queryByRole('dialog', { name: '새 대화' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    expect(typeof fakes.room!.onStartDm).toBe('function');
  });
});

describe('HomeScreen keys and popover', () => {
  it('Escape on the list hides the window; with the sheet open it closes only the sheet; not in a room', async () => {
    await mount();
    // Its default is cancelled: left to the web view, the key would go on to the hidden window.
    expect(fireEvent.keyDown(document.body, { key: 'Escape', cancelable: true })).toBe(false);
    expect(fakes.hide).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '새 대화' }));
    press('Escape');
    expect(fakes.hide).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog', { name: '새 대화' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    press('Escape');
    expect(fakes.hide).toHaveBeenCalledTimes(1);
  });

  it('the settings popover takes Escape first; the backdrop and the panel close it', async () => {
    await mount();
    const toggle = screen.getByRole('button', { name: '설정' });
    fireEvent.click(toggle);
    expect(screen.getByRole('dialog', { name: '설정' }).parentElement!.className).toBe('lm-settings-pop');
    press('Escape');
    expect(screen.queryByRole('dialog', { name: '설정' })).toBeNull();
    expect(fakes.hide).not.toHaveBeenCalled();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('button', { name: '설정 닫기' }));
    expect(screen.queryByRole('dialog', { name: '설정' })).toBeNull();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('button', { name: 'panel close' }));
    expect(screen.queryByRole('dialog', { name: '설정' })).toBeNull();
  });
});

describe('HomeScreen shortcuts under overlays', () => {
  const ctrlK = () => fireEvent.keyDown(document.body, { key: 'k', code: 'KeyK', ctrlKey: true });
  const nextUnread = () => fireEvent.keyDown(document.body, { key: 'PageDown', ctrlKey: true });

  it('Ctrl+K and the next-unread chord do nothing while the sheet or the settings are open', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '새 대화' }));
    ctrlK();
    nextUnread();
    expect(screen.queryByRole('dialog', { name: '대화방 빠른 이동' })).toBeNull();
    expect(fakes.room).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '닫기' }));
    fireEvent.click(screen.getByRole('button', { name: '설정' }));
    ctrlK();
    expect(screen.queryByRole('dialog', { name: '대화방 빠른 이동' })).toBeNull();
    expect(screen.getByRole('dialog', { name: '설정' })).toBeTruthy();
    press('Escape');
    ctrlK();
    expect(screen.getByRole('dialog', { name: '대화방 빠른 이동' })).toBeTruthy();
  });

  it('the switcher reloads the rows it shows, and a room read since shows no badge there', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    act(() => fakes.room!.onReadReported());
    await finishRefreshes();
    const loadsBefore = rooms.mock.calls.length;
    ctrlK();
    await settle();
    expect(rooms.mock.calls.length).toBe(loadsBefore + 1);
    const options = screen.getAllByRole('option').map((option) => option.textContent);
    // The open chat was read; the DM's 4 unread still show.
    expect(options).toContain('전체 채팅');
    expect(options).toContain('회원4');
  });
});

describe('HomeScreen side by side', () => {
  const current = () => document.querySelector('[aria-current="true"]')?.getAttribute('aria-label') ?? null;

  it('shows the list beside the room, marks the open row, and its badge goes once read', async () => {
    fakes.wide = true;
    await mount();
    expect(screen.getByText('왼쪽 목록에서 대화방을 골라 주세요')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    expect(screen.getByText('room 전체 채팅')).toBeTruthy();
    expect(screen.getByRole('heading', { name: '채팅' })).toBeTruthy();
    expect(current()).toMatch(/^전체 채팅/);
    expect(document.querySelector('.lm-list-row--open .lm-list-row__badge')?.textContent).toBe('5');
    // Not the list view: news elsewhere may notify, news here may not.
    expect(fakes.watcher).toMatchObject({ visibleRoom: 'global', listShown: false });
    const loads = rooms.mock.calls.length;
    act(() => fakes.room!.onReadReported());
    await finishRefreshes();
    expect(rooms.mock.calls.length).toBe(loads + 1);
    expect(document.querySelector('.lm-list-row--open .lm-list-row__badge')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /^회원님과/ }));
    expect(current()).toMatch(/^회원님과/);
    expect(fakes.roomMounts).toBe(2);
  });

  it('search takes the list\'s place while the room stays; back from the room keeps the search', async () => {
    fakes.wide = true;
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    fireEvent.click(screen.getByRole('button', { name: '채팅 검색' }));
    expect(screen.getByText('search')).toBeTruthy();
    expect(screen.getByText('room 전체 채팅')).toBeTruthy();
    expect(fakes.roomMounts).toBe(1);
    expect(fakes.watcher).toMatchObject({ visibleRoom: 'global' });

    act(() => fakes.room!.onBack());
    expect(screen.getByText('search')).toBeTruthy();
    expect(screen.queryByText('room 전체 채팅')).toBeNull();
    expect(fakes.watcher).toMatchObject({ visibleRoom: null });

    act(() => fakes.search!.onOpenMessage({ roomId: 'group:1', roomName: '운영', jumpSeq: 7 }));
    expect(fakes.room).toMatchObject({ roomId: 'group:1', initialJumpSeq: 7 });
    expect(screen.getByRole('heading', { name: '채팅' })).toBeTruthy();
  });

  it('Escape in the sheet beside a room closes the sheet and does not reach the room', async () => {
    fakes.wide = true;
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /^전체 채팅/ }));
    const roomKeys = vi.fn();
    document.addEventListener('keydown', roomKeys);
    fireEvent.click(screen.getByRole('button', { name: '새 대화' }));
    press('Escape');
    document.removeEventListener('keydown', roomKeys);
    expect(screen.queryByRole('dialog', { name: '새 대화' })).toBeNull();
    expect(roomKeys).not.toHaveBeenCalled();
    expect(fakes.hide).not.toHaveBeenCalled();
  });
});

describe('HomeScreen watcher wiring', () => {
  it('news reloads the shown list a second later, and session expiry reaches the root', async () => {
    vi.useFakeTimers();
    await act(async () => {
      rooms = vi.spyOn(chatApiClient, 'getChatRooms').mockResolvedValue({ items: ROWS, dmEnabled: true });
      onSessionExpired = vi.fn();
      render(<HomeScreen profile={PROFILE} token="tok" onSessionExpired={onSessionExpired} />);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(rooms).toHaveBeenCalledTimes(1);
    act(() => {
      fakes.watcher!.onRoomNews('dm:1');
      fakes.watcher!.onRoomNews('global');
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(999);
    });
    expect(rooms).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(rooms).toHaveBeenCalledTimes(2);
    // Window focus reloads the shown list, at most once a second.
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(300);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(rooms).toHaveBeenCalledTimes(3);
    fakes.watcher!.refreshUnread();
    expect(fakes.refresh).toHaveBeenCalled();
    fakes.watcher!.onSessionExpired('tok');
    expect(onSessionExpired).toHaveBeenCalledWith('tok');
  });
});
