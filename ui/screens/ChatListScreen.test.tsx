import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatListScreen, type ChatListScreenProps } from './ChatListScreen';
import { ApiError } from '../services/ApiError';
import { chatApiClient } from '../services/ChatApiClient';
import { getRoomPrefs, togglePinned, toggleMuted } from '../services/RoomPrefs';
import { syncServerMutes } from '../services/serverMutes';
import type { RoomSummary } from '../services/wire';

const NOW = Date.parse('2024-06-10T15:00:00');

const row = (roomId: string, fields: Partial<RoomSummary> = {}): RoomSummary => ({
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...fields,
});

const msg = (created_at: string, excerpt: string | null) => ({ seq: 1, created_at, excerpt, sender_nickname: 'x' });

const GLOBAL = row('global', { kind: 'global', unreadCount: 3, lastMessage: msg('2024-06-10T09:05:00', ' 안녕하세요 ') });
const GROUP = row('group:1', { kind: 'group', name: '운영팀', muted: false, lastMessage: msg('2024-06-09T10:00:00', 'g') });
const GROUP_NO_MUTE = row('group:2', { kind: 'group', name: '', lastMessage: null });
const DM_A = row('dm:a', {
  kind: 'dm',
  peer: { nickname: 'alice', profileImage: 'https://img.example/a.png' },
  unreadCount: 150,
  lastMessage: msg('2023-12-01T10:00:00', ''),
});
const DM_B = row('dm:b', { peer: { nickname: '', profileImage: null }, muted: true });
const DM_C = row('dm:c', { kind: 'dm', peer: { nickname: '철수', profileImage: null } });

function setup(overrides: Partial<ChatListScreenProps> = {}) {
  const props: ChatListScreenProps = {
    token: 'tok',
    phase: 'ready',
    rows: [GLOBAL, GROUP, GROUP_NO_MUTE, DM_A, DM_B, DM_C],
    onOpen: vi.fn(),
    onNewDm: vi.fn(),
    onOpenSearch: vi.fn(),
    settingsOpen: false,
    onToggleSettings: vi.fn(),
    onRetry: vi.fn(),
    onChanged: vi.fn(),
    onNotice: vi.fn(),
    ...overrides,
  };
  syncServerMutes(props.rows);
  const view = render(<ChatListScreen {...props} />);
  return { props, view };
}

const rowButton = (name: RegExp) => screen.getByRole('button', { name });
const listOrder = () => screen.getAllByRole('listitem').map((li) => li.querySelector('.lm-list-row__name')!.textContent);
const rightClick = (name: RegExp, x = 100, y = 100) => fireEvent.contextMenu(rowButton(name), { clientX: x, clientY: y });
/** Lets every pending reply and its follow-up steps run. */
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
/** Past the two frames a confirmation waits for, and the work after it. */
const afterFrames = () =>
  act(async () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
const menuItems = () => within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  for (const key of getRoomPrefs().pinned) togglePinned(key);
  for (const key of getRoomPrefs().muted) toggleMuted(key);
  syncServerMutes([]);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('ChatListScreen rows', () => {
  it('shows avatar, title, preview, time label and badge per row', () => {
    setup();
    const global = rowButton(/^전체 채팅/);
    expect(global.getAttribute('aria-label')).toBe('전체 채팅, 안 읽음 3건, 마지막 메시지 오전 9:05, 안녕하세요');
    expect(global.querySelector('.lm-list-row__avatar--room [data-icon="messages-square"]')).not.toBeNull();
    expect(global.querySelector('.lm-list-row__excerpt')!.textContent).toBe('안녕하세요');
    expect(global.querySelector('.lm-list-row__time')!.textContent).toBe('오전 9:05');
    expect(global.querySelector('.lm-list-row__badge')!.textContent).toBe('3');

    const group = rowButton(/^운영팀/);
    expect(group.querySelector('.lm-list-row__time')!.textContent).toBe('어제');
    expect(group.querySelector('.lm-list-row__badge')).toBeNull();

    const unnamed = rowButton(/^그룹 채팅/);
    expect(unnamed.querySelector('.lm-list-row__time')).toBeNull();
    const empty = unnamed.querySelector('.lm-list-row__excerpt')!;
    expect(empty.textContent).toBe('아직 메시지가 없어요');
    expect(empty.classList.contains('lm-list-row__excerpt--empty')).toBe(true);

    const alice = rowButton(/^alice님과의 1:1 채팅/);
    expect(alice.getAttribute('aria-label')).toBe('alice님과의 1:1 채팅, 안 읽음 99+건, 마지막 메시지 2023년 12월 1일, 아직 메시지가 없어요');
    const img = alice.querySelector<HTMLImageElement>('img.lm-list-row__img')!;
    expect(img.getAttribute('src')).toBe('https://img.example/a.png');
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(alice.querySelector('.lm-list-row__excerpt--empty')).not.toBeNull();

    const nameless = rowButton(/^회원님과의 1:1 채팅/);
    expect(nameless.querySelector('.lm-list-row__initial')!.textContent).toBe('회');
  });

  it('a broken image falls back to the initial until the address changes', () => {
    const { props, view } = setup({ rows: [DM_A] });
    fireEvent.error(document.querySelector('img.lm-list-row__img')!);
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('.lm-list-row__initial')!.textContent).toBe('A');
    const moved = { ...DM_A, peer: { nickname: 'alice', profileImage: 'https://img.example/b.png' } };
    view.rerender(<ChatListScreen {...props} rows={[moved]} />);
    expect(document.querySelector('img')!.getAttribute('src')).toBe('https://img.example/b.png');
  });

  it('marks: pin on pinned DMs only, mute for server and local mutes', () => {
    togglePinned('dm:c');
    togglePinned('group:1');
    toggleMuted('dm:c');
    setup();
    const marks = (name: RegExp) => ({
      pin: rowButton(name).querySelector('[title="고정된 대화"]') !== null,
      mute: rowButton(name).querySelector('[title="알림 끔"]') !== null,
    });
    expect(marks(/^철수님과/)).toEqual({ pin: true, mute: true });
    expect(marks(/^운영팀/)).toEqual({ pin: false, mute: false });
    expect(marks(/^회원님과/)).toEqual({ pin: false, mute: true });
    expect(marks(/^전체 채팅/)).toEqual({ pin: false, mute: false });
  });

  it('pinned DMs come first in list order, not in pinning order', () => {
    togglePinned('dm:c');
    togglePinned('dm:a');
    setup();
    expect(listOrder()).toEqual(['alice', '철수', '전체 채팅', '운영팀', '그룹 채팅', '회원']);
  });

  it('a click opens the row', () => {
    const { props } = setup();
    fireEvent.click(rowButton(/^운영팀/));
    expect(props.onOpen).toHaveBeenCalledWith(GROUP);
  });
});

describe('ChatListScreen keyboard', () => {
  const stops = () => [...document.querySelectorAll<HTMLElement>('.lm-list-row__btn[tabindex="0"]')].map((b) => b.dataset.room);
  const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });

  it('is a named list with one tab stop; arrows, Home and End move between rows and take the stop along', () => {
    setup();
    expect(screen.getByRole('list', { name: '채팅방 목록' }).children).toHaveLength(6);
    expect(stops()).toEqual(['global']);
    rowButton(/^전체 채팅/).focus();
    press('ArrowDown');
    expect(document.activeElement).toBe(rowButton(/^운영팀/));
    expect(stops()).toEqual(['group:1']);
    press('End');
    expect((document.activeElement as HTMLElement).dataset.room).toBe('dm:c');
    press('ArrowDown');
    expect((document.activeElement as HTMLElement).dataset.room).toBe('dm:c');
    press('Home');
    press('ArrowUp');
    expect((document.activeElement as HTMLElement).dataset.room).toBe('global');
    expect(stops()).toEqual(['global']);
  });

  it('skips a busy row, and the stop leaves it while it is busy', async () => {
    let finish: () => void = () => {};
    vi.spyOn(chatApiClient, 'hideDmRoom').mockReturnValue(new Promise<void>((resolve) => (finish = resolve)));
    setup({ rows: [GLOBAL, DM_A, DM_C] });
    rowButton(/^alice/).focus();
    rightClick(/^alice/);
    fireEvent.click(screen.getByRole('menuitem', { name: '숨기기' }));
    await settle();
    expect(stops()).toEqual(['global']);
    rowButton(/^전체 채팅/).focus();
    press('ArrowDown');
    expect((document.activeElement as HTMLElement).dataset.room).toBe('dm:c');
    finish();
    await settle();
  });
});

describe('ChatListScreen header and phases', () => {
  it('header buttons call their callbacks; the new-DM button needs onNewDm', () => {
    const { props, view } = setup({ settingsOpen: true });
    fireEvent.click(screen.getByRole('button', { name: '새 대화' }));
    fireEvent.click(screen.getByRole('button', { name: '채팅 검색' }));
    const settings = screen.getByRole('button', { name: '설정' });
    fireEvent.click(settings);
    expect(props.onNewDm).toHaveBeenCalledTimes(1);
    expect(props.onOpenSearch).toHaveBeenCalledTimes(1);
    expect(props.onToggleSettings).toHaveBeenCalledTimes(1);
    expect(settings.getAttribute('aria-expanded')).toBe('true');
    // A plain button that says it opens a dialog: a popup attribute makes it a combo box here.
    expect(settings.hasAttribute('aria-haspopup')).toBe(false);
    expect(screen.getByRole('button', { name: '설정', description: '설정 대화 상자를 열어요' })).toBe(settings);
    expect(settings.classList.contains('lm-list__btn--on')).toBe(true);
    view.rerender(<ChatListScreen {...props} onNewDm={undefined} settingsOpen={false} />);
    expect(screen.queryByRole('button', { name: '새 대화' })).toBeNull();
    expect(settings.classList.contains('lm-list__btn--on')).toBe(false);
  });

  it('error phase shows the retry block; loading without rows the loading line', () => {
    const { props, view } = setup({ phase: 'error', rows: [] });
    expect(screen.getByRole('alert').textContent).toContain('채팅 목록을 불러오지 못했어요');
    fireEvent.click(screen.getByRole('button', { name: '다시 시도' }));
    expect(props.onRetry).toHaveBeenCalled();
    view.rerender(<ChatListScreen {...props} phase="loading" />);
    expect(screen.getByText('불러오는 중…')).toBeTruthy();
    view.rerender(<ChatListScreen {...props} phase="loading" rows={[GLOBAL]} />);
    expect(screen.queryByText('불러오는 중…')).toBeNull();
    expect(listOrder()).toEqual(['전체 채팅']);
  });
});

describe('ChatListScreen room menus', () => {
  it('right-clicking the open chat row opens no menu and no web view menu', () => {
    setup();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    rowButton(/^전체 채팅/).dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('menus list their items; a group row without a mute state offers only leaving', () => {
    setup();
    rightClick(/^철수님과/);
    expect(menuItems()).toEqual(['고정', '알림 끄기', '숨기기', '나가기']);
    rightClick(/^회원님과/);
    expect(menuItems()).toEqual(['고정', '알림 켜기', '숨기기', '나가기']);
    rightClick(/^운영팀/);
    expect(menuItems()).toEqual(['알림 끄기', '나가기']);
    rightClick(/^그룹 채팅/);
    expect(menuItems()).toEqual(['나가기']);
    expect(screen.getAllByRole('menu')).toHaveLength(1);
  });

  it('opens at the pointer, clamped into the window', () => {
    setup();
    rightClick(/^철수님과/, window.innerWidth - 10, window.innerHeight - 10);
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 148}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 176}px`);
    rightClick(/^그룹 채팅/, 3, window.innerHeight - 10);
    expect(screen.getByRole('menu').style.left).toBe('8px');
    expect(screen.getByRole('menu').style.top).toBe(`${window.innerHeight - 56}px`);
  });

  it('pin and local mute change only the local lists; marks follow at once', () => {
    const mute = vi.spyOn(chatApiClient, 'setChatRoomMuted');
    setup();
    rightClick(/^철수님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '고정' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(getRoomPrefs().pinned).toEqual(['dm:c']);
    expect(listOrder()[0]).toBe('철수');
    rightClick(/^철수님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '알림 끄기' }));
    expect(getRoomPrefs().muted).toEqual(['dm:c']);
    expect(rowButton(/^철수님과/).querySelector('[title="알림 끔"]')).not.toBeNull();
    rightClick(/^철수님과/);
    expect(menuItems()).toEqual(['고정 해제', '알림 켜기', '숨기기', '나가기']);
    expect(mute).not.toHaveBeenCalled();
  });

  it('server mute: row busy while it runs, then the mark follows the answer', async () => {
    let answer!: (value: { muted: boolean }) => void;
    const mute = vi
      .spyOn(chatApiClient, 'setChatRoomMuted')
      .mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { props } = setup();
    rightClick(/^운영팀/);
    fireEvent.click(screen.getByRole('menuitem', { name: '알림 끄기' }));
    expect(mute).toHaveBeenCalledWith('tok', 'group:1', true);
    expect((rowButton(/^운영팀/) as HTMLButtonElement).disabled).toBe(true);
    rightClick(/^운영팀/);
    expect(screen.queryByRole('menu')).toBeNull();
    answer({ muted: true });
    await settle();
    expect((rowButton(/^운영팀/) as HTMLButtonElement).disabled).toBe(false);
    expect(rowButton(/^운영팀/).querySelector('[title="알림 끔"]')).not.toBeNull();
    expect(props.onChanged).not.toHaveBeenCalled();
  });

  it.each<[string, ApiError, string]>([
    ['mute limit', new ApiError('x', { status: 409, code: 'mute_limit' }), '알림을 끈 대화방이 너무 많아요. 다른 방을 먼저 켜 주세요.'],
    ['other failure', new ApiError('x', { status: 500 }), '알림 설정을 바꾸지 못했어요. 잠시 후 다시 시도해주세요.'],
  ])('server mute %s shows its notice and leaves the marks', async (_name, error, text) => {
    vi.spyOn(chatApiClient, 'setChatRoomMuted').mockRejectedValue(error);
    const { props } = setup();
    rightClick(/^회원님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '알림 켜기' }));
    await settle();
    expect(props.onNotice).toHaveBeenCalledWith(text);
    expect(rowButton(/^회원님과/).querySelector('[title="알림 끔"]')).not.toBeNull();
  });

  it('hide reloads the list on success and shows the notice on failure', async () => {
    const hide = vi.spyOn(chatApiClient, 'hideDmRoom').mockResolvedValueOnce(undefined);
    const { props } = setup();
    rightClick(/^alice님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '숨기기' }));
    await settle();
    expect(hide).toHaveBeenCalledWith('tok', 'dm:a');
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    hide.mockRejectedValueOnce(new ApiError('x', { status: 500 }));
    rightClick(/^alice님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '숨기기' }));
    await settle();
    expect(props.onNotice).toHaveBeenCalledWith('지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.');
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect((rowButton(/^alice님과/) as HTMLButtonElement).disabled).toBe(false);
  });

  it('leave asks first, once the menu is gone: cancel only closes, OK leaves and reloads', async () => {
    const menuShownWhenAsked: boolean[] = [];
    const answers = [false, true, true];
    const confirm = vi.spyOn(window, 'confirm').mockImplementation(() => {
      menuShownWhenAsked.push(document.querySelector('[role="menu"]') !== null);
      return answers.shift() ?? false;
    });
    const leaveGroup = vi.spyOn(chatApiClient, 'leaveGroupRoom').mockResolvedValue(undefined);
    const leaveDm = vi.spyOn(chatApiClient, 'leaveDmRoom').mockRejectedValue(new ApiError('x', { status: 500 }));
    const { props } = setup();
    rightClick(/^운영팀/);
    fireEvent.click(screen.getByRole('menuitem', { name: '나가기' }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm).toHaveBeenLastCalledWith(
      '채팅방 나가기\n\n이 방에서 나가면 채팅 목록에서 사라지고, 자동으로 다시 들어오지 않아요.',
    );
    expect(screen.queryByRole('menu')).toBeNull();
    expect(leaveGroup).not.toHaveBeenCalled();
    rightClick(/^운영팀/);
    fireEvent.click(screen.getByRole('menuitem', { name: '나가기' }));
    await afterFrames();
    expect(leaveGroup).toHaveBeenCalledWith('tok', 'group:1');
    expect(props.onChanged).toHaveBeenCalledTimes(1);

    rightClick(/^철수님과/);
    fireEvent.click(screen.getByRole('menuitem', { name: '나가기' }));
    await afterFrames();
    expect(confirm).toHaveBeenLastCalledWith('대화 나가기\n\n나가면 지금까지의 대화 내용을 더 이상 볼 수 없어요. 되돌릴 수 없어요.');
    expect(leaveDm).toHaveBeenCalledWith('tok', 'dm:c');
    expect(props.onNotice).toHaveBeenCalledWith('지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.');
    expect(menuShownWhenAsked).toEqual([false, false, false]);
  });

  it('Escape closes the menu and goes no further; a press outside closes it too', () => {
    const behind = vi.fn();
    document.addEventListener('keydown', behind);
    setup();
    rightClick(/^철수님과/);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(behind).not.toHaveBeenCalled();
    rightClick(/^철수님과/);
    fireEvent.mouseDown(within(screen.getByRole('menu')).getAllByRole('menuitem')[0]!);
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(behind).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', behind);
  });
});
