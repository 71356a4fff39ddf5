// How wide the member made the chat list beside the open room (wide windows): kept in local
// storage so that the next start shows the same split.
import { isRecord } from './jsonBody';
import { createRecordStore, type Listener } from './recordStore';
import { pageStorage, type KeyValueStorage } from './storage';

export const LIST_PANE_WIDTH_KEY = 'lm_list_pane_width';

/** Narrower, a row's name and time no longer share a line; wider, the room loses too much. */
export const LIST_PANE_MIN_PX = 260;
export const LIST_PANE_MAX_PX = 480;
export const LIST_PANE_DEFAULT_PX = 320;

export interface ListPaneWidth {
  width: number;
}

/** Whole pixels within the bounds; anything that is not a finite number is the default. */
export function clampListPaneWidth(width: unknown): number {
  if (typeof width !== 'number' || !Number.isFinite(width)) return LIST_PANE_DEFAULT_PX;
  return Math.min(LIST_PANE_MAX_PX, Math.max(LIST_PANE_MIN_PX, Math.round(width)));
}

export function parseListPaneWidth(stored: unknown): ListPaneWidth {
  return { width: clampListPaneWidth(isRecord(stored) ? stored.width : undefined) };
}

export function createListPaneWidthStore(storage: KeyValueStorage) {
  const store = createRecordStore(storage, LIST_PANE_WIDTH_KEY, parseListPaneWidth);
  return {
    getListPaneWidth: () => store.get().width,
    setListPaneWidth: (width: number) => {
      const next = clampListPaneWidth(width);
      if (next !== store.get().width) store.set({ width: next });
    },
    subscribeListPaneWidth: (listener: Listener<ListPaneWidth>) => store.subscribe(listener),
  };
}

export const { getListPaneWidth, setListPaneWidth, subscribeListPaneWidth } = createListPaneWidthStore(pageStorage);
