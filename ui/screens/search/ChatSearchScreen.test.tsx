import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  ChatSearchScreen,
  SEARCH_FAILED_TEXT,
  TOO_LONG_NOTICE,
  TOO_SHORT_NOTICE,
  type ChatSearchScreenProps,
} from './ChatSearchScreen';
import { ApiError } from '../../services/ApiError';
import { chatApiClient } from '../../services/ChatApiClient';
import { loadRecentSearches, RECENT_SEARCHES_KEY } from '../../services/recentSearches';
import type { ChatRoomsAnswer, RoomSummary, SearchHit, SearchOptions, SearchPage } from '../../services/wire';
import { deferred } from '../../testing/deferred';

const NOW = Date.parse('2024-06-10T15:00:00');

const row = (roomId: string, fields: Partial<RoomSummary> = {}): RoomSummary => ({
  roomId,
  lastMessage: null,
  unreadCount: 0,
  ...fields,
});
const GLOBAL = row('global', { kind: 'global' });
const GROUP = row('group:7', { kind: 'group', name: 'Hello 모임' });
const DM = row('dm:9', { kind: 'dm', peer: { nickname: 'hellen', profileImage: null } });
const ROOMS: ChatRoomsAnswer = { items: [GLOBAL, DM], groupRooms: [GROUP], dmEnabled: true };

let nextId = 1;
const hit = (fields: Partial<SearchHit> = {}): SearchHit => ({
  id: `m${nextId}`,
  seq: nextId++,
  room_id: 'global',
  sender_nickname: '철수',
  content: 'hello world',
  created_at: '2024-06-10T09:05:00',
  has_media: false,
  media_kind: null,
  ...fields,
});

/** Lets every pending answer and what follows from it run. */
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

let search: MockInstance<(token: string, options: SearchOptions) => Promise<SearchPage>>;
let rooms: MockInstance<(token: string) => Promise<ChatRoomsAnswer>>;

function setup() {
  const props: ChatSearchScreenProps = { token: 'tok', onBack: vi.fn(), onOpenRoom: vi.fn(), onOpenMessage: vi.fn() };
  const view = render(<ChatSearchScreen {...props} />);
  return { props, view };
}

const field = () => screen.getByRole<HTMLInputElement>('textbox', { name: '메시지·대화 상대 검색' });
function submit(text: string) {
  fireEvent.input(field(), { target: { value: text } });
  fireEvent.keyDown(field(), { key: 'Enter' });
}
const hitButtons = () => screen.queryAllByRole('button', { name: /메시지로 이동(, |$)/ });
/** What a hit's name says it does, before its time and excerpt. */
const hitAction = (button: Element) => button.getAttribute('aria-label')!.split(', ')[0];
const notice = () => document.querySelector('.lm-chat-search__notice')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  nextId = 1;
  rooms = vi.spyOn(chatApiClient, 'getChatRooms').mockResolvedValue(ROOMS);
  search = vi.spyOn(chatApiClient, 'searchChatMessages').mockResolvedValue({ items: [], nextCursor: null });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('ChatSearchScreen queries', () => {
  it('focuses the field and sends a valid query trimmed, across all rooms', async () => {
    setup();
    expect(document.activeElement).toBe(field());
    submit('  hello  ');
    expect(screen.getByRole('status').textContent).toBe('찾는 중…');
    await settle();
    expect(search).toHaveBeenCalledTimes(1);
    expect(search).toHaveBeenCalledWith('tok', { q: 'hello', limit: 20 });
  });

  it.each([
    ['one character', ' a ', TOO_SHORT_NOTICE],
    ['blank', '     ', TOO_SHORT_NOTICE],
    ['51 characters', 'x'.repeat(51), TOO_LONG_NOTICE],
    ['50 characters inside spaces', `  ${'x'.repeat(50)}  `, null],
    ['two characters', 'ab', null],
  ])('%s: notice %s', async (_name, text, expected) => {
    search.mockResolvedValue({ items: [hit({ content: 'earlier result' })] });
    setup();
    submit('earlier');
    await settle();
    search.mockClear();

    submit(text);
    await settle();
    expect(notice()).toBe(expected);
    expect(search).toHaveBeenCalledTimes(expected === null ? 1 : 0);
    if (expected !== null) {
      // The earlier results stay.
      expect(hitButtons()).toHaveLength(1);
      // Typing clears the notice without searching.
      fireEvent.input(field(), { target: { value: `${text}z` } });
      expect(notice()).toBeNull();
      expect(search).not.toHaveBeenCalled();
    }
  });

  it('does not search on an Enter that confirms an input-method composition', async () => {
    setup();
    fireEvent.input(field(), { target: { value: '안녕' } });
    fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 });
    await settle();
    expect(search).not.toHaveBeenCalled();
  });

  it('drops the answer of an older query that arrives after a newer one', async () => {
    const slow = deferred<SearchPage>();
    search.mockReturnValueOnce(slow.promise).mockResolvedValueOnce({ items: [hit({ content: 'second answer' })] });
    setup();
    submit('first');
    submit('second');
    await settle();
    expect(hitButtons()).toHaveLength(1);

    slow.resolve({ items: [hit({ content: 'first answer' }), hit({ content: 'first again' })], nextCursor: 5 });
    await settle();
    expect(hitButtons()).toHaveLength(1);
    expect(document.querySelector('.lm-chat-search__hit-text')!.textContent).toBe('second answer');
    expect(loadRecentSearches()).toEqual(['second']);
  });

  it('an older query failing late neither shows an error nor ends the newer search', async () => {
    const slow = deferred<SearchPage>();
    const newer = deferred<SearchPage>();
    search.mockReturnValueOnce(slow.promise).mockReturnValueOnce(newer.promise);
    setup();
    submit('first');
    submit('second');
    slow.reject(new ApiError('boom', { status: 500 }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('찾는 중…');
    newer.resolve({ items: [hit()] });
    await settle();
    expect(hitButtons()).toHaveLength(1);
  });

  it('shows the failure with a retry that runs the submitted query again; the failure is not remembered', async () => {
    search.mockRejectedValueOnce(new ApiError('검색 실패 (500)', { status: 500 }));
    setup();
    submit('hello');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(SEARCH_FAILED_TEXT);
    expect(loadRecentSearches()).toEqual([]);

    search.mockResolvedValueOnce({ items: [hit()] });
    fireEvent.input(field(), { target: { value: 'something else' } });
    fireEvent.click(screen.getByRole('button', { name: '검색 다시 시도' }));
    await settle();
    expect(search).toHaveBeenLastCalledWith('tok', { q: 'hello', limit: 20 });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(hitButtons()).toHaveLength(1);
    expect(loadRecentSearches()).toEqual(['hello']);
  });

  it('says so when neither a room nor a message matches', async () => {
    setup();
    await settle();
    submit('nothing');
    await settle();
    expect(screen.getByText("'nothing' 에 대한 결과가 없어요")).toBeTruthy();
  });
});

describe('ChatSearchScreen paging', () => {
  // The results panel's geometry; happy-dom lays nothing out.
  const geometry = { scrollHeight: 2000, clientHeight: 500 };
  beforeEach(() => {
    const panelValue = (name: 'scrollHeight' | 'clientHeight') =>
      function (this: HTMLElement) {
        return this.classList.contains('lm-chat-search__results') ? geometry[name] : 0;
      };
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(panelValue('scrollHeight'));
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(panelValue('clientHeight'));
    geometry.scrollHeight = 2000;
  });

  const panel = () => document.querySelector<HTMLElement>('.lm-chat-search__results')!;
  function scrollTo(top: number) {
    panel().scrollTop = top;
    fireEvent.scroll(panel());
  }
  const page = (count: number, nextCursor: number | null): SearchPage => ({
    items: Array.from({ length: count }, () => hit()),
    nextCursor,
  });

  it('loads the next page once scrolled within 120 px of the end, once, and stops without a cursor', async () => {
    search.mockResolvedValueOnce(page(20, 41));
    setup();
    submit('hello');
    await settle();
    expect(search).toHaveBeenCalledTimes(1);

    scrollTo(2000 - 500 - 121);
    await settle();
    expect(search).toHaveBeenCalledTimes(1);

    const more = deferred<SearchPage>();
    search.mockReturnValueOnce(more.promise);
    scrollTo(2000 - 500 - 120);
    scrollTo(2000 - 500);
    expect(search).toHaveBeenCalledTimes(2);
    expect(search).toHaveBeenLastCalledWith('tok', { q: 'hello', limit: 20, before: 41 });
    await settle();
    expect(screen.getByText('더 불러오는 중…')).toBeTruthy();

    more.resolve(page(5, null));
    await settle();
    expect(hitButtons()).toHaveLength(25);
    expect(screen.queryByText('더 불러오는 중…')).toBeNull();
    scrollTo(2000 - 500);
    await settle();
    expect(search).toHaveBeenCalledTimes(2);
  });

  it('a failed page shows nothing and scrolling again retries with the same cursor', async () => {
    search.mockResolvedValueOnce(page(20, 41)).mockRejectedValueOnce(new ApiError('x', { status: 500 }));
    setup();
    submit('hello');
    await settle();
    scrollTo(1500);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(hitButtons()).toHaveLength(20);

    search.mockResolvedValueOnce(page(1, null));
    scrollTo(1490);
    await settle();
    expect(search).toHaveBeenCalledTimes(3);
    expect(search).toHaveBeenLastCalledWith('tok', { q: 'hello', limit: 20, before: 41 });
    expect(hitButtons()).toHaveLength(21);
  });

  it('drops a further page that arrives after a new submission', async () => {
    const more = deferred<SearchPage>();
    search.mockResolvedValueOnce(page(20, 41)).mockReturnValueOnce(more.promise).mockResolvedValueOnce(page(2, null));
    setup();
    submit('hello');
    await settle();
    scrollTo(1500);
    submit('world');
    await settle();
    more.resolve(page(20, 21));
    await settle();
    expect(hitButtons()).toHaveLength(2);
  });

  it('a first page too short to scroll still pulls in the next one', async () => {
    geometry.scrollHeight = 300;
    search.mockResolvedValueOnce(page(3, 10)).mockResolvedValueOnce(page(2, null));
    setup();
    submit('hello');
    await settle();
    await settle();
    expect(search).toHaveBeenCalledTimes(2);
    expect(hitButtons()).toHaveLength(5);
  });
});

describe('ChatSearchScreen recent searches', () => {
  const chips = () => screen.queryAllByRole('button', { name: / 다시 검색$/ }).map((b) => b.textContent);

  it('shows the stored searches as chips, removes one and runs one into the field', async () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(['x', 'abc', 'hello']));
    setup();
    expect(screen.getByText('최근 검색어')).toBeTruthy();
    expect(chips()).toEqual(['x', 'abc', 'hello']);

    fireEvent.click(screen.getByRole('button', { name: 'x 삭제' }));
    expect(chips()).toEqual(['abc', 'hello']);
    expect(loadRecentSearches()).toEqual(['abc', 'hello']);

    fireEvent.click(screen.getByRole('button', { name: 'hello 다시 검색' }));
    expect(field().value).toBe('hello');
    await settle();
    expect(search).toHaveBeenCalledWith('tok', { q: 'hello', limit: 20 });
    // Newest first, no repeat.
    expect(loadRecentSearches()).toEqual(['hello', 'abc']);
    // Chips are gone for the rest of the visit.
    expect(chips()).toEqual([]);
  });

  it('keeps ten, dropping the oldest', async () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(Array.from({ length: 10 }, (_, i) => `q${i}`)));
    setup();
    submit('new one');
    await settle();
    const stored = loadRecentSearches();
    expect(stored).toHaveLength(10);
    expect(stored[0]).toBe('new one');
    expect(stored).not.toContain('q9');
  });

  it('shows no title without earlier searches', () => {
    setup();
    expect(screen.queryByText('최근 검색어')).toBeNull();
  });
});

describe('ChatSearchScreen results', () => {
  const marks = (element: Element) => [...element.querySelectorAll('mark.lm-search-hit')].map((m) => m.textContent);

  it('highlights every hit in room titles and snippets, with media labels and time labels', async () => {
    search.mockResolvedValueOnce({
      items: [
        hit({
          room_id: 'group:7',
          sender_nickname: '',
          content: `${'앞'.repeat(30)} HeLLo   there hello ${'뒤'.repeat(30)}`,
          has_media: true,
          media_kind: 'video',
        }),
        hit({ room_id: 'dm:unknown', content: 'say hello', has_media: true, media_kind: 'image', created_at: '2024-06-09T10:00:00' }),
      ],
    });
    setup();
    await settle();
    submit('hello');
    await settle();

    const sections = [...document.querySelectorAll('.lm-chat-search__section')].map((h) => h.textContent);
    expect(sections).toEqual(['채팅방', '메시지']);
    const groupRoom = screen.getByRole('button', { name: 'Hello 모임 열기' });
    expect(marks(groupRoom)).toEqual(['Hello']);
    expect(groupRoom.querySelector('[data-icon="messages-square"]')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'hellen 열기' })).toBeNull();

    const [first, second] = hitButtons();
    expect(hitAction(first!)).toBe('Hello 모임 회원 메시지로 이동');
    expect(first!.querySelector('.lm-chat-search__hit-room')!.textContent).toBe('Hello 모임');
    expect(first!.querySelector('.lm-chat-search__hit-time')!.textContent).toBe('오전 9:05');
    expect(first!.querySelector('.lm-chat-search__hit-text')!.textContent).toBe(
      `[동영상] …${'앞'.repeat(23)} HeLLo there hello ${'뒤'.repeat(11)}…`,
    );
    expect(marks(first!)).toEqual(['HeLLo', 'hello']);
    expect(hitAction(second!)).toBe('1:1 채팅 철수 메시지로 이동');
    expect(second!.querySelector('.lm-chat-search__hit-time')!.textContent).toBe('어제');
    expect(second!.querySelector('.lm-chat-search__hit-text')!.textContent).toBe('[사진] say hello');
  });

  it('shows only the room section when only a room title matches', async () => {
    setup();
    await settle();
    submit('모임');
    await settle();
    expect(screen.getByRole('button', { name: 'Hello 모임 열기' })).toBeTruthy();
    expect([...document.querySelectorAll('.lm-chat-search__section')].map((h) => h.textContent)).toEqual(['채팅방']);
    expect(screen.queryByText(/에 대한 결과가 없어요/)).toBeNull();
  });

  it('opens a room match with its title fields and a message with its jump target', async () => {
    search.mockResolvedValue({
      items: [
        hit({ room_id: 'dm:9', seq: 44 }),
        hit({ room_id: 'group:7', seq: 45 }),
        hit({ room_id: 'dm:gone', seq: 46 }),
        hit({ room_id: 'global', seq: 47 }),
      ],
    });
    const { props } = setup();
    await settle();
    submit('hel');
    await settle();

    const dmRoom = screen.getByRole('button', { name: 'hellen 열기' });
    expect(marks(dmRoom)).toEqual(['hel']);
    expect(dmRoom.querySelector('.lm-chat-search__room-avatar')!.textContent).toBe('H');
    fireEvent.click(dmRoom);
    fireEvent.click(screen.getByRole('button', { name: 'Hello 모임 열기' }));
    expect(props.onOpenRoom).toHaveBeenNthCalledWith(1, { roomId: 'dm:9', peerNickname: 'hellen' });
    expect(props.onOpenRoom).toHaveBeenNthCalledWith(2, { roomId: 'group:7', roomName: 'Hello 모임' });

    for (const button of hitButtons()) fireEvent.click(button);
    expect((props.onOpenMessage as ReturnType<typeof vi.fn>).mock.calls.map((call) => call[0])).toEqual([
      { roomId: 'dm:9', jumpSeq: 44, peerNickname: 'hellen' },
      { roomId: 'group:7', jumpSeq: 45, roomName: 'Hello 모임' },
      { roomId: 'dm:gone', jumpSeq: 46 },
      { roomId: 'global', jumpSeq: 47 },
    ]);
  });

  it('opens a DM match whose peer has no nickname as "회원"', async () => {
    rooms.mockResolvedValue({ items: [row('dm:1', { kind: 'dm', peer: { nickname: '', profileImage: null } })] });
    const { props } = setup();
    await settle();
    submit('회원');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '회원 열기' }));
    expect(props.onOpenRoom).toHaveBeenCalledWith({ roomId: 'dm:1', peerNickname: '회원' });
  });
});

describe('ChatSearchScreen rooms at opening', () => {
  it('rebuilds the rooms from the DM list and the unread totals when the rooms call is missing', async () => {
    rooms.mockRejectedValue(new ApiError('not found', { status: 404 }));
    const dms = vi.spyOn(chatApiClient, 'getDmRooms').mockResolvedValue({ items: [DM] });
    const unread = vi.spyOn(chatApiClient, 'getChatUnread').mockResolvedValue({ unread_count: 2 });
    search.mockResolvedValue({ items: [hit({ room_id: 'dm:9' })] });
    setup();
    await settle();
    expect(dms).toHaveBeenCalledWith('tok');
    expect(unread).toHaveBeenCalledWith('tok');
    submit('hell');
    await settle();
    expect(screen.getByRole('button', { name: 'hellen 열기' })).toBeTruthy();
    expect(hitAction(hitButtons()[0]!)).toBe('hellen 철수 메시지로 이동');
  });

  it.each([
    ['another failure of the rooms call', () => rooms.mockRejectedValue(new ApiError('x', { status: 500 }))],
    [
      'a failure of the fallback',
      () => {
        rooms.mockRejectedValue(new ApiError('x', { status: 404 }));
        vi.spyOn(chatApiClient, 'getDmRooms').mockRejectedValue(new ApiError('x', { status: 500 }));
        vi.spyOn(chatApiClient, 'getChatUnread').mockResolvedValue({});
      },
    ],
  ])('%s leaves no room matches and titles results by their keys', async (_name, arrange) => {
    arrange();
    search.mockResolvedValue({ items: [hit({ room_id: 'group:7' }), hit({ room_id: 'dm:9' })] });
    setup();
    await settle();
    submit('hello');
    await settle();
    expect(screen.queryByRole('button', { name: /열기$/ })).toBeNull();
    expect(hitButtons().map(hitAction)).toEqual([
      '그룹 채팅 철수 메시지로 이동',
      '1:1 채팅 철수 메시지로 이동',
    ]);
  });
});

describe('ChatSearchScreen keys', () => {
  it('goes back on Escape unless another handler took it or a composition runs', () => {
    const { props } = setup();
    const taken = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    taken.preventDefault();
    document.body.dispatchEvent(taken);
    fireEvent.keyDown(field(), { key: 'Escape', isComposing: true });
    expect(props.onBack).not.toHaveBeenCalled();

    const plain = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    field().dispatchEvent(plain);
    expect(props.onBack).toHaveBeenCalledTimes(1);
    expect(plain.defaultPrevented).toBe(true);
  });

  it('goes back with the back button', () => {
    const { props } = setup();
    fireEvent.click(screen.getByRole('button', { name: '뒤로' }));
    expect(props.onBack).toHaveBeenCalledTimes(1);
  });
});
