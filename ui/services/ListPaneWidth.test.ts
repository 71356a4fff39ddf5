import { describe, expect, it } from 'vitest';
import { createListPaneWidthStore, LIST_PANE_WIDTH_KEY } from './ListPaneWidth';
import { MemoryStorage } from './memoryStorage.fixture';

describe('list pane width', () => {
  it.each([
    ['nothing stored', null, 320],
    ['a kept width', '{"width":400}', 400],
    ['below the bound', '{"width":12}', 260],
    ['above the bound', '{"width":5000}', 480],
    ['a fraction', '{"width":300.6}', 301],
    ['not a number', '{"width":"wide"}', 320],
    ['damaged', '{"width":', 320],
  ])('%s reads as %s px', (_, stored, expected) => {
    const storage = new MemoryStorage(stored === null ? {} : { [LIST_PANE_WIDTH_KEY]: stored });
    expect(createListPaneWidthStore(storage).getListPaneWidth()).toBe(expected);
  });

  it('keeps a new width within the bounds and writes only a change', () => {
    const storage = new MemoryStorage();
    const store = createListPaneWidthStore(storage);
    store.setListPaneWidth(900);
    expect(JSON.parse(storage.values.get(LIST_PANE_WIDTH_KEY)!)).toEqual({ width: 480 });
    store.setListPaneWidth(480);
    expect(storage.writes).toBe(1);
    expect(createListPaneWidthStore(storage).getListPaneWidth()).toBe(480);
  });
});
