// Start-up measurement: cheap performance marks of the steps between the first script and the
// painted chat list, each taken once per page (read by the start-up trace and its benchmark).
const taken = new Set<string>();

export function markStartStep(step: 'token-loaded' | 'session-ok' | 'rooms-loaded'): void {
  if (taken.has(step) || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  taken.add(step);
  performance.mark(`lumora:${step}`);
}
