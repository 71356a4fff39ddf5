import { useEffect, useRef } from 'preact/hooks';

/**
 * Escape anywhere closes the overlay, and the key stops here: nothing behind it (the room's own
 * keys, the composer's picker) sees it.
 */
export function useEscapeKey(close: () => void): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);
}
