// The page zoom the member chose (Ctrl+plus and Ctrl+minus, or settings' "글자 크기"): kept in
// local storage and handed to the shell's web view, which scales the whole page.
import { invoke, isInShell } from '../bridge/core';
import { isRecord } from './jsonBody';
import { createRecordStore, type Listener } from './recordStore';
import { pageStorage, type KeyValueStorage } from './storage';

export const PAGE_ZOOM_KEY = 'lm_page_zoom';

/** The levels the keys step through; 1 is the page as designed. */
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export interface PageZoom {
  level: number;
}

/** A stored level that is not one of the steps (an older or damaged record) snaps to the nearest. */
export function nearestZoomStep(level: number): number {
  let best: number = ZOOM_STEPS[0];
  for (const step of ZOOM_STEPS) {
    if (Math.abs(step - level) < Math.abs(best - level)) best = step;
  }
  return best;
}

export function parsePageZoom(stored: unknown): PageZoom {
  const value = isRecord(stored) ? stored.level : undefined;
  return { level: typeof value === 'number' && Number.isFinite(value) ? nearestZoomStep(value) : 1 };
}

/** The next step up (+1) or down (-1) from a level, staying at the ends. */
export function stepZoom(level: number, direction: 1 | -1): number {
  const index = ZOOM_STEPS.indexOf(nearestZoomStep(level) as (typeof ZOOM_STEPS)[number]);
  const next = Math.min(ZOOM_STEPS.length - 1, Math.max(0, index + direction));
  return ZOOM_STEPS[next]!;
}

export function zoomPercent(level: number): string {
  return `${Math.round(level * 100)}%`;
}

export function createPageZoomStore(storage: KeyValueStorage) {
  const store = createRecordStore(storage, PAGE_ZOOM_KEY, parsePageZoom);
  const setLevel = (level: number) => {
    const snapped = nearestZoomStep(level);
    if (snapped !== store.get().level) store.set({ level: snapped });
  };
  return {
    getPageZoom: store.get,
    setPageZoom: setLevel,
    stepPageZoom: (direction: 1 | -1) => setLevel(stepZoom(store.get().level, direction)),
    subscribePageZoom: (listener: Listener<PageZoom>) => store.subscribe(listener),
  };
}

export const { getPageZoom, setPageZoom, stepPageZoom, subscribePageZoom } = createPageZoomStore(pageStorage);

/** Scales the shell's web view. A plain browser has its own zoom, so nothing is done there. */
export function applyPageZoom(level: number): void {
  if (!isInShell()) return;
  invoke<null>('plugin:webview|set_webview_zoom', { value: level }).catch(() => undefined);
}

/** Applies the kept level now and every change after; yields the unsubscribe. */
export function followPageZoom(): () => void {
  const level = getPageZoom().level;
  if (level !== 1) applyPageZoom(level);
  return subscribePageZoom((record) => applyPageZoom(record.level));
}
