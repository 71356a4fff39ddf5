// Tab past the page's last control (or Shift+Tab before its first) comes round to the other end
// instead of leaving the page: in the shell, focus would go to the window's own widgets, which have
// no name and show no focus.

const CANDIDATES =
  'a[href], button, input, select, textarea, [tabindex], [contenteditable=""], [contenteditable="true"]';

function isTabbable(element: HTMLElement): boolean {
  if (element.tabIndex < 0) return false;
  if ((element as HTMLButtonElement).disabled === true) return false;
  if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
  if (element.closest('[inert], [hidden]')) return false;
  // Not drawn (display: none, or inside such a box) or invisible: Tab skips it.
  if (element.getClientRects().length === 0) return false;
  return getComputedStyle(element).visibility !== 'hidden';
}

/** The page's controls that Tab visits, in document order. */
export function tabbables(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(isTabbable);
}

/** Handles one key press; true when it moved focus round to the other end. */
export function wrapTab(event: KeyboardEvent): boolean {
  if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return false;
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return false;
  const stops = tabbables();
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return false;
  const target = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
  if (!target) return false;
  event.preventDefault();
  target.focus();
  return true;
}

/**
 * Keeps Tab inside the page while installed; returns its removal. On the window, so that the
 * overlays' own traps (on the document) act first.
 */
export function installFocusWrap(): () => void {
  const onKey = (event: KeyboardEvent) => void wrapTab(event);
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
