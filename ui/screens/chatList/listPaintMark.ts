// Start-up measurement: marks the first frame that shows rows of the chat list, once per page.
// The mark is taken in the animation frame after the rows were committed, so it stamps the frame
// that draws them (read by the start-up benchmark).
export const LIST_PAINT_MARK = 'lumora:chat-list-painted';

let marked = false;

export function markListPainted(): void {
  if (marked || typeof requestAnimationFrame !== 'function') return;
  marked = true;
  requestAnimationFrame(() => performance.mark(LIST_PAINT_MARK));
}
