// Quiet hours in the settings panel: the switch, the daily range and, while the range holds, a
// line saying so.

import { useEffect, useId, useReducer } from 'preact/hooks';
import '../../styles/quiet-hours.css';
import { clockText, parseClock, quietLineText, watchQuietHours, type QuietHours } from '../../services/notify';

export interface QuietHoursGroupProps {
  value: QuietHours;
  onChange(next: QuietHours): void;
}

export function QuietHoursGroup({ value, onChange }: QuietHoursGroupProps) {
  const id = useId();
  // The line appears and goes at the range's edges while the panel stays open.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => watchQuietHours(redraw), []);
  const line = quietLineText(value, new Date());

  const timeField = (which: 'start' | 'end', label: string) => (
    <label class="lm-quiet__time">
      <span>{label}</span>
      <input
        type="time"
        step={60}
        aria-label={`방해 금지 ${label} 시각`}
        value={clockText(value[which])}
        disabled={!value.enabled}
        onChange={(event) => {
          const minutes = parseClock(event.currentTarget.value);
          if (minutes === null) event.currentTarget.value = clockText(value[which]);
          else if (minutes !== value[which]) onChange({ ...value, [which]: minutes });
        }}
      />
    </label>
  );

  return (
    <fieldset class="lm-settings__group lm-quiet" aria-describedby={`${id}-hint`}>
      <legend class="lm-settings__legend">방해 금지 시간</legend>
      {line !== null && (
        <div class="lm-quiet__line" role="status">
          {line}
        </div>
      )}
      <label class="lm-settings__row">
        <input
          type="checkbox"
          checked={value.enabled}
          aria-label="방해 금지 시간 사용"
          onChange={(event) => onChange({ ...value, enabled: event.currentTarget.checked })}
        />
        <span>방해 금지 시간 사용</span>
      </label>
      <div class="lm-quiet__range">
        {timeField('start', '시작')}
        <span aria-hidden="true">~</span>
        {timeField('end', '끝')}
      </div>
      <p id={`${id}-hint`} class="lm-settings__hint lm-quiet__hint">
        매일 이 시간에는 알림이 오지 않아요 (자정을 넘겨도 돼요)
      </p>
    </fieldset>
  );
}
