// One tab stop for the message list: the active row, then the controls inside it.

import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { findRow, rowElements, rowOf } from './listRows';

const INNER_FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

/** The row and the controls inside it (pictures, heart, links) take part in Tab or not. */
function setRowStop(row: HTMLElement, active: boolean): void {
  const index = active ? '0' : '-1';
  for (const element of [row, ...row.querySelectorAll<HTMLElement>(INNER_FOCUSABLE)]) {
    if (element.getAttribute('tabindex') !== index) element.setAttribute('tabindex', index);
  }
}

interface TabStops {
  observer: MutationObserver | null;
  seq: number | null;
}

/**
 * One tab stop for the whole list: the active row, then the controls inside it; the other rows'
 * controls are reached by moving to their row first. Set on the page directly so that moving the
 * stop re-renders no row, and only on the rows that changed (new rows, rows whose content
 * changed, the old and the new stop), so that a live message costs the same in a long window.
 */
export function useTabStops(listRef: { current: HTMLElement | null }, stopSeq: number | null): void {
  const stops = useRef<TabStops>({ observer: null, seq: null });
  const wanted = useRef(stopSeq);
  wanted.current = stopSeq;

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const state = stops.current;
    const apply = (rows: Iterable<HTMLElement>) => {
      const stop = String(wanted.current);
      for (const row of rows) if (row.parentNode === list) setRowStop(row, row.dataset.seq === stop);
    };
    const changedRows = (records: MutationRecord[]) => {
      const rows = new Set<HTMLElement>();
      for (const record of records) {
        if (record.target === list) {
          for (const node of record.addedNodes) if (node instanceof HTMLElement && node.dataset.seq !== undefined) rows.add(node);
        } else {
          const row = rowOf(list, record.target);
          if (row) rows.add(row);
        }
      }
      return rows;
    };
    if (!state.observer) {
      apply(rowElements(list));
      state.seq = stopSeq;
      // Rows whose content changes on their own (a picture loaded, a heart added) are caught too.
      state.observer = new MutationObserver((records) => apply(changedRows(records)));
      state.observer.observe(list, { childList: true, subtree: true });
      return;
    }
    const rows = changedRows(state.observer.takeRecords());
    if (state.seq !== stopSeq) {
      for (const seq of [state.seq, stopSeq]) {
        const row = seq !== null ? findRow(list, seq) : null;
        if (row) rows.add(row);
      }
      state.seq = stopSeq;
    }
    apply(rows);
  });

  useEffect(
    () => () => {
      stops.current.observer?.disconnect();
      stops.current.observer = null;
    },
    [],
  );
}

