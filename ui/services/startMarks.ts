// Start-up measurement: cheap performance marks of the steps between the first script and the
// painted chat list, each taken once per page (read by the start-up trace and its benchmark).
const taken = new Set<string>();

function markOnce(step: string, mark: () => void): void {
  if (taken.has(step) || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  taken.add(step);
  mark();
}

export function markStartStep(step: 'token-loaded' | 'cache-read' | 'session-ok' | 'rooms-loaded'): void {
  markOnce(step, () => performance.mark(`lumora:${step}`));
}

/**
 * The first frame that shows rows of the chat list: marked in the animation frame after the rows
 * were committed, so it stamps the frame that draws them.
 */
export function markListPainted(): void {
  if (typeof requestAnimationFrame !== 'function') return;
  markOnce('chat-list-painted', () => requestAnimationFrame(() => performance.mark('lumora:chat-list-painted')));
}
