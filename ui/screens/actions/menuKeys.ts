// The keys of a menu (message menu, room menus): arrows move between the items and wrap, Home
// and End go to the ends, Tab leaves the menu by closing it. Escape is each menu's own.

import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { useFocusReturn } from '../../engine/focus/focusReturn';

function menuItems(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter((el) => !el.hasAttribute('disabled'));
}

/** Handles one key inside the menu; true when the menu took it. */
export function menuKeyDown(event: KeyboardEvent, menu: HTMLElement, close: () => void): boolean {
  const items = menuItems(menu);
  if (items.length === 0) return false;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (event.key) {
    case 'ArrowDown':
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case 'ArrowUp':
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = items.length - 1;
      break;
    case 'Tab':
      event.preventDefault();
      close();
      return true;
    default:
      return false;
  }
  event.preventDefault();
  items[next]!.focus();
  return true;
}

/**
 * A menu takes focus on its first item when it opens, answers the menu keys, and gives focus back
 * to the control it was opened from when it closes.
 */
export function useMenuKeys(ref: RefObject<HTMLElement>, close: () => void): void {
  useFocusReturn(ref);
  useEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    menuItems(menu)[0]?.focus();
    const onKey = (event: KeyboardEvent) => menuKeyDown(event, menu, close);
    menu.addEventListener('keydown', onKey);
    return () => menu.removeEventListener('keydown', onKey);
  }, []);
}
