// Ctrl+plus (also Ctrl+= and the keypad's plus), Ctrl+minus, Ctrl+0 and Ctrl+wheel zoom the page,
// from any screen, as members know from their browsers.
import { setPageZoom, stepPageZoom } from '../../services/PageZoom';

export type ZoomCommand = 'in' | 'out' | 'reset';

type ZoomKey = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey'>;

/** What a key press asks of the zoom, or null when it is no zoom key. */
export function zoomCommandOf(event: ZoomKey): ZoomCommand | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  // The printed key first; the key's position where a layout or input method names it otherwise.
  switch (event.key) {
    case '+':
    case '=':
      return 'in';
    case '-':
    case '_':
      return 'out';
    case '0':
      return 'reset';
  }
  switch (event.code) {
    case 'Equal':
    case 'NumpadAdd':
      return 'in';
    case 'Minus':
    case 'NumpadSubtract':
      return 'out';
    case 'Digit0':
    case 'Numpad0':
      return 'reset';
  }
  return null;
}

/** Wheel travel (in pixels) that makes one step when a touchpad scrolls in small amounts. */
const WHEEL_STEP_PX = 100;
/** A pause this long ends a run of wheel events: the next one steps at once. */
const WHEEL_PAUSE_MS = 250;

export function installPageZoomKeys(target: Window = window): () => void {
  const run = (command: ZoomCommand) => {
    if (command === 'reset') setPageZoom(1);
    else stepPageZoom(command === 'in' ? 1 : -1);
  };

  const onKey = (event: KeyboardEvent) => {
    const command = zoomCommandOf(event);
    if (!command) return;
    event.preventDefault();
    run(command);
  };

  let travel = 0;
  let lastWheel = -Infinity;
  const onWheel = (event: WheelEvent) => {
    if (!event.ctrlKey || event.deltaY === 0) return;
    event.preventDefault();
    const now = event.timeStamp;
    const fresh = now - lastWheel > WHEEL_PAUSE_MS;
    lastWheel = now;
    // Lines or pages are a mouse wheel's notches: one step each.
    const pixels = event.deltaMode === 0 ? event.deltaY : Math.sign(event.deltaY) * WHEEL_STEP_PX;
    travel = fresh || Math.sign(pixels) !== Math.sign(travel) ? pixels : travel + pixels;
    if (!fresh && Math.abs(travel) < WHEEL_STEP_PX) return;
    travel = 0;
    run(pixels < 0 ? 'in' : 'out');
  };

  // Capture: a control that keeps its keys to itself still lets the zoom through.
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('wheel', onWheel, { capture: true, passive: false });
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('wheel', onWheel, { capture: true });
  };
}
