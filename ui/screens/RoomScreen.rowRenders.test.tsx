// How many message rows render again when the room screen changes: a live message, a heart on one
// message and the room's own state (a toast) must leave the other rows alone.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { RoomScreen, type RoomApi, type RoomServices } from './RoomScreen';
import { MessageRow } from '../engine/MessageRow';
import { message } from '../engine/testMessages';
import type { OpenRoomWatcherHost } from '../engine/watchers/useOpenRoomWatcher';
import { AuthProvider } from '../services/AuthProvider';
import { AuthSession } from '../services/AuthSession';
import { ApiError } from '../services/ApiError';

const WINDOW = 40;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

async function openRoom(toggleChatReaction: RoomApi['toggleChatReaction']) {
  const history = Array.from({ length: WINDOW }, (_, i) =>
    message(i + 1, { sender_id: i % 3 === 0 ? 'me' : 'u2', reaction_count: 0 }),
  );
  const api = {
    getChatMessages: vi.fn(async () => ({ items: history, nextCursor: null })),
    searchChatMessages: vi.fn(async () => ({ items: [], nextCursor: null })),
    setChatLastRead: vi.fn(async (_t: string, seq: number) => ({ last_read_seq: seq === 0 ? WINDOW : seq })),
    getChatUnread: vi.fn(async () => ({ last_read_seq: WINDOW })),
    getChatReadCounts: vi.fn(async () => ({ counts: {} })),
    signChatMedia: vi.fn(async () => ({ urls: [], thumbUrls: [] })),
    toggleChatReaction: vi.fn(toggleChatReaction),
    sendChatMessage: vi.fn(),
    getChatMentionSuggestions: vi.fn(async () => ({ users: [] })),
  } as unknown as RoomApi;
  let host: OpenRoomWatcherHost | null = null;
  const services: RoomServices = {
    api,
    useWatcher: (h) => {
      host = h;
      return 'connected';
    },
    createNotifier: () => ({ start() {}, stop() {}, seedWatermark() {}, notify() {} }),
    hideMainWindow: () => undefined,
    confirm: () => true,
    announce: () => undefined,
  };
  const session = new AuthSession({
    api: { exchangeDesktopTicket: vi.fn(), refreshDesktopToken: vi.fn(), fetchDesktopSession: vi.fn(), endDesktopSession: vi.fn() },
    tokenStore: { save: async () => undefined, load: async () => null, clear: async () => undefined },
    chatClient: { setUnauthorizedCallback: () => undefined },
    deepLinks: null,
  });
  const view = render(
    <AuthProvider session={session}>
      <RoomScreen
        profile={{ user_id: 'me', nickname: '나', avatar_url: null }}
        token="tok"
        roomId="group:7"
        title="개발자 모임"
        onBack={() => undefined}
        onBadgeRefresh={() => undefined}
        onReadReported={() => undefined}
        onNotMember={() => undefined}
        onStartDm={() => undefined}
        services={services}
      />
    </AuthProvider>,
  );
  await settle();
  expect(view.container.querySelectorAll('.message-row')).toHaveLength(WINDOW);
  const renders = vi.spyOn(MessageRow.prototype, 'render');
  const renderedSeqs = () => renders.mock.contexts.map((row) => (row as MessageRow).props.message.seq);
  return { view, host: () => host!, renderedSeqs, clear: () => renders.mockClear() };
}

it('a live message renders its own row only, however often the screen renders around it', async () => {
  const room = await openRoom(async () => ({ count: 1, reacted: true }));
  act(() => room.host().onMessages([message(WINDOW + 1, { sender_id: 'u2' })], 'realtime'));
  await settle();
  expect(room.view.container.querySelectorAll('.message-row')).toHaveLength(WINDOW + 1);
  expect(new Set(room.renderedSeqs())).toEqual(new Set([WINDOW + 1]));
});

// The row after the hearted one takes the changed message as its predecessor, so it may render too.
it('a heart renders the hearted row (and its follower) only; the toast of a refused heart renders no row', async () => {
  let refuse = false;
  const room = await openRoom(async () => {
    if (refuse) throw new ApiError('잠시 후 다시 시도해 주세요.', { status: 429 });
    return { count: 1, reacted: true };
  });
  act(() => room.host().onReaction('m5', 2));
  await settle();
  expect(room.renderedSeqs()).toContain(5);
  expect(room.renderedSeqs().every((seq) => seq === 5 || seq === 6)).toBe(true);

  refuse = true;
  room.clear();
  const heart = room.view.container.querySelector<HTMLButtonElement>('.message-row[data-seq="5"] .message-react')!;
  act(() => heart.click());
  await settle();
  expect(room.view.container.querySelector('.lm-toast')).not.toBeNull();
  expect(room.renderedSeqs().every((seq) => seq === 5 || seq === 6)).toBe(true);

  room.clear();
  await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
  expect(room.view.container.querySelector('.lm-toast')).toBeNull();
  expect(room.renderedSeqs()).toEqual([]);
});
