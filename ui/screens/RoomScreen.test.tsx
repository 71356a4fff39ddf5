import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { RoomScreen, type RoomApi, type RoomNotifier, type RoomScreenProps, type RoomServices } from './RoomScreen';
import { message } from '../engine/testMessages';
import { SYSTEM_SENDER_ID } from '../engine/systemMessage';
import type { OpenRoomWatcherHost } from '../engine/watchers/useOpenRoomWatcher';
import type { ConnectionStatus } from '../engine/watchers/OpenRoomWatcher';
import { ApiError } from '../services/ApiError';
import { AuthProvider } from '../services/AuthProvider';
import { AuthSession } from '../services/AuthSession';
import type { ChatMessage, MessagePage } from '../services/wire';
import { LocalCache } from '../services/cache/LocalCache';
import { memoryCacheStore } from '../services/cache/cacheStore';
import { CACHE_FORMAT } from '../services/cache/cacheRecords';

const ME = { user_id: 'me', nickname: '나', avatar_url: null };
const notMember = () => new ApiError('참여할 수 없는 채팅방이에요.', { status: 403, code: 'not_room_member' });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function page(items: ChatMessage[], nextCursor: MessagePage['nextCursor'] = null): MessagePage {
  return { items, nextCursor };
}

type FakeApi = RoomApi & { [K in keyof RoomApi]: Mock<RoomApi[K]> };

function fakeApi(overrides: Partial<Record<keyof RoomApi, Mock>> = {}): FakeApi {
  const api = {
    getChatMessages: vi.fn(async () => page([message(1), message(2)])),
    searchChatMessages: vi.fn(async () => ({ items: [], nextCursor: null })),
    setChatLastRead: vi.fn(async (_t: string, seq: number) => ({ last_read_seq: seq === 0 ? 0 : seq })),
    getChatUnread: vi.fn(async () => ({ last_read_seq: 0 })),
    getChatReadCounts: vi.fn(async () => ({ counts: {} })),
    signChatMedia: vi.fn(async (_t: string, paths: string[]) => ({ urls: paths.map((p) => `u/${p}`), thumbUrls: [] })),
    toggleChatReaction: vi.fn(async () => ({ count: 1, reacted: true })),
    sendChatMessage: vi.fn(),
    getChatMentionSuggestions: vi.fn(async () => ({ users: [] })),
    ...overrides,
  };
  return api as unknown as FakeApi;
}

function setup(props: Partial<RoomScreenProps> = {}, api = fakeApi()) {
  const watcher: { host: OpenRoomWatcherHost | null; setStatus: (status: ConnectionStatus) => void } = {
    host: null,
    setStatus: () => undefined,
  };
  const notifier = { start: vi.fn(), stop: vi.fn(), seedWatermark: vi.fn(), notify: vi.fn() } satisfies RoomNotifier;
  const services: RoomServices = {
    api,
    useWatcher: (host) => {
      const [status, setStatus] = useState<ConnectionStatus>('connecting');
      watcher.host = host;
      watcher.setStatus = setStatus;
      return status;
    },
    createNotifier: () => notifier,
    hideMainWindow: vi.fn(),
    confirm: vi.fn(async () => true),
    announce: vi.fn(),
  };
  const session = new AuthSession({
    api: { exchangeDesktopTicket: vi.fn(), refreshDesktopToken: vi.fn(), fetchDesktopSession: vi.fn(), endDesktopSession: vi.fn() },
    tokenStore: { save: async () => undefined, load: async () => null, clear: async () => undefined },
    chatClient: { setUnauthorizedCallback: () => undefined },
    deepLinks: null,
  });
  const logout = vi.spyOn(session, 'logout').mockResolvedValue(undefined);
  const expireSession = vi.spyOn(session, 'expireSession').mockResolvedValue(undefined);
  const callbacks = {
    onBack: vi.fn(),
    onBadgeRefresh: vi.fn(),
    onReadReported: vi.fn(),
    onNotMember: vi.fn(),
  };
  const view = render(
    <AuthProvider session={session}>
      <RoomScreen
        profile={ME}
        token="tok"
        roomId="group:7"
        title="개발자 모임"
        {...callbacks}
        {...props}
        services={{ ...services, ...props.services }}
      />
    </AuthProvider>,
  );
  return { api, watcher, notifier, services, logout, expireSession, view, ...callbacks };
}

const composerShown = () => screen.queryByRole('textbox', { name: '메시지 입력' }) !== null;

describe('first load', () => {
  it('shows the skeleton until the page and the read position have answered, then the list with the divider', async () => {
    let answerPage: (value: MessagePage) => void = () => undefined;
    const api = fakeApi({
      getChatMessages: vi.fn(() => new Promise<MessagePage>((resolve) => (answerPage = resolve))),
      setChatLastRead: vi.fn(async () => ({ last_read_seq: 41 })),
    });
    const { view, notifier } = setup({ roomId: 'dm:3', title: '하나' }, api);
    await settle();
    const skeleton = view.container.querySelector('.chat-skeleton')!;
    expect(skeleton.getAttribute('aria-busy')).toBe('true');
    expect(skeleton.getAttribute('aria-label')).toBe('메시지 불러오는 중');
    const bubbles = [...skeleton.children].map((b) => b.classList.contains('chat-skeleton__bubble--own'));
    expect(bubbles).toEqual([false, false, true, false, false, true]);
    expect(api.setChatLastRead).toHaveBeenCalledWith('tok', 0, 'dm:3');
    expect(api.getChatMessages).toHaveBeenCalledWith('tok', { limit: 50, room_id: 'dm:3' });

    answerPage(
      page([
        message(40, { sender_id: 'peer' }),
        message(42, { sender_id: 'me' }),
        message(43, { sender_id: 'peer' }),
        message(44, { sender_id: 'peer' }),
      ]),
    );
    await settle();
    expect(view.container.querySelector('.chat-skeleton')).toBeNull();
    const anchorRow = view.container.querySelector('.message-divider')!.closest('[data-seq]')!;
    expect(anchorRow.getAttribute('data-seq')).toBe('43');
    expect(notifier.seedWatermark).toHaveBeenCalledWith(44);
  });

  it('asks the open chat for its read position through the unread totals', async () => {
    const { api } = setup({ roomId: 'global', title: '전체 채팅' });
    await settle();
    expect(api.getChatUnread).toHaveBeenCalledWith('tok');
    expect(api.setChatLastRead).not.toHaveBeenCalledWith('tok', 0, expect.anything());
    expect(api.getChatMessages).toHaveBeenCalledWith('tok', { limit: 50, room_id: undefined });
  });

  it('shows the load error with a retry; a successful retry brings the list and seeds the notifier', async () => {
    const answers: (() => Promise<MessagePage>)[] = [
      async () => {
        throw new ApiError('메시지 조회 실패 (500)', { status: 500 });
      },
      async () => {
        throw new ApiError('메시지 조회 실패 (502)', { status: 502 });
      },
      async () => page([message(5), message(6)]),
    ];
    const api = fakeApi({ getChatMessages: vi.fn(() => answers.shift()!()) });
    const { view, notifier } = setup({}, api);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('메시지를 불러오지 못했어요.');
    expect(view.container.querySelector('.chat-skeleton')).toBeNull();
    expect(composerShown()).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: '다시 시도' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('메시지를 불러오지 못했어요.');

    fireEvent.click(screen.getByRole('button', { name: '다시 시도' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(view.container.querySelectorAll('[data-seq]')).toHaveLength(2);
    expect(notifier.seedWatermark).toHaveBeenLastCalledWith(6);
  });

  it('lets a sent message replace the load error', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async () => {
        throw new ApiError('x', { status: 500 });
      }),
      sendChatMessage: vi.fn(async () => message(10, { sender_id: 'me', content: '안녕' })),
    });
    const { view } = setup({}, api);
    await settle();
    expect(screen.getByRole('alert')).toBeDefined();
    const field = screen.getByRole('textbox', { name: '메시지 입력' });
    fireEvent.input(field, { target: { value: '안녕' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(api.sendChatMessage).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(view.container.querySelector('[data-seq="10"]')).not.toBeNull();
  });

  it('after a failed first page, even with a sent message shown, live news asks for the newest page again', async () => {
    const answers: (() => Promise<MessagePage>)[] = [
      async () => {
        throw new ApiError('x', { status: 500 });
      },
      async () => page([message(1), message(2), message(3, { sender_id: 'u2' })]),
    ];
    const api = fakeApi({
      getChatMessages: vi.fn(() => answers.shift()!()),
      sendChatMessage: vi.fn(async () => message(10, { sender_id: 'me', content: '안녕' })),
    });
    const { view, watcher } = setup({}, api);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('메시지를 불러오지 못했어요.');
    const field = screen.getByRole('textbox', { name: '메시지 입력' });
    fireEvent.input(field, { target: { value: '안녕' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(watcher.host!.isAnchored()).toBe(true);

    watcher.host!.onDrainSkipped!();
    watcher.host!.onDrainSkipped!();
    await settle();
    expect(api.getChatMessages).toHaveBeenCalledTimes(2);
    const seqs = [...view.container.querySelectorAll('[data-seq]')].map((row) => row.getAttribute('data-seq'));
    expect(seqs).toEqual(['1', '2', '3', '10']);
    expect(watcher.host!.isAnchored()).toBe(false);

    // With a first page shown, a skipped drain means browsing older messages: nothing is asked.
    watcher.host!.onDrainSkipped!();
    await settle();
    expect(api.getChatMessages).toHaveBeenCalledTimes(2);
  });
});

describe('a room opened on its kept messages', () => {
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message(from + i, { sender_id: 'peer' }));

  async function keptCache(messages: ChatMessage[]) {
    const store = memoryCacheStore([
      ['meta', { format: CACHE_FORMAT, owner: 'me' }],
      ['opened', { 'group:7': 1 }],
      ['room:group:7', { messages }],
    ]);
    const cache = new LocalCache(store);
    await cache.load();
    return cache;
  }

  const seqsShown = (view: ReturnType<typeof setup>['view']) =>
    [...view.container.querySelectorAll('[data-seq]')].map((row) => Number(row.getAttribute('data-seq')));

  it('catches up from the newest kept seq: each message once, none notified, read counts after the answer', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async (_t: string, options: { after?: number }) =>
        options.after === 10 ? page([message(10, { sender_id: 'peer' }), ...range(11, 13)]) : page(range(30, 40)),
      ),
      setChatLastRead: vi.fn(async (_t: string, seq: number) => ({ last_read_seq: seq === 0 ? 8 : seq })),
    });
    const { view, notifier, watcher } = setup({ services: { cache: await keptCache(range(1, 10)) } }, api);
    await settle();
    expect(api.getChatMessages).toHaveBeenCalledTimes(1);
    expect(api.getChatMessages).toHaveBeenCalledWith('tok', { after: 10, limit: 100, room_id: 'group:7' });
    expect(seqsShown(view)).toEqual(range(1, 13).map((m) => m.seq));
    expect(notifier.notify).not.toHaveBeenCalled();
    expect(notifier.seedWatermark).toHaveBeenCalledWith(13);
    // The first unread is judged on the room as now known, after the read position answered.
    expect(view.container.querySelector('.message-divider')!.closest('[data-seq]')!.getAttribute('data-seq')).toBe('9');
    // Live news afterwards is drained after the caught-up top.
    expect(watcher.host!.liveWatermark()).toBe(13);
  });

  it('opened without a connection, it catches up from the kept messages once the connection is back', async () => {
    let up = false;
    const api = fakeApi({
      getChatMessages: vi.fn(async (_t: string, options: { after?: number }) => {
        if (!up) throw new TypeError('Load failed');
        return options.after === 10 ? page(range(11, 12)) : page(range(30, 40));
      }),
    });
    const { view, watcher } = setup({ services: { cache: await keptCache(range(1, 10)) } }, api);
    await settle();
    expect(seqsShown(view)).toEqual(range(1, 10).map((m) => m.seq));
    up = true;
    watcher.host!.onDrainSkipped!();
    await settle();
    expect(api.getChatMessages).toHaveBeenLastCalledWith('tok', { after: 10, limit: 100, room_id: 'group:7' });
    expect(seqsShown(view)).toEqual(range(1, 12).map((m) => m.seq));
    expect(watcher.host!.liveWatermark()).toBe(12);
  });

  it('shows the newest page alone when the gap is a whole drain page or more', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async (_t: string, options: { after?: number }) =>
        options.after === 10 ? page(range(11, 110)) : page(range(500, 510), 'next'),
      ),
    });
    const { view } = setup({ services: { cache: await keptCache(range(1, 10)) } }, api);
    await settle();
    expect(api.getChatMessages).toHaveBeenLastCalledWith('tok', { limit: 50, room_id: 'group:7' });
    expect(seqsShown(view)).toEqual(range(500, 510).map((m) => m.seq));
  });
});

describe('not member', () => {
  it('ends a group room once, however many calls fail that way', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async () => {
        throw notMember();
      }),
      setChatLastRead: vi.fn(async () => {
        throw notMember();
      }),
    });
    const { onNotMember } = setup({}, api);
    await settle();
    expect(onNotMember).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toBe('이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.');
    expect(screen.queryByRole('button', { name: '다시 시도' })).toBeNull();
    expect(composerShown()).toBe(false);
  });

  it('counts a read-count refusal too, and later refusals do not call again', async () => {
    const api = fakeApi({
      getChatReadCounts: vi.fn(async () => {
        throw notMember();
      }),
    });
    const { onNotMember } = setup({}, api);
    await settle();
    expect(onNotMember).toHaveBeenCalledTimes(1);
    await settle(60_000);
    expect(api.getChatReadCounts.mock.calls.length).toBeGreaterThan(1);
    expect(onNotMember).toHaveBeenCalledTimes(1);
  });

  it('is an ordinary failure in a DM: the generic error line, the composer stays', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async () => {
        throw notMember();
      }),
    });
    const { onNotMember } = setup({ roomId: 'dm:3', title: '하나' }, api);
    await settle();
    expect(onNotMember).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain('메시지를 불러오지 못했어요.');
    expect(screen.getByRole('button', { name: '다시 시도' })).toBeDefined();
    expect(composerShown()).toBe(true);
  });
});

describe('live connection', () => {
  it('shows the watcher status and merges live messages with a notification and a badge refresh', async () => {
    const { watcher, notifier, onBadgeRefresh, view } = setup();
    await settle();
    expect(screen.getByText('연결 중')).toBeDefined();
    act(() => watcher.setStatus('reconnecting'));
    expect(view.container.querySelector('.connection-indicator')!.textContent).toBe('재연결 중');

    expect(watcher.host!.liveWatermark()).toBe(2);
    await act(async () => {
      watcher.host!.onMessages([message(3, { sender_id: 'u2' })], 'realtime');
    });
    expect(view.container.querySelector('[data-seq="3"]')).not.toBeNull();
    expect(notifier.notify).toHaveBeenCalledWith([expect.objectContaining({ seq: 3 })], { roomTitle: '개발자 모임' });
    expect(onBadgeRefresh).toHaveBeenCalledTimes(1);
  });

  it('tells the screen reader the room on entry, then others\' new messages while the window has focus', async () => {
    const { watcher, services } = setup();
    await settle();
    const said = vi.mocked(services.announce);
    expect(said.mock.calls).toEqual([['개발자 모임 채팅방']]);
    said.mockClear();
    await act(async () => {
      // Message 2 is already held and 4 is the member's own: only 3 is news.
      watcher.host!.onMessages(
        [message(2), message(3, { sender_id: 'u2', sender_nickname: '달빛', content: '안녕' }), message(4, { sender_id: 'me' })],
        'realtime',
      );
    });
    expect(said.mock.calls).toHaveLength(1);
    expect(said.mock.calls[0]![0]).toMatch(/^새 메시지, 달빛, 안녕, /);
    await act(async () => watcher.host!.onMessages([message(5, { sender_id: 'me' })], 'realtime'));
    act(() => void window.dispatchEvent(new Event('blur')));
    await act(async () => watcher.host!.onMessages([message(6, { sender_id: 'u2' })], 'realtime'));
    expect(said.mock.calls).toHaveLength(1);
  });

  it('removes a moderated message and hands session expiry to the session', async () => {
    const { watcher, expireSession, view } = setup();
    await settle();
    await act(async () => watcher.host!.onModerated({ seq: 1 }));
    expect(view.container.querySelector('[data-seq="1"]')).toBeNull();
    watcher.host!.onSessionExpired('tok');
    expect(expireSession).toHaveBeenCalledWith('tok');
  });
});

describe('read state', () => {
  it('reports the newest message once settled and tells the host after success', async () => {
    const { api, onReadReported } = setup();
    await settle();
    expect(api.setChatLastRead).toHaveBeenCalledWith('tok', 2, 'group:7');
    expect(onReadReported).toHaveBeenCalledTimes(1);
  });
});

describe('header, log-out and keys', () => {
  it('asks before logging out: cancel keeps the session, OK logs out once and shows it', async () => {
    const { logout, services } = setup({ backBadge: '3' });
    const confirm = vi.mocked(services.confirm).mockResolvedValueOnce(false);
    await settle();
    expect(screen.getByLabelText('다른 방 안 읽음 3건')).toBeDefined();
    fireEvent.click(screen.getByRole('button', { name: '로그아웃' }));
    await settle();
    expect(confirm).toHaveBeenCalledWith('로그아웃할까요? 임시 저장된 글도 지워져요.');
    expect(logout).not.toHaveBeenCalled();
    const button = screen.getByRole('button', { name: '로그아웃' });
    fireEvent.click(button);
    fireEvent.click(button);
    await settle();
    expect(confirm).toHaveBeenCalledTimes(2);
    const busy = screen.getByRole('button', { name: '로그아웃 중…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+F opens the search, Escape closes it, the next Escape hides the window, Alt+Left goes back', async () => {
    const { services, onBack } = setup();
    await settle();
    const composer = screen.getByRole('textbox', { name: '메시지 입력' });
    composer.focus();
    fireEvent.keyDown(document, { key: 'f', ctrlKey: true });
    await settle();
    const field = screen.getByRole('textbox', { name: '이 방에서 검색' });
    expect(document.activeElement).toBe(field);

    fireEvent.keyDown(document.body, { key: 'ArrowLeft', altKey: true });
    expect(onBack).not.toHaveBeenCalled();

    fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('textbox', { name: '이 방에서 검색' })).toBeNull();
    expect(services.hideMainWindow).not.toHaveBeenCalled();
    // Focus is back where the search was opened from.
    expect(document.activeElement).toBe(composer);

    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(services.hideMainWindow).toHaveBeenCalledTimes(1);

    composer.blur();
    fireEvent.keyDown(document.body, { key: 'ArrowLeft', altKey: true });
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('shows a search refusal in the room toast for 3200 ms', async () => {
    setup();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '이 방에서 검색' }));
    await settle();
    const field = screen.getByRole('textbox', { name: '이 방에서 검색' });
    fireEvent.input(field, { target: { value: '가' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    const toast = document.querySelector('.lm-toast')!;
    expect(toast.textContent).toBe('검색어는 2자 이상 입력해 주세요');
    await settle(3199);
    expect(document.querySelector('.lm-toast')).not.toBeNull();
    await settle(1);
    expect(document.querySelector('.lm-toast')).toBeNull();
  });

  it('an open image viewer takes Escape; the room keys rest until it closes', async () => {
    const api = fakeApi({
      getChatMessages: vi.fn(async () => page([message(1, { media: [{ path: 'a.jpg' }] })])),
    });
    const { services } = setup({}, api);
    await settle();
    await settle(10); // the signing pass and the re-render of the rows
    fireEvent.click(screen.getByRole('button', { name: '이미지 크게 보기' }));
    await settle();
    expect(screen.getByRole('dialog', { name: '이미지 크게 보기' })).toBeDefined();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog', { name: '이미지 크게 보기' })).toBeNull();
    expect(services.hideMainWindow).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(services.hideMainWindow).toHaveBeenCalledTimes(1);
  });
});

describe('heart pill', () => {
  it('shows the toggle at once and puts it back with the error text when the service refuses', async () => {
    let refuse: (error: unknown) => void = () => undefined;
    const api = fakeApi({
      getChatMessages: vi.fn(async () => page([message(1, { reaction_count: 2, reacted: false })])),
      toggleChatReaction: vi.fn(() => new Promise((_, reject) => (refuse = reject))),
    });
    setup({}, api);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '좋아요, 현재 2명' }));
    await settle();
    expect(screen.getByRole('button', { name: '좋아요 취소, 현재 3명' })).toBeDefined();
    refuse(new ApiError('x', { status: 429, code: 'rate_limited' }));
    await settle();
    expect(screen.getByRole('button', { name: '좋아요, 현재 2명' })).toBeDefined();
    expect(document.querySelector('.lm-toast')!.textContent).toBe('좋아요가 너무 빨라요. 잠시 후 다시 시도해주세요.');
  });
});

describe('mentions', () => {
  const mentioning = (userId: string) =>
    message(1, { content: '@누구 안녕', mentions: [{ userId, nickname: '누구' }] });

  it.each([
    ['another member', 'u9', true],
    ['the member', 'me', false],
    ['the system sender', SYSTEM_SENDER_ID, false],
  ])('a mention of %s starts a DM: %s', async (_, userId, starts) => {
    const onStartDm = vi.fn();
    const api = fakeApi({ getChatMessages: vi.fn(async () => page([mentioning(userId)])) });
    setup({ onStartDm }, api);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '@누구' }));
    expect(onStartDm.mock.calls).toEqual(starts ? [[userId, '누구']] : []);
  });
});
