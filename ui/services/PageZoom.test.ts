import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from './memoryStorage.fixture';
import { createPageZoomStore, PAGE_ZOOM_KEY, parsePageZoom, stepZoom } from './PageZoom';

describe('page zoom', () => {
  it.each([
    ['missing', undefined, 1],
    ['not a record', [1.5], 1],
    ['not a number', { level: '1.5' }, 1],
    ['not finite', { level: null }, 1],
    ['a step', { level: 1.25 }, 1.25],
    ['between steps snaps to the nearest', { level: 1.3 }, 1.25],
    ['beyond the largest', { level: 9 }, 2],
    ['below the smallest', { level: 0.1 }, 0.8],
  ])('reads %s', (_name, stored, level) => {
    expect(parsePageZoom(stored)).toEqual({ level });
  });

  it.each<[number, 1 | -1, number]>([
    [1, 1, 1.1],
    [1.1, 1, 1.25],
    [1, -1, 0.9],
    [2, 1, 2],
    [0.8, -1, 0.8],
  ])('steps from %s by %s to %s', (from, direction, to) => {
    expect(stepZoom(from, direction)).toBe(to);
  });

  it('keeps the level and tells listeners only of changes', () => {
    const storage = new MemoryStorage({ [PAGE_ZOOM_KEY]: '{"level":1.5}' });
    const store = createPageZoomStore(storage);
    const listener = vi.fn();
    store.subscribePageZoom(listener);
    store.stepPageZoom(1);
    store.stepPageZoom(1);
    store.setPageZoom(2);
    expect(listener.mock.calls).toEqual([[{ level: 1.75 }], [{ level: 2 }]]);
    expect(createPageZoomStore(storage).getPageZoom()).toEqual({ level: 2 });
  });
});
