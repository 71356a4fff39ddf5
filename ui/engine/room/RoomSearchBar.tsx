// The in-room search bar: the query field, and after the first search the position among the
// hits with the buttons that step through them.

import type { JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useFocusReturn } from '../focus/focusReturn';
import { Icon } from '../Icon';

export interface RoomSearchCount {
  /** Zero-based position of the current hit. */
  index: number;
  total: number;
  capped: boolean;
}

export interface RoomSearchBarProps {
  query: string;
  onQueryChange: (query: string) => void;
  /** Enter: a new search, or on the same query the next hit (`backward`: Shift+Enter, the previous). */
  onSubmit: (backward: boolean) => void;
  onClose: () => void;
  /** Absent until the first search has run. */
  count: RoomSearchCount | null;
  onOlder: () => void;
  onNewer: () => void;
  /** A jump is loading. */
  busy: boolean;
  /** Each advance focuses the field and selects its text. */
  focusCounter: number;
}

export function RoomSearchBar(props: RoomSearchBarProps) {
  const { query, count, busy, focusCounter } = props;
  const field = useRef<HTMLInputElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  // Closing gives focus back to where the search was opened from (the composer, a message).
  useFocusReturn(bar);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [focusCounter]);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    // Enter that confirms an input-method composition is not a submit.
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    props.onSubmit(event.shiftKey);
  };

  const navDisabled = !count || count.total === 0 || busy;

  return (
    <div ref={bar} class="lm-room-search">
      <div class="lm-room-search__bar">
        <button type="button" class="lm-icon-btn" aria-label="검색 닫기" title="검색 닫기" onClick={() => props.onClose()}>
          <Icon name="chevron-left" size={16} />
        </button>
        <input
          ref={field}
          class="lm-room-search__field"
          type="text"
          placeholder="이 방에서 검색"
          aria-label="이 방에서 검색"
          autoComplete="off"
          spellcheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          value={query}
          onInput={(event) => props.onQueryChange(event.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" class="lm-icon-btn" aria-label="검색 취소" title="검색 취소" onClick={() => props.onClose()}>
          <Icon name="x" size={16} />
        </button>
      </div>
      {count && (
        <div class="lm-room-search__count">
          <span class="lm-room-search__counter" role="status">
            {count.total > 0 ? `${count.index + 1}/${count.total}` : '결과 없음'}
          </span>
          {count.capped && <span class="lm-room-search__capped">최근 200개까지만 찾았어요</span>}
          <button
            type="button"
            class="lm-room-search__nav"
            aria-label="이전(더 과거) 결과"
            title="이전(더 과거) 결과"
            disabled={navDisabled}
            onClick={() => props.onOlder()}
          >
            <Icon name="chevron-up" size={14} />
          </button>
          <button
            type="button"
            class="lm-room-search__nav"
            aria-label="다음(더 최신) 결과"
            title="다음(더 최신) 결과"
            disabled={navDisabled}
            onClick={() => props.onNewer()}
          >
            <Icon name="chevron-down" size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
