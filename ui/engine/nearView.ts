// Whether an element lies near the visible part of the scrolling list it sits in: pictures far
// from the view let go of their decoded pixels and take their address back when they come near.

import { useEffect, useState } from 'preact/hooks';

/** How far beyond the list's visible area, in its heights, an element still counts as near. */
export const NEAR_MARGIN = '300% 0px';

type Listener = (near: boolean) => void;

interface Watch {
  observer: IntersectionObserver;
  listeners: Map<Element, Listener>;
}

// One observer per scrolling list, shared by all of its pictures.
const watches = new WeakMap<Element, Watch>();

function watchOf(root: Element): Watch {
  let watch = watches.get(root);
  if (!watch) {
    const listeners = new Map<Element, Listener>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) listeners.get(entry.target)?.(entry.isIntersecting);
      },
      { root, rootMargin: NEAR_MARGIN },
    );
    watch = { observer, listeners };
    watches.set(root, watch);
  }
  return watch;
}

/**
 * True while the element is within `NEAR_MARGIN` of its scrolling ancestor's view (`rootSelector`);
 * always true where there is no such ancestor or no IntersectionObserver. `shown` says whether the
 * element is on the page yet.
 */
export function useNearView(ref: { current: Element | null }, rootSelector: string, shown: boolean): boolean {
  const [near, setNear] = useState(true);
  useEffect(() => {
    const element = ref.current;
    const root = element?.closest(rootSelector);
    if (!shown || !element || !root || typeof IntersectionObserver === 'undefined') return;
    const watch = watchOf(root);
    watch.listeners.set(element, setNear);
    watch.observer.observe(element);
    return () => {
      watch.observer.unobserve(element);
      watch.listeners.delete(element);
    };
  }, [ref, rootSelector, shown]);
  return near;
}
