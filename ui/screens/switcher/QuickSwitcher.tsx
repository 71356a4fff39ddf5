// Ctrl+K's dialog: a field and the rooms it names, chosen with Up/Down and opened with Enter.

import type { JSX } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import '../../styles/switcher.css';
import { unreadBadgeText } from '../../engine/roomRows';
import { matchRooms, SWITCHER_QUERY_LIMIT } from '../../engine/switcher/matchRooms';
import type { RoomSummary } from '../../services/wire';

/** Rooms listed at most; typing narrows the rest. */
export const SWITCHER_ROWS_SHOWN = 20;
export const SWITCHER_TITLE = '대화방 빠른 이동';
export const SWITCHER_EMPTY_TEXT = '맞는 대화방이 없어요';

export interface QuickSwitcherProps {
  rows: readonly RoomSummary[];
  onOpen(row: RoomSummary): void;
  onClose(): void;
}

export function QuickSwitcher({ rows, onOpen, onClose }: QuickSwitcherProps) {
  const [query, setQuery] = useState('');
  const [highlighted, setHighlighted] = useState(0);
  const fieldRef = useRef<HTMLInputElement>(null);
  const matches = useMemo(() => matchRooms(rows, query).slice(0, SWITCHER_ROWS_SHOWN), [rows, query]);
  const active = matches.length === 0 ? -1 : Math.min(highlighted, matches.length - 1);

  // Focus goes back where it was (the composer, a list row) when the dialog closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    fieldRef.current?.focus();
    return () => before?.focus();
  }, []);

  useEffect(() => {
    document.getElementById(`lm-switcher-opt-${active}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    // Keys that end or steer a Hangul composition belong to the input method.
    if (event.isComposing || event.keyCode === 229) return;
    const count = matches.length;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        event.preventDefault();
        if (count > 0) setHighlighted((active + (event.key === 'ArrowDown' ? 1 : count - 1)) % count);
        return;
      case 'Enter': {
        event.preventDefault();
        const chosen = matches[active];
        if (chosen) onOpen(chosen.row);
        return;
      }
      case 'Escape':
        // The dialog alone closes: the screens behind must not hide the window.
        event.preventDefault();
        event.stopPropagation();
        onClose();
        return;
    }
  };

  return (
    <div class="lm-switcher-layer">
      <button type="button" class="lm-switcher-backdrop" aria-label="빠른 이동 닫기" tabIndex={-1} onClick={onClose} />
      <div class="lm-switcher" role="dialog" aria-modal="true" aria-label={SWITCHER_TITLE}>
        <input
          ref={fieldRef}
          class="lm-switcher__field"
          type="text"
          role="combobox"
          aria-label="대화방 이름"
          aria-expanded={matches.length > 0}
          aria-controls="lm-switcher-list"
          aria-autocomplete="list"
          aria-activedescendant={active >= 0 ? `lm-switcher-opt-${active}` : undefined}
          placeholder="대화방 이름 또는 초성 (예: ㅈㅁ)"
          maxLength={SWITCHER_QUERY_LIMIT}
          value={query}
          onInput={(event) => {
            setQuery(event.currentTarget.value);
            setHighlighted(0);
          }}
          onKeyDown={onKeyDown}
        />
        {matches.length > 0 ? (
          <ul id="lm-switcher-list" class="lm-switcher__list" role="listbox" aria-label="대화방">
            {matches.map((match, index) => {
              const badge = unreadBadgeText(match.row);
              return (
                <li
                  key={match.row.roomId}
                  id={`lm-switcher-opt-${index}`}
                  class={index === active ? 'lm-switcher__item lm-switcher__item--active' : 'lm-switcher__item'}
                  role="option"
                  aria-selected={index === active}
                  // The field keeps the focus; a click opens the room.
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => onOpen(match.row)}
                >
                  <span class="lm-switcher__name">{match.title}</span>
                  {badge && (
                    <span class="lm-switcher__badge" aria-label={`안 읽음 ${badge}건`}>
                      {badge}
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        ) : (
          <p class="lm-switcher__empty" role="status">
            {SWITCHER_EMPTY_TEXT}
          </p>
        )}
      </div>
    </div>
  );
}
