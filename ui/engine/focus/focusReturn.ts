// Where focus goes back to when an overlay, a bar or a screen that took it goes away.
//
// The web view does not focus a button that is clicked with the mouse, so "the element that had
// focus" is often the page body; the element last pressed stands in for it then.

import { useLayoutEffect } from 'preact/hooks';

const PRESSABLE = 'button, a[href], input, select, textarea, summary, [tabindex]';

let lastPressed: HTMLElement | null = null;
let tracking: Document | null = null;

function onPress(event: Event): void {
  const target = event.target;
  const found = target instanceof Element ? target.closest(PRESSABLE) : null;
  lastPressed = found instanceof HTMLElement ? found : null;
}

/** Remembers the control each press lands on; once per document. */
export function trackPresses(doc: Document = document): void {
  if (tracking === doc) return;
  tracking?.removeEventListener('mousedown', onPress, true);
  tracking = doc;
  lastPressed = null;
  doc.addEventListener('mousedown', onPress, true);
}

/** The control that opened what is about to show: the focused element, else the one last pressed. */
export function currentOpener(doc: Document = document): HTMLElement | null {
  const active = doc.activeElement;
  if (active instanceof HTMLElement && active !== doc.body) return active;
  return lastPressed?.isConnected ? lastPressed : null;
}

/**
 * Gives focus back to `opener` when focus was inside `container` or fell to the page body; focus
 * the member already moved elsewhere stays where it is.
 */
export function returnFocus(opener: HTMLElement | null, container: Element | null, doc: Document = document): void {
  const active = doc.activeElement;
  const lost = !active || active === doc.body || (container !== null && container.contains(active));
  if (lost && opener?.isConnected) opener.focus();
}

/** For as long as the component is mounted: on unmount, focus goes back to whatever opened it. */
export function useFocusReturn(container?: { current: Element | null }): void {
  useLayoutEffect(() => {
    const opener = currentOpener();
    return () => {
      const el = container?.current ?? null;
      returnFocus(opener, el);
      // The container may still be in the page while it unmounts: look again once it is gone.
      if (!opener?.isConnected) return;
      queueMicrotask(() => returnFocus(opener, null));
    };
  }, []);
}
