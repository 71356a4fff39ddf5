// Whether the signed-in frame is wide enough for the chat list and the open room side by side.

import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';

/**
 * The narrowest frame that shows both panes: the list pane and a room pane whose header still
 * holds the back button, a ten-character title, the search button, the nickname, the connection
 * state and the log-out button on one line.
 */
export const WIDE_MIN_WIDTH_PX = 900;

export function isWideWidth(width: number): boolean {
  return Number.isFinite(width) && width >= WIDE_MIN_WIDTH_PX;
}

/** Measures the element itself (not the screen), and again whenever its size changes. */
export function useWideLayout(ref: RefObject<HTMLElement>): boolean {
  const [wide, setWide] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setWide(isWideWidth(element.clientWidth));
    measure();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', measure);
      return () => window.removeEventListener('resize', measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return wide;
}
