import { describe, expect, it } from 'vitest';
import { clampMenuPosition, DM_MENU_HEIGHT } from './menuPosition';

describe('clampMenuPosition', () => {
  it.each<[string, [number, number, number], { left: number; top: number }]>([
    ['inside stays at the pointer', [100, 120, DM_MENU_HEIGHT], { left: 100, top: 120 }],
    ['near the right edge moves left', [790, 100, DM_MENU_HEIGHT], { left: 800 - 140 - 8, top: 100 }],
    ['near the bottom moves up', [100, 590, DM_MENU_HEIGHT], { left: 100, top: 600 - 168 - 8 }],
    ['group menu with one item', [100, 590, 48], { left: 100, top: 600 - 48 - 8 }],
    ['top-left corner keeps the margin', [0, 2, DM_MENU_HEIGHT], { left: 8, top: 8 }],
    ['window smaller than the menu keeps the margin', [50, 50, 700], { left: 50, top: 8 }],
  ])('%s', (_name, [x, y, h], expected) => {
    expect(clampMenuPosition(x, y, h, 800, 600)).toEqual(expected);
  });
});
