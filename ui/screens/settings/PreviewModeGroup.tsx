import { useId } from 'preact/hooks';
import type { PreviewMode } from '../../services/NotifySettings';

const OPTIONS: readonly { value: PreviewMode; label: string; hint: string }[] = [
  { value: 'full', label: '이름과 내용', hint: '보낸 사람과 메시지 내용을 알림에 표시' },
  { value: 'nameOnly', label: '이름만', hint: '내용은 "새 메시지"로만 표시' },
  { value: 'none', label: '표시 안 함', hint: '"새 메시지가 도착했어요"만 표시' },
];

export interface PreviewModeGroupProps {
  value: PreviewMode;
  onChange(mode: PreviewMode): void;
}

/** How much a notification reveals. */
export function PreviewModeGroup({ value, onChange }: PreviewModeGroupProps) {
  const id = useId();
  return (
    <fieldset class="lm-settings__group">
      <legend class="lm-settings__legend">알림 내용 표시</legend>
      {OPTIONS.map((option) => (
        <label key={option.value} class="lm-settings__row" title={option.hint}>
          <input
            type="radio"
            name="lm-preview-mode"
            value={option.value}
            checked={value === option.value}
            onChange={() => onChange(option.value)}
            aria-label={option.label}
            aria-describedby={`${id}-${option.value}`}
          />
          <span>{option.label}</span>
          <span id={`${id}-${option.value}`} class="lm-settings__hint">
            {option.hint}
          </span>
        </label>
      ))}
    </fieldset>
  );
}
