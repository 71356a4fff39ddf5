// A page layout for the message list in a DOM without one: rows stacked at given heights inside a
// list of a given visible height, with a scroll position clamped like a browser's.

import { afterEach, beforeEach, vi } from 'vitest';

export interface ListLayout {
  /** Visible height of the list. */
  clientHeight: number;
  /** Height of the row of a `seq`. */
  rowHeight: (seq: number) => number;
}

const scrollTops = new WeakMap<Element, number>();

const isList = (el: Element) => el.classList.contains('message-list');
const rowsOf = (list: Element) => [...list.children].filter((c) => (c as HTMLElement).dataset?.seq !== undefined) as HTMLElement[];

export function useListLayout(): ListLayout {
  const layout: ListLayout = { clientHeight: 500, rowHeight: () => 50 };

  const contentHeight = (list: Element) => rowsOf(list).reduce((sum, row) => sum + layout.rowHeight(Number(row.dataset.seq)), 0);
  const maxScroll = (list: Element) => Math.max(0, contentHeight(list) - layout.clientHeight);

  beforeEach(() => {
    layout.clientHeight = 500;
    layout.rowHeight = () => 50;
    Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
      configurable: true,
      get(this: HTMLElement) {
        return Math.min(scrollTops.get(this) ?? 0, isList(this) ? maxScroll(this) : 0);
      },
      set(this: HTMLElement, value: number) {
        scrollTops.set(this, Math.max(0, Math.min(value, isList(this) ? maxScroll(this) : 0)));
      },
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return isList(this) ? Math.max(contentHeight(this), layout.clientHeight) : 0;
      },
    });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return isList(this) ? layout.clientHeight : 0;
      },
    });
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      let top = 0;
      let height = 0;
      const parent = this.parentElement;
      if (isList(this)) {
        height = layout.clientHeight;
      } else if (parent && isList(parent) && (this as HTMLElement).dataset.seq !== undefined) {
        for (const row of rowsOf(parent)) {
          if (row === this) break;
          top += layout.rowHeight(Number(row.dataset.seq));
        }
        top -= (parent as HTMLElement).scrollTop;
        height = layout.rowHeight(Number((this as HTMLElement).dataset.seq));
      }
      return { top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
  });

  afterEach(() => {
    for (const key of ['scrollTop', 'scrollHeight', 'clientHeight']) {
      delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
    }
    vi.restoreAllMocks();
  });

  return layout;
}
