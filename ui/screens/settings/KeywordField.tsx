import { useState } from 'preact/hooks';
import { getNotifySettings, updateNotifySettings } from '../../services/NotifySettings';
import { parseKeywords } from '../../services/parseKeywords';

/**
 * Keyword alerts. Typing changes only the field; leaving it saves the cleaned-up list and shows it
 * back. The text is read once when the panel opens, so a change elsewhere never eats an edit.
 */
export function KeywordField() {
  const [text, setText] = useState(() => getNotifySettings().keywords.join(', '));

  const commit = (value: string) => {
    const keywords = parseKeywords(value);
    updateNotifySettings({ keywords });
    setText(keywords.join(', '));
  };

  return (
    <fieldset class="lm-settings__group">
      <legend class="lm-settings__legend">키워드 알림</legend>
      <input
        type="text"
        class="lm-settings__keywords"
        aria-label="키워드 알림"
        placeholder="예: 서현점, 발주"
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
        // The field's own value: the last keystroke may not have reached the state yet.
        onBlur={(event) => commit(event.currentTarget.value)}
      />
      <p class="lm-settings__hint">쉼표로 구분 — 알림을 꺼 둔 방에서도 이 단어가 오면 알려드려요</p>
    </fieldset>
  );
}
