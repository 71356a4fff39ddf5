// The home screen's own shortcuts: Ctrl+K opens the quick switcher; Alt+Shift+Down or Ctrl+PageDown
// opens the next room with unread messages. The second chord is there because window managers
// keep Alt+Shift+Down for themselves (openbox sends the window to another desktop with it), while
// no default of GNOME, KDE Plasma or openbox takes Ctrl+PageDown.

export type SwitcherKey = 'openSwitcher' | 'nextUnread' | null;

export function switcherKeyOf(event: KeyboardEvent): SwitcherKey {
  if (event.isComposing) return null;
  // The physical key too, so that the shortcut works under a Korean keyboard layout ("ㅏ").
  const isK = event.key === 'k' || event.key === 'K' || event.code === 'KeyK';
  if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && isK) return 'openSwitcher';
  if (event.altKey && event.shiftKey && !event.ctrlKey && !event.metaKey && event.key === 'ArrowDown') return 'nextUnread';
  if (event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.key === 'PageDown') return 'nextUnread';
  return null;
}
