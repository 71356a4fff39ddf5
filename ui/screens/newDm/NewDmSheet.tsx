// The full-window sheet that finds a member by nickname as the member types and opens a DM.

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../Icon';
import type { DmSelection } from '../home/homeView';
import { useFocusTrap } from '../viewers/FocusTrap';
import { openDmForUser } from '../home/openDmForUser';
import { chatApiClient } from '../../services/ChatApiClient';
import type { MentionRef } from '../../services/wire';

export interface NewDmSheetProps {
  token: string;
  onClose(): void;
  onOpened(selection: DmSelection): void;
  onNotice(text: string): void;
}

export const LOOKUP_DELAY_MS = 150;
export const LOOKUP_MIN_LENGTH = 2;

export function NewDmSheet({ token, onClose, onOpened, onNotice }: NewDmSheetProps) {
  const [query, setQuery] = useState('');
  // null: no lookup applies (too short, or none answered yet).
  const [suggestions, setSuggestions] = useState<MentionRef[] | null>(null);
  const [busy, setBusy] = useState(false);

  const live = useRef({
    closed: false,
    lastQuery: '',
    busy: false,
    timer: undefined as ReturnType<typeof setTimeout> | undefined,
    token,
  });
  live.current.token = token;
  const field = useRef<HTMLInputElement>(null);
  // Tab stays in the sheet; closing it gives focus back to the button that opened it.
  const sheet = useRef<HTMLDivElement>(null);
  useFocusTrap(sheet);

  useEffect(() => {
    const state = live.current;
    state.closed = false;
    field.current?.focus();
    return () => {
      state.closed = true;
      clearTimeout(state.timer);
    };
  }, []);

  const lookUp = async (trimmed: string) => {
    const state = live.current;
    let users: MentionRef[];
    try {
      users = (await chatApiClient.getChatMentionSuggestions(state.token, trimmed)).users ?? [];
    } catch {
      users = [];
    }
    // An answer for an outdated query, or for a closed sheet, is dropped.
    if (state.closed || state.lastQuery !== trimmed) return;
    setSuggestions(users);
  };

  const onInput = (event: JSX.TargetedEvent<HTMLInputElement>) => {
    const text = event.currentTarget.value;
    const state = live.current;
    const trimmed = text.trim();
    setQuery(text);
    state.lastQuery = trimmed;
    clearTimeout(state.timer);
    state.timer = undefined;
    if (trimmed.length < LOOKUP_MIN_LENGTH) {
      setSuggestions(null);
      return;
    }
    state.timer = setTimeout(() => {
      state.timer = undefined;
      void lookUp(trimmed);
    }, LOOKUP_DELAY_MS);
  };

  const choose = async (member: MentionRef) => {
    const state = live.current;
    if (state.busy) return;
    state.busy = true;
    setBusy(true);
    const result = await openDmForUser(state.token, member.userId, member.nickname);
    state.busy = false;
    if (state.closed) return;
    setBusy(false);
    if (result.ok) {
      onOpened(result.selection);
      onClose();
    } else {
      onNotice(result.message);
    }
  };

  const hint =
    suggestions === null ? '두 글자 이상 입력해 주세요.' : suggestions.length === 0 ? '검색 결과가 없어요.' : null;

  return (
    <div ref={sheet} class="lm-sheet" role="dialog" aria-modal="true" aria-label="새 대화">
      <div class="lm-sheet__head">
        <h2 class="lm-sheet__title">새 대화</h2>
        <button type="button" class="lm-sheet__close" aria-label="닫기" onClick={() => onClose()}>
          <Icon name="x" size={16} />
        </button>
      </div>
      <input
        ref={field}
        class="lm-sheet__field"
        type="text"
        placeholder="닉네임으로 검색"
        aria-label="닉네임으로 검색"
        autoComplete="off"
        spellcheck={false}
        value={query}
        onInput={onInput}
      />
      {hint !== null || suggestions === null ? (
        <div class="lm-sheet__body">
          <p class="lm-sheet__hint">{hint}</p>
        </div>
      ) : (
        <ul class="lm-sheet__body">
          {suggestions.map((member) => (
            <li key={member.userId}>
              <button type="button" class="lm-sheet__member" disabled={busy} onClick={() => void choose(member)}>
                {member.nickname}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
