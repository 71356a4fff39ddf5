// Search across all of the member's rooms: room names matched here, message texts on the server,
// further pages as the member scrolls, and the last searches as chips.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../Icon';
import { roomTimeLabel } from '../chatList/timeLabel';
import type { OpenTarget } from '../home/homeView';
import { loadSearchRooms } from './searchRooms';
import { avatarInitial } from '../../engine/messageText';
import { roomDisplayTitle, roomTitleForKey, rowKind } from '../../engine/roomRows';
import { matchRoomsByName, mediaLabel, searchSnippet, splitSearchHits, validateSearchQuery } from '../../engine/searchText';
import { chatApiClient } from '../../services/ChatApiClient';
import { addRecentSearch, loadRecentSearches, removeRecentSearch } from '../../services/recentSearches';
import type { RoomSummary, SearchHit } from '../../services/wire';

export interface ChatSearchScreenProps {
  token: string;
  onBack(): void;
  onOpenRoom(target: OpenTarget): void;
  onOpenMessage(target: OpenTarget): void;
}

export const SEARCH_PAGE_SIZE = 20;
/** A further page loads once the results are scrolled this close to their end. */
export const LOAD_MORE_DISTANCE_PX = 120;

export const TOO_SHORT_NOTICE = '검색어는 2자 이상 입력해 주세요';
export const TOO_LONG_NOTICE = '검색어는 50자까지 입력할 수 있어요';
export const SEARCH_FAILED_TEXT = '검색에 실패했어요. 잠시 후 다시 시도해 주세요';

type Cursor = number | string;

/** Enter or Escape that belongs to an input-method composition is not ours. */
function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {splitSearchHits(text, query).map((segment, index) =>
        segment.hit ? (
          <mark key={index} class="lm-search-hit">
            {segment.text}
          </mark>
        ) : (
          segment.text
        ),
      )}
    </>
  );
}

export function ChatSearchScreen({ token, onBack, onOpenRoom, onOpenMessage }: ChatSearchScreenProps) {
  const [input, setInput] = useState('');
  const [submitted, setSubmitted] = useState('');
  const [rooms, setRooms] = useState<RoomSummary[]>([]);
  const [results, setResults] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [recent, setRecent] = useState<string[]>(loadRecentSearches);

  // What the asynchronous steps check against; state alone would be one render late.
  const live = useRef({
    mounted: true,
    generation: 0,
    submitted: '',
    cursor: null as Cursor | null,
    loadingMore: false,
    token,
  });
  live.current.token = token;
  const field = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const latestBack = useRef(onBack);
  latestBack.current = onBack;

  useEffect(() => {
    const state = live.current;
    state.mounted = true;
    field.current?.focus();
    void loadSearchRooms(token).then((rows) => {
      if (state.mounted) setRooms(rows);
    });
    return () => {
      state.mounted = false;
    };
    // The rooms are read once per visit of the screen.
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || isComposing(event)) return;
      event.preventDefault();
      latestBack.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const runQuery = async (text: string) => {
    const check = validateSearchQuery(text);
    if (!check.ok) {
      setNotice(check.reason === 'too_short' ? TOO_SHORT_NOTICE : TOO_LONG_NOTICE);
      return;
    }
    const query = check.query;
    const state = live.current;
    const generation = ++state.generation;
    state.submitted = query;
    state.loadingMore = false;
    setNotice(null);
    setError(null);
    setSearching(true);
    setSubmitted(query);
    setLoadingMore(false);
    const current = () => state.mounted && state.generation === generation;
    try {
      const page = await chatApiClient.searchChatMessages(state.token, { q: query, limit: SEARCH_PAGE_SIZE });
      if (!current()) return;
      state.cursor = page.nextCursor ?? null;
      setResults(page.items ?? []);
      setRecent(addRecentSearch(query));
    } catch {
      if (!current()) return;
      state.cursor = null;
      setResults([]);
      setError(SEARCH_FAILED_TEXT);
    } finally {
      if (current()) setSearching(false);
    }
  };

  const loadMore = async () => {
    const state = live.current;
    if (state.cursor === null || state.loadingMore || !state.submitted) return;
    const generation = state.generation;
    const current = () => state.mounted && state.generation === generation;
    state.loadingMore = true;
    setLoadingMore(true);
    try {
      const page = await chatApiClient.searchChatMessages(state.token, {
        q: state.submitted,
        limit: SEARCH_PAGE_SIZE,
        before: state.cursor,
      });
      if (!current()) return;
      state.cursor = page.nextCursor ?? null;
      const more = page.items ?? [];
      setResults((shown) => [...shown, ...more]);
    } catch {
      // Silent: the cursor stays, so scrolling near the end again retries.
    } finally {
      if (current()) {
        state.loadingMore = false;
        setLoadingMore(false);
      }
    }
  };

  const checkNearEnd = () => {
    const element = panel.current;
    if (!element) return;
    const distance = element.scrollHeight - element.scrollTop - element.clientHeight;
    if (distance <= LOAD_MORE_DISTANCE_PX) void loadMore();
  };

  // A page that does not fill the panel gives nothing to scroll, so look once it is laid out too.
  useLayoutEffect(() => {
    if (results.length > 0 && !searching) checkNearEnd();
  }, [results, searching]);

  const onFieldKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || isComposing(event)) return;
    event.preventDefault();
    void runQuery(event.currentTarget.value);
  };

  const onFieldInput = (event: JSX.TargetedEvent<HTMLInputElement>) => {
    setInput(event.currentTarget.value);
    if (notice !== null) setNotice(null);
  };

  const runRecent = (query: string) => {
    setInput(query);
    void runQuery(query);
  };

  const openRoom = (row: RoomSummary) => {
    const kind = rowKind(row);
    const target: OpenTarget = { roomId: row.roomId };
    if (kind === 'dm') target.peerNickname = row.peer?.nickname || '회원';
    if (kind === 'group' && row.name !== undefined) target.roomName = row.name;
    onOpenRoom(target);
  };

  const openHit = (hit: SearchHit) => {
    const title = roomTitleForKey(hit.room_id, rooms);
    const target: OpenTarget = { roomId: hit.room_id, jumpSeq: hit.seq };
    if (title.kind === 'dm' && title.peer) target.peerNickname = title.peer.nickname;
    if (title.kind === 'group') target.roomName = title.title;
    onOpenMessage(target);
  };

  const roomMatches = submitted ? matchRoomsByName(rooms, submitted) : [];

  let content: JSX.Element;
  if (searching) {
    content = (
      <div class="lm-chat-search__state" role="status">
        찾는 중…
      </div>
    );
  } else if (error !== null) {
    content = (
      <div class="lm-chat-search__state" role="alert">
        <span>{error}</span>
        <button
          type="button"
          class="lm-chat-search__retry"
          aria-label="검색 다시 시도"
          onClick={() => void runQuery(live.current.submitted)}
        >
          다시 시도
        </button>
      </div>
    );
  } else if (submitted && roomMatches.length === 0 && results.length === 0) {
    content = <div class="lm-chat-search__state">{`'${submitted}' 에 대한 결과가 없어요`}</div>;
  } else if (submitted) {
    content = (
      <div ref={panel} class="lm-chat-search__results" onScroll={checkNearEnd}>
        {roomMatches.length > 0 && (
          <section>
            <h2 class="lm-chat-search__section">채팅방</h2>
            {roomMatches.map((row) => {
              const title = roomDisplayTitle(row);
              return (
                <button
                  key={row.roomId}
                  type="button"
                  class="lm-chat-search__room"
                  aria-label={`${title} 열기`}
                  onClick={() => openRoom(row)}
                >
                  <span class="lm-chat-search__room-avatar" aria-hidden="true">
                    {rowKind(row) === 'dm' ? avatarInitial(title) : <Icon name="messages-square" size={16} />}
                  </span>
                  <span class="lm-chat-search__room-title">
                    <Highlighted text={title} query={submitted} />
                  </span>
                </button>
              );
            })}
          </section>
        )}
        {results.length > 0 && (
          <section>
            <h2 class="lm-chat-search__section">메시지</h2>
            {results.map((hit) => {
              const roomTitle = roomTitleForKey(hit.room_id, rooms).title;
              const sender = hit.sender_nickname || '회원';
              const label = mediaLabel(hit);
              const time = roomTimeLabel(hit.created_at);
              const snippet = searchSnippet(hit.content, submitted);
              // The name says all the button shows (what it does first, then the time and the
              // excerpt); the visible lines are not read a second time.
              const extra = [time, `${label ? `${label} ` : ''}${snippet}`.trim()].filter(Boolean);
              return (
                <button
                  key={`${hit.room_id}/${hit.id}`}
                  type="button"
                  class="lm-chat-search__hit"
                  aria-label={[`${roomTitle} ${sender} 메시지로 이동`, ...extra].join(', ')}
                  onClick={() => openHit(hit)}
                >
                  <span class="lm-chat-search__hit-head" aria-hidden="true">
                    <span class="lm-chat-search__hit-room">{roomTitle}</span>
                    <span class="lm-chat-search__hit-time">{time}</span>
                  </span>
                  <span class="lm-chat-search__hit-sender" aria-hidden="true">
                    {sender}
                  </span>
                  <span class="lm-chat-search__hit-text" aria-hidden="true">
                    {label && <span class="lm-chat-search__media">{`${label} `}</span>}
                    <Highlighted text={snippet} query={submitted} />
                  </span>
                </button>
              );
            })}
          </section>
        )}
        {loadingMore && (
          <div class="lm-chat-search__more" role="status">
            더 불러오는 중…
          </div>
        )}
      </div>
    );
  } else {
    content = (
      <div class="lm-chat-search__recent">
        {recent.length > 0 && (
          <>
            <h2 class="lm-chat-search__recent-title">최근 검색어</h2>
            <ul class="lm-chat-search__chips">
              {recent.map((query) => (
                <li key={query} class="lm-chat-search__chip">
                  <button
                    type="button"
                    class="lm-chat-search__chip-text"
                    aria-label={`${query} 다시 검색`}
                    onClick={() => runRecent(query)}
                  >
                    {query}
                  </button>
                  <button
                    type="button"
                    class="lm-chat-search__chip-remove"
                    aria-label={`${query} 삭제`}
                    onClick={() => setRecent(removeRecentSearch(query))}
                  >
                    <Icon name="x" size={12} />
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    );
  }

  return (
    <section class="lm-chat-search">
      <div class="lm-chat-search__bar">
        <button type="button" class="lm-chat-search__back" aria-label="뒤로" onClick={() => onBack()}>
          <Icon name="chevron-left" size={18} />
        </button>
        <input
          ref={field}
          class="lm-chat-search__field"
          type="text"
          placeholder="메시지·대화 상대 검색"
          aria-label="메시지·대화 상대 검색"
          autoComplete="off"
          spellcheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          value={input}
          onInput={onFieldInput}
          onKeyDown={onFieldKeyDown}
        />
      </div>
      {notice !== null && (
        <div class="lm-chat-search__notice" role="alert">
          {notice}
        </div>
      )}
      {content}
    </section>
  );
}
