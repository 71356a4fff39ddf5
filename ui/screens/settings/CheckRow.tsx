import { useId } from 'preact/hooks';

export interface CheckRowProps {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  hint?: string;
  /** The row's tooltip. */
  title?: string;
}

/** One labelled check box of the settings panel. */
export function CheckRow({ label, checked, onChange, disabled = false, hint, title }: CheckRowProps) {
  const hintId = useId();
  return (
    <label class="lm-settings__row" title={title}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        // Named by its label alone; the hint beside it is a description.
        aria-label={label}
        aria-describedby={hint !== undefined ? hintId : undefined}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span>{label}</span>
      {hint !== undefined && (
        <span id={hintId} class="lm-settings__hint">
          {hint}
        </span>
      )}
    </label>
  );
}
