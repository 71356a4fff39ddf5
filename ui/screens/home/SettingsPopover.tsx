// The settings popover over the home frame: it takes focus, keeps Tab inside, and gives focus back
// to the settings button when it closes.

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from '../viewers/FocusTrap';

export function SettingsPopover({ onClose, children }: { onClose: () => void; children: ComponentChildren }) {
  const pop = useRef<HTMLDivElement>(null);
  useFocusTrap(pop);
  return (
    <>
      <button type="button" class="lm-settings-backdrop" aria-label="설정 닫기" tabIndex={-1} onClick={onClose} />
      <div ref={pop} class="lm-settings-pop" tabIndex={-1}>
        {children}
      </div>
    </>
  );
}
