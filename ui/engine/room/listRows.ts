// Where the message list's rows are: the list's scroll geometry read from the page, and which
// row holds a node or a message.

export function distanceToEnd(list: HTMLElement): number {
  return list.scrollHeight - list.scrollTop - list.clientHeight;
}

export function scrollToEnd(list: HTMLElement): void {
  list.scrollTop = Math.max(0, list.scrollHeight - list.clientHeight);
}

export function rowElements(list: HTMLElement): HTMLElement[] {
  return [...list.children].filter((child): child is HTMLElement => child instanceof HTMLElement && child.dataset.seq !== undefined);
}

/** The row's top edge in the list's scroll coordinates. */
export function rowOffset(list: HTMLElement, row: HTMLElement): number {
  return row.getBoundingClientRect().top - list.getBoundingClientRect().top - list.clientTop + list.scrollTop;
}

/** The row (a direct child of the list) that holds the node, or null. */
export function rowOf(list: HTMLElement, node: Node): HTMLElement | null {
  let at: Node | null = node;
  while (at && at.parentNode !== list) at = at.parentNode;
  return at instanceof HTMLElement && at.dataset.seq !== undefined ? at : null;
}

export function findRow(list: HTMLElement, seq: number): HTMLElement | null {
  return rowElements(list).find((row) => row.dataset.seq === String(seq)) ?? null;
}

/** Lowest and highest `seq` of the rows that overlap the visible area, or null. */
export function visibleSeqRange(list: HTMLElement): [number, number] | null {
  const height = list.clientHeight;
  if (height <= 0) return null;
  const top = list.getBoundingClientRect().top + list.clientTop;
  let low: number | null = null;
  let high: number | null = null;
  for (const row of rowElements(list)) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom - top <= 0) continue;
    if (rect.top - top >= height) break;
    const seq = Number(row.dataset.seq);
    if (!Number.isFinite(seq)) continue;
    if (low === null || seq < low) low = seq;
    if (high === null || seq > high) high = seq;
  }
  return low === null || high === null ? null : [low, high];
}

