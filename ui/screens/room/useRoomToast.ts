// The room's own short-lived status line: each new text replaces the old one and restarts the
// timer.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export const ROOM_TOAST_MS = 3200;

export function useRoomToast(): [text: string | null, show: (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gone = useRef(false);

  useEffect(
    () => () => {
      gone.current = true;
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const show = useCallback((next: string) => {
    if (gone.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setText(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setText(null);
    }, ROOM_TOAST_MS);
  }, []);

  return [text, show];
}
