// Where a room menu opens: at the pointer, kept inside the window with a margin.

export const MENU_WIDTH = 140;
export const MENU_MARGIN = 8;
export const DM_MENU_HEIGHT = 168;
export const GROUP_MENU_ITEM_HEIGHT = 48;

export interface MenuPosition {
  left: number;
  top: number;
}

export function clampMenuPosition(
  x: number,
  y: number,
  menuHeight: number,
  windowWidth: number,
  windowHeight: number,
): MenuPosition {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, windowWidth - MENU_WIDTH - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, windowHeight - menuHeight - MENU_MARGIN)),
  };
}
